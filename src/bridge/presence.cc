#include "bridge/presence.h"

#include "platform/platform.h"

namespace pw::bridge {

bool checkPipeExists(const std::string& path) {
  Result<std::unique_ptr<platform::Connection>> conn = platform::OpenPipe(path);
  if (!conn.ok()) return false;
  conn.value()->Close();
  return true;
}

Result<std::string> findSocketPath() {
  std::string path = platform::PipePath();
  if (checkPipeExists(path)) return path;
  return Status::Error("Electron app not running (socket not found at: " + path + ")");
}

}  // namespace pw::bridge
