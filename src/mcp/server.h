// The MCP protocol layer: JSON-RPC 2.0 over a byte stream with batches, the
// initialize exchange, the list methods, tools/call with a tool table, and
// notifications. It knows nothing of what its tools do.
//
// Every operation may be called from any thread: handlers add tools and walk
// the sessions while Run serves a connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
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

  // Sends a notification to every connected session; one status per
  // session, in no particular order (a session that ended fails).
  // `params_json` must be valid JSON text.
  std::vector<Status> Notify(std::string_view method, std::string_view params_json);

  // Serves the connection until it ends (end of input, unreadable input, a
  // failed write); requests already accepted are still answered.
  void Run(const Transport& transport);

 private:
  std::vector<std::shared_ptr<Session>> Sessions() const;

  const Identity identity_;
  // Shared with each connection, whose reader may outlive Run.
  const std::shared_ptr<ToolTable> tools_ = std::make_shared<ToolTable>();
  mutable Mutex mu_;
  std::vector<std::shared_ptr<Session>> sessions_ GUARDED_BY(mu_);
};

}  // namespace pw::mcp
