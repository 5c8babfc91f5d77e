// Making the browser application available: find its executable, start it,
// and wait for its pipe by repeated presence tests. Runs on the caller's
// thread while the pipe client holds its lock.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace pw::bridge {

struct LauncherOptions {
  int tests = 30;                              // presence tests after a start
  std::chrono::milliseconds pause{2000};       // between two tests
};

// Returns the pipe path that its own presence test found: at once when the
// application is already running, else after starting it and waiting. The
// caller dials that path without testing again, as every test is a
// connection the application sees.
Result<std::string> ensureElectronRunning(const LauncherOptions& options);
Result<std::string> findElectronExecutable();
Status launchElectron();
// Returns the pipe path once a presence test succeeds; no pause follows the
// last test.
Result<std::string> waitForSocket(int tests, std::chrono::milliseconds pause);

}  // namespace pw::bridge
