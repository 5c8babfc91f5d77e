// Finding, starting and waiting for the browser application.
#include "bridge/launcher.h"

#include <thread>
#include <vector>

#include "base/application.h"
#include "bridge/duration_text.h"
#include "bridge/presence.h"
#include "common/logger.h"
#include "platform/platform.h"

namespace pw::bridge {
namespace {

struct Candidate {
  std::string path;
  std::string skip;  // why the path is not even looked at; empty when it is
};

// The places the executable may be, in the order they are tried. A place
// rooted in an unset variable (or an unknown own folder) is left out, and one
// rooted in a relative value is skipped: either would be looked for relative
// to the working folder, which says nothing about where the application is
// installed.
std::vector<Candidate> BrowserCandidates() {
  const std::string exe = platform::BrowserExecutableName();
  std::vector<Candidate> candidates;
  if (Result<std::string> own = platform::OwnExecutablePath(); own.ok()) {
    const std::string dir = platform::DirName(own.value());
    candidates.push_back({platform::JoinPath({dir, exe}), ""});
    candidates.push_back({platform::JoinPath({dir, "..", exe}), ""});
    candidates.push_back({platform::JoinPath({dir, "..", "..", exe}), ""});
  }
  for (const std::string var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
    const std::string root = platform::GetEnv(var);
    if (root.empty()) continue;
    const std::string skip = platform::IsAbsolutePath(root) ? "" : var + " is not an absolute path";
    const std::string base = var == "LOCALAPPDATA" ? platform::JoinPath({root, "Programs"}) : root;
    candidates.push_back({platform::JoinPath({base, kApplicationFolder, exe}), skip});
    candidates.push_back({platform::JoinPath({base, kApplicationFileName, exe}), skip});
  }
  for (std::string& extra : platform::ExtraBrowserCandidates()) candidates.push_back({std::move(extra), ""});
  return candidates;
}

}  // namespace

Result<std::string> EnsureBrowserRunning(const LauncherOptions& options) {
  Result<std::string> found = FindPipePath();
  if (found.ok()) {
    logger::Log("[Launcher] Electron already running (socket found)");
    return found;
  }
  // Another user's listener holds the address: a started application could
  // not take it, and nothing is to be sent to that one.
  if (found.status().IsForeignListener()) return found.status();
  logger::Log("[Launcher] Electron not running, attempting to start it...");
  Result<std::unique_ptr<platform::StartedProcess>> started = StartBrowser();
  if (!started.ok()) return started.status().Wrap("failed to launch Electron: ");
  Result<std::string> path = WaitForPipe(options.tests, options.pause, started.value().get());
  // An exit is told as it is: the socket is not late, its server is gone.
  if (!path.ok()) {
    return path.status().IsExited() ? path.status() : path.status().Wrap("Electron started but socket not available: ");
  }
  logger::Log("[Launcher] Electron started successfully");
  return path;
}

Result<std::string> FindBrowserExecutable() {
  std::string searched;
  for (const Candidate& candidate : BrowserCandidates()) {
    if (!candidate.skip.empty()) {
      logger::Log("[Launcher] Skipping Electron candidate " + candidate.path + ": " + candidate.skip);
      continue;
    }
    searched += (searched.empty() ? "" : " ") + candidate.path;
    // Whatever is started runs with this user's rights: a program that
    // another user put there, or could replace, is not started.
    const platform::ProgramCheck check = platform::CheckProgram(candidate.path);
    if (!check.exists) continue;
    if (!check.refusal.empty()) {
      logger::Log("[Launcher] Skipping Electron candidate " + candidate.path + ": " + check.refusal);
      continue;
    }
    logger::Log("[Launcher] Found Electron executable at: " + candidate.path);
    return candidate.path;
  }
  return Status::Error("Electron executable not found. Searched in: [" + searched + "]");
}

Result<std::unique_ptr<platform::StartedProcess>> StartBrowser() {
  Result<std::string> path = FindBrowserExecutable();
  if (!path.ok()) return path.status();
  logger::Log("[Launcher] Starting Electron application: " + path.value());
  Result<std::unique_ptr<platform::StartedProcess>> started = platform::StartDetachedProcess(path.value());
  if (!started.ok()) return started.status().Wrap("failed to start Electron: ");
  logger::Log("[Launcher] Electron process started (PID: " + std::to_string(started.value()->pid()) + ")");
  return started;
}

namespace {

// Why the started program ended before opening its socket, in plain words
// when its exit status says its runtime is missing (as when a client starts
// the server with a PATH that lacks the stand-in's node): what was started,
// the interpreter its first line asks for, and the PATH it was looked for on.
std::string ExitedText(const platform::StartedProcess& started, const platform::StartedProcess::End& end) {
  const std::string who = "Electron (PID " + std::to_string(started.pid()) + ")";
  if (!end.exit_status || !platform::ExitStatusMeansRuntimeMissing(*end.exit_status)) {
    return who + " exited without opening its socket; its own log may say why";
  }
  const std::string interpreter = platform::ScriptInterpreter(started.path());
  return who + " exited with status " + std::to_string(*end.exit_status) +
         " before opening its socket: the runtime it needs was not found (started " + started.path() +
         (interpreter.empty() ? "" : ", whose first line runs \"" + interpreter + "\"") + "; PATH is \"" +
         platform::GetEnv("PATH") + "\")";
}

}  // namespace

Result<std::string> WaitForPipe(int tests, std::chrono::milliseconds pause, platform::StartedProcess* started) {
  const std::string total = std::to_string(tests);
  logger::Log("[Launcher] Waiting for Electron to start (max " + total + " retries)...");
  for (int attempt = 1; attempt <= tests; ++attempt) {
    // Read before the test: a program that ended before it cannot open the
    // pipe after it.
    const platform::StartedProcess::End end = started != nullptr ? started->Ended() : platform::StartedProcess::End{};
    if (Result<std::string> path = FindPipePath(); path.ok() || path.status().IsForeignListener()) {
      if (!path.ok()) return path.status();  // waiting longer would not free the address
      logger::Log("[Launcher] Socket found after " + std::to_string(attempt) + " attempts: " + path.value());
      return path;
    }
    if (end.ended) {
      const std::string why = ExitedText(*started, end);
      logger::Log("[Launcher] " + logger::Outside(why));
      return Status::Exited(why);
    }
    if (attempt < tests) {
      logger::Log("[Launcher] Socket not found (attempt " + std::to_string(attempt) + "/" + total + "), waiting " +
                  FormatDuration(pause) + "...");
      std::this_thread::sleep_for(pause);
    }
  }
  return Status::Error("socket not available after " + total + " retries");
}

}  // namespace pw::bridge
