// The MCP protocol layer: JSON-RPC 2.0 over a byte stream with batches, the
// initialize exchange, the list methods, tools/call with a tool table, and
// notifications. It knows nothing of what its tools do.
//
// Every operation may be called from any thread: handlers add tools and walk
// the sessions while Run serves a connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "mcp/content.h"
#include "mcp/identity.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"
#include "mcp/transport.h"

namespace pw::mcp {

class Server {
 public:
  explicit Server(Identity identity);

  // Adds or replaces tools; connected sessions are told the list changed.
  void AddTools(std::vector<Tool> tools);

  // A copy of the list of connected sessions.
  std::vector<std::shared_ptr<Session>> Sessions() const;

  // Serves the connection until it ends; requests already accepted are still
  // answered. A normal end (end of input, unreadable input, a failed write)
  // reports no error.
  Status Run(const Transport& transport);

 private:
  void NotifyListChanged();

  const Identity identity_;
  // Shared with each connection, whose reader may outlive Run.
  const std::shared_ptr<ToolTable> tools_ = std::make_shared<ToolTable>();
  mutable std::mutex mu_;  // guards sessions_
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace pw::mcp
