// The registered tools by name: what tools/list announces and tools/call
// runs. The table has its own lock; every operation may be called from any
// thread, and a tool found stays valid after it is replaced.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/thread_annotations.h"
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

class ToolTable {
 public:
  using ToolList = std::vector<std::shared_ptr<const Tool>>;  // in byte order of the names
  using RenderFn = std::function<std::string(const ToolList& tools)>;

  // Adds or replaces tools.
  void Add(std::vector<Tool> tools);

  // The tool of this name; nullptr when there is none.
  std::shared_ptr<const Tool> Find(const std::string& name) const;

  // The tools at this moment.
  ToolList SortedTools() const;

  // The first page of tools/list, rendered by `render` once for each state
  // of the table rather than for every request. `render` runs under the
  // table's lock.
  std::shared_ptr<const std::string> FirstPage(const RenderFn& render) const;

 private:
  ToolList SortedLocked() const REQUIRES(mu_);

  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<const Tool>> tools_ GUARDED_BY(mu_);
  mutable std::shared_ptr<const std::string> first_page_ GUARDED_BY(mu_);  // dropped when tools change
};

}  // namespace pw::mcp
