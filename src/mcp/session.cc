/*
 * Builds notification lines and passes messages one at a time to the write function, until End or
 * a failed write sets ended_.
 */
#include "mcp/session.h"

#include "json/write.h"

namespace pw::mcp {

Status Session::Notify(std::string_view method, std::string_view params_json) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"method\":";
  json::AppendString(line, method);
  line.append(",\"params\":");
  line.append(params_json);
  line.push_back('}');
  return WriteLine(std::move(line));
}

Status Session::WriteLine(std::string message) {
  message.push_back('\n');
  std::function<void()> broken;
  Status status;
  {
    MutexLock lock(&write_mu_);
    if (ended_) return Status::Error("connection closed");
    status = write_(message);
    if (!status.ok()) {
      ended_ = true;
      broken = on_broken_;
    }
  }
  // Called after write_mu_ is released, so the callback may use this session, even End, without
  // deadlock.
  if (broken) broken();
  return status;
}

void Session::End() {
  MutexLock lock(&write_mu_);
  ended_ = true;
}

}  // namespace pw::mcp
