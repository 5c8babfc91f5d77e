#include "bridge/presence.h"

#include "platform/platform.h"

namespace pw::bridge {

bool PipeIsPresent(const std::string& path, Status* refusal) {
  bool foreign = false;
  Result<std::unique_ptr<platform::Connection>> conn = platform::OpenPipe(path, &foreign);
  if (!conn.ok()) {
    if (foreign && refusal != nullptr) *refusal = conn.status();
    return false;
  }
  conn.value()->Close();
  return true;
}

Result<std::string> FindPipePath(bool* foreign) {
  std::string path = platform::PipePath();
  Status refusal;
  if (PipeIsPresent(path, &refusal)) return path;
  if (!refusal.ok()) {
    if (foreign != nullptr) *foreign = true;
    return refusal;
  }
  return Status::Error("Electron app not running (socket not found at: " + path + ")");
}

}  // namespace pw::bridge
