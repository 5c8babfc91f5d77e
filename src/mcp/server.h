// The MCP protocol layer: JSON-RPC 2.0 over a byte stream with batches, the
// initialize exchange, the list methods, tools/call with a tool table, and
// notifications. It knows nothing of what its tools do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"
#include "mcp/content.h"
#include "mcp/session.h"

namespace pw::mcp {

// What a tool handler is given for one tools/call.
struct ToolCall {
  Context ctx;                       // cancelled by notifications/cancelled
  std::shared_ptr<Session> session;  // the calling session
  std::string name;                  // the tool's name as registered
  const json::Value* arguments;      // nullptr when the request had none
  const json::Value* meta;           // the request's _meta, nullptr when none
};

// A handler's error (as opposed to an error result) becomes a JSON-RPC error
// with code 0 and the error's text.
using ToolHandler = std::function<Result<ToolResult>(const ToolCall& call)>;

struct Tool {
  std::string name;
  std::string description;
  std::string input_schema;  // JSON text
  ToolHandler handler;
};

struct Identity {
  std::string name;
  std::string version;
  std::string instructions;
};

// The byte stream the layer runs on.
struct Transport {
  std::function<std::ptrdiff_t(char* buffer, std::size_t size)> read;  // 0 at end, <0 on failure
  std::function<Status(std::string_view bytes)> write;
  std::function<void()> close;  // closes both directions once the connection ended
};

class Server {
 public:
  explicit Server(Identity identity);
  ~Server();

  // Adds or replaces tools; connected sessions are told the list changed.
  void AddTools(std::vector<Tool> tools);
  // Removes the tools of these names; when any was removed, connected
  // sessions are told the list changed.
  void RemoveTools(const std::vector<std::string>& names);

  // A copy of the list of connected sessions.
  std::vector<std::shared_ptr<Session>> Sessions() const;

  // Serves the connection until it ends; requests already accepted are still
  // answered. A normal end (end of input, unreadable input, a failed write)
  // reports no error.
  Status Run(const Transport& transport);

 private:
  friend class Connection;

  void NotifyListChanged();
  std::shared_ptr<const Tool> FindTool(const std::string& name) const;
  std::vector<std::shared_ptr<const Tool>> SortedTools() const;
  using RenderToolsFn = std::function<std::string(const std::vector<std::shared_ptr<const Tool>>& sorted)>;
  // The first page of tools/list, rendered by `render` once for each state
  // of the tool table rather than for every request.
  std::shared_ptr<const std::string> FirstToolsPage(const RenderToolsFn& render) const;

  const Identity identity_;
  mutable std::mutex mu_;  // guards tools_, sessions_ and first_page_
  std::map<std::string, std::shared_ptr<const Tool>> tools_;
  std::vector<std::shared_ptr<Session>> sessions_;
  mutable std::shared_ptr<const std::string> first_page_;  // guarded by mu_; dropped when tools change
};

}  // namespace pw::mcp
