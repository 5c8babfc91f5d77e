// The server's eleven tools, one function each, and what they share: the
// pipe client to the browser application, the default profile, the task
// bookkeeping and the notification that the tool list changed.
//
// A tool runs by one of three routes: a tools/call of its own, by name from
// call_tool, or as an entry of batch_call_tools. The route is a parameter of
// the tool's function and the only place the routes differ: a call by name
// passes the browser application's answer on as it came (a batch entry as its
// JSON text), where the tool's own call shapes it for the client. Which
// arguments each route reads, and how loosely, is the record's reading
// (server/arguments.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "bridge/pipe_client.h"
#include "json/value.h"
#include "mcp/content.h"
#include "mcp/server.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"
#include "server/arguments.h"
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

  ToolOutcome GetToolScriptSyntax(const ToolRun& run, const NoArguments& in);
  ToolOutcome InstallTool(const ToolRun& run, const InstallToolInput& in);
  ToolOutcome UninstallTool(const ToolRun& run, const UninstallToolInput& in);
  ToolOutcome ListMoreTools(const ToolRun& run, const ListMoreToolsInput& in);
  ToolOutcome GetToolInfo(const ToolRun& run, const GetToolInfoInput& in);
  ToolOutcome CancelToolCall(const ToolRun& run, const CancelToolCallInput& in);
  ToolOutcome GetCallToolResult(const ToolRun& run, const GetCallToolResultInput& in);
  ToolOutcome EvalToolScript(const ToolRun& run, const EvalToolScriptInput& in);
  ToolOutcome GetPageContext(const ToolRun& run, const GetPageContextInput& in);
  // These two run only from a tools/call of their own.
  ToolOutcome CallTool(const ToolRun& run, const CallToolInput& in);
  ToolOutcome BatchCallTools(const ToolRun& run, const BatchCallToolsInput& in);

  // Runs on the pipe client's dispatcher thread.
  void OnTaskCompleted(const bridge::TaskCompletion& response);

 private:
  // Runs the tool `name` (one of the server's, not call_tool nor
  // batch_call_tools) by name; nullopt when there is no such tool.
  std::optional<ToolOutcome> RunByName(const ToolRun& run, std::string_view name, const json::Value& args);
  // An installed tool run from call_tool; a task it starts is recorded when
  // the caller asked for progress.
  ToolOutcome RunInstalledTool(const ToolRun& run, const std::string& name, const json::Value& arguments);
  // The call_tool request for an installed tool; `params` is left out when nullptr.
  Result<json::Value> SendCallTool(const Context& ctx, std::string_view name, const json::Value* params);
  Result<json::Value> Ask(const Context& ctx, std::chrono::milliseconds limit, const char* method,
                          const json::Value& params);
  void NotifyToolsListChanged();

  const std::string default_profile_;
  const std::unique_ptr<bridge::PipeClient> pipe_;
  mcp::Server* const list_changed_;
  // The session and progress token of each asynchronous task.
  TaskProgress task_progress_;
};

// What the tool files share. The params of a request about one tool of a
// profile (get_tool_info, uninstall_tool): name, then profileId.
json::Value ToolOfProfileParams(const std::string& profile, std::string_view name);
// How a call by name shows an answer of the browser application: its JSON
// text, as it came.
mcp::ToolResult AnswerAsText(const json::Value& answer);

// One tool as it runs: by a tools/call of its own (its arguments decoded
// strictly; a decoding failure is a protocol error, a failure of the tool an
// error result) and by name (its arguments read loosely). In the order the
// tools are registered.
struct ToolRunner {
  std::string_view name;
  Result<mcp::ToolResult> (*own_call)(Tools& tools, const mcp::ToolCall& call);
  // nullptr for call_tool and batch_call_tools, which neither runs.
  ToolOutcome (*by_name)(Tools& tools, const ToolRun& run, const json::Value& args);
};
const std::vector<ToolRunner>& ToolRunners();
const ToolRunner* FindToolRunner(std::string_view name);

}  // namespace pw::server
