// Presence tests of the browser application's pipe.
#include "bridge/presence.h"

#include "platform/platform.h"

namespace pw::bridge {

Status ProbePipe(const std::string& path) {
  Result<std::unique_ptr<platform::Connection>> conn = platform::OpenPipe(path);
  if (!conn.ok()) return conn.status();
  conn.value()->Close();
  return Status::Ok();
}

Result<std::string> FindPipePath() {
  std::string path = platform::PipePath();
  Status probe = ProbePipe(path);
  if (probe.ok()) return path;
  // Returned as it came, so that the caller can still tell it by IsForeignListener. Other
  // failures, whatever their cause, become the one text below, and their own message is dropped.
  if (probe.IsForeignListener()) return probe;
  return Status::Error("Electron app not running (socket not found at: " + path + ")");
}

}  // namespace pw::bridge
