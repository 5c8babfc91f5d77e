// The answers to the methods of the protocol, for the one session of a
// connection: initialize, ping, the list methods, tools/call and the errors.
// The connection runs its requests one at a time, so Methods is used by one
// thread at a time, though not always the same one; it needs no lock of its
// own.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "json/value.h"
#include "mcp/identity.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"

namespace pw::mcp {

// One request as read from the client.
struct Request {
  json::Value id;
  std::string method;
  json::Value params;  // null when absent
  Context ctx;         // cancelled by notifications/cancelled
};

class Methods {
 public:
  Methods(std::shared_ptr<const ToolTable> tools, Identity identity, std::shared_ptr<Session> session);

  // Answers one request: the whole response message.
  std::string Answer(const Request& r);

 private:
  std::string Initialize(const Request& r);
  std::string ListTools(const Request& r);
  std::string CallTool(const Request& r);

  const std::shared_ptr<const ToolTable> tools_;
  const Identity identity_;
  const std::shared_ptr<Session> session_;
  bool initialized_ = false;  // from the first initialize handled on, before its answer is written
};

}  // namespace pw::mcp
