#include "bridge/launcher.h"

#include <thread>
#include <vector>

#include "bridge/duration_text.h"
#include "bridge/presence.h"
#include "common/logger.h"
#include "platform/platform.h"

namespace pw::bridge {
namespace {

// The places the executable may be, in the order they are tried. A place
// rooted in an unset variable (or an unknown own folder) is left out, so that
// nothing is looked for relative to the working folder.
std::vector<std::string> electronCandidates() {
  const std::string exe = platform::BrowserExecutableName();
  std::vector<std::string> candidates;
  if (Result<std::string> own = platform::OwnExecutablePath(); own.ok()) {
    const std::string dir = platform::DirName(own.value());
    candidates.push_back(platform::JoinPath({dir, exe}));
    candidates.push_back(platform::JoinPath({dir, "..", exe}));
    candidates.push_back(platform::JoinPath({dir, "..", "..", exe}));
  }
  for (const char* var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
    const std::string root = platform::GetEnv(var);
    if (root.empty()) continue;
    const std::string base =
        std::string(var) == "LOCALAPPDATA" ? platform::JoinPath({root, "Programs"}) : root;
    candidates.push_back(platform::JoinPath({base, "Quillet Browser", exe}));
    candidates.push_back(platform::JoinPath({base, "quillet-browser", exe}));
  }
  for (std::string& extra : platform::ExtraBrowserCandidates()) candidates.push_back(std::move(extra));
  return candidates;
}

}  // namespace

Status ensureElectronRunning(const LauncherOptions& options) {
  if (findSocketPath().ok()) {
    logger::Log("[Launcher] Electron already running (socket found)");
    return Status::Ok();
  }
  logger::Log("[Launcher] Electron not running, attempting to start it...");
  if (Status s = launchElectron(); !s.ok()) return s.Wrap("failed to launch Electron: ");
  if (Result<std::string> path = waitForSocket(options.tests, options.pause); !path.ok()) {
    return path.status().Wrap("Electron started but socket not available: ");
  }
  logger::Log("[Launcher] Electron started successfully");
  return Status::Ok();
}

Result<std::string> findElectronExecutable() {
  const std::vector<std::string> candidates = electronCandidates();
  for (const std::string& path : candidates) {
    if (platform::PathExists(path)) {
      logger::Log("[Launcher] Found Electron executable at: " + path);
      return path;
    }
  }
  std::string searched = "[";
  for (const std::string& path : candidates) {
    if (searched.size() > 1) searched.push_back(' ');
    searched += path;
  }
  searched.push_back(']');
  return Status::Error("Electron executable not found. Searched in: " + searched);
}

Status launchElectron() {
  Result<std::string> path = findElectronExecutable();
  if (!path.ok()) return path.status();
  logger::Log("[Launcher] Starting Electron application: " + path.value());
  Result<int64_t> pid = platform::StartDetachedProcess(path.value());
  if (!pid.ok()) return pid.status().Wrap("failed to start Electron: ");
  logger::Log("[Launcher] Electron process started (PID: " + std::to_string(pid.value()) + ")");
  return Status::Ok();
}

Result<std::string> waitForSocket(int tests, std::chrono::milliseconds pause) {
  const std::string total = std::to_string(tests);
  logger::Log("[Launcher] Waiting for Electron to start (max " + total + " retries)...");
  for (int attempt = 1; attempt <= tests; ++attempt) {
    if (Result<std::string> path = findSocketPath(); path.ok()) {
      logger::Log("[Launcher] Socket found after " + std::to_string(attempt) +
                  " attempts: " + path.value());
      return path;
    }
    if (attempt < tests) {
      logger::Log("[Launcher] Socket not found (attempt " + std::to_string(attempt) + "/" + total +
                  "), waiting " + FormatDuration(pause) + "...");
      std::this_thread::sleep_for(pause);
    }
  }
  return Status::Error("socket not available after " + total + " retries");
}

}  // namespace pw::bridge
