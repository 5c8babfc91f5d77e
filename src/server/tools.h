// What the server's tools share: the pipe client to the browser
// application, the default profile, the task bookkeeping and the
// notification that the tool list changed. Each tool is one function
// (its definition, server/tool_definition.h), whatever route reached it.
//
// A tool runs by one of three routes: a tools/call of its own, by name from
// call_tool, or as an entry of batch_call_tools. The route is a parameter of
// the tool's function and the only place the routes differ: a call by name
// passes the browser application's answer on as it came (a batch entry as its
// JSON text), where the tool's own call shapes it for the client. Which
// arguments each route reads, and how loosely, is the arguments' reading
// (server/arguments.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "bridge/pipe_client.h"
#include "json/value.h"
#include "mcp/content.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"
#include "server/task_progress.h"

namespace pw::server {

enum class Route { kToolsCall, kCallTool, kBatchEntry };

struct ToolRun {
  Context ctx;
  Route route = Route::kToolsCall;
  std::shared_ptr<mcp::Session> session;  // the calling session
  const json::Value* meta = nullptr;      // the tools/call request's _meta; nullptr when none

  bool by_name() const { return route != Route::kToolsCall; }
};

// A tool's answer: what the client is shown (for a batch entry, one text item
// holding the JSON the entry reports as its result; "null" for none), or the
// failure's text, which each route shows its own way.
using ToolOutcome = Result<mcp::ToolResult>;

class Tools {
 public:
  // `list_changed` is told when a tool was installed or removed; it outlives
  // the tools.
  Tools(std::string default_profile, std::unique_ptr<bridge::PipeClient> pipe, mcp::Server* list_changed);

  const std::string& default_profile() const { return default_profile_; }

  // Runs the tool `name` (one of the server's) by name; nullopt when there is
  // no such tool or it cannot be run by name.
  std::optional<ToolOutcome> RunByName(const ToolRun& run, std::string_view name, const json::Value& args);
  // An installed tool run from call_tool; a task it starts is recorded when
  // the caller asked for progress.
  ToolOutcome RunInstalledTool(const ToolRun& run, const std::string& name, const json::Value& arguments);
  // The call_tool request for an installed tool; `params` is left out when nullptr.
  Result<json::Value> SendCallTool(const Context& ctx, std::string_view name, const json::Value* params);
  Result<json::Value> Ask(const Context& ctx, std::chrono::milliseconds limit, const char* method,
                          const json::Value& params);
  void NotifyToolsListChanged();

  // Runs on the pipe client's dispatcher thread.
  void OnTaskCompleted(const bridge::TaskCompletion& response);

 private:
  const std::string default_profile_;
  const std::unique_ptr<bridge::PipeClient> pipe_;
  mcp::Server* const list_changed_;
  // The session and progress token of each asynchronous task.
  TaskProgress task_progress_;
};

// How a call by name shows an answer of the browser application: its JSON
// text, as it came.
mcp::ToolResult AnswerAsText(const json::Value& answer);

}  // namespace pw::server
