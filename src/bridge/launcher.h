// Making the browser application available: find its executable, start it,
// and wait for its pipe by repeated presence tests, for as long as the
// started program runs. Runs on the caller's thread while the pipe client
// holds its lock.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace pw::bridge {

struct LauncherOptions {
  int tests = 30;                         // presence tests after a start
  std::chrono::milliseconds pause{2000};  // between two tests
};

// Returns the pipe path that its own presence test found: at once when the
// application is already running, else after starting it and waiting. The
// caller dials that path without testing again, as every test is a
// connection the application sees.
Result<std::string> EnsureBrowserRunning(const LauncherOptions& options);
Result<std::string> FindBrowserExecutable();
// The started process, watched while the value lives.
Result<std::unique_ptr<platform::StartedProcess>> StartBrowser();
// Returns the pipe path once a presence test succeeds; no pause follows the
// last test. With the process just started, the wait ends after the first
// test that follows that process's end, failing as Exited: a program that
// exits without serving the pipe is not waited for, and one whose runtime
// was not found (exit status 127 on POSIX systems) is told as such. Another
// user's listener ends it at once (ForeignListener).
Result<std::string> WaitForPipe(int tests, std::chrono::milliseconds pause,
                                platform::StartedProcess* started = nullptr);

}  // namespace pw::bridge
