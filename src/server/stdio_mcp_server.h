// The one server object of the process: owns the protocol layer, the pipe
// client to the browser application and the bookkeeping the tool handlers
// share (which session and progress token each asynchronous task belongs
// to). Its tools are the rows of `builtinTools`; each handler lives in the
// file of its family (syntax, install, discovery, call, batch, script, page
// context).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/pipe_client.h"
#include "base/result.h"
#include "base/version.h"
#include "json/value.h"
#include "mcp/server.h"
#include "server/arguments.h"
#include "server/task_progress.h"
#include "server/tool_definition.h"

namespace pw::server {

class StdioMCPServer {
 public:
  // Builds the server; connects nothing. `client` is the pipe client to use.
  StdioMCPServer(std::string default_profile, std::unique_ptr<bridge::PipeClient> client);

  // Runs the protocol on the given transport until the connection ends.
  Status Start(const mcp::Transport& transport);

  void notifyToolsListChanged();
  // Runs on the pipe client's dispatcher thread.
  void onTaskCompleted(const bridge::TaskCompletion& response);

  // The server's tools, one row each, in registration order; built once,
  // read-only afterwards.
  static const std::vector<ToolDefinition>& builtinTools();

 private:
  void registerStaticTools();

  // Handlers of tools/call, one family per file.
  mcp::ToolResult handleGetToolSyntax(const mcp::ToolCall& call, const NoArguments& in);
  mcp::ToolResult handleInstallTool(const mcp::ToolCall& call, const InstallScriptInput& in);
  mcp::ToolResult handleUninstallTool(const mcp::ToolCall& call, const UninstallScriptInput& in);
  mcp::ToolResult handleListTools(const mcp::ToolCall& call, const ListScriptsInput& in);
  mcp::ToolResult handleGetToolInfo(const mcp::ToolCall& call, const GetScriptInfoInput& in);
  mcp::ToolResult handleCancelToolCall(const mcp::ToolCall& call, const GetTaskResultsInput& in);
  mcp::ToolResult handleRunTool(const mcp::ToolCall& call, const RunScriptInput& in);
  mcp::ToolResult handleToolExecutionWithProfile(const mcp::ToolCall& call, const json::Value& arguments,
                                                 const json::Value* progress_token, const std::string& name,
                                                 const std::string& profile);
  mcp::ToolResult handleGetTaskResults(const mcp::ToolCall& call, const GetTaskResultsInput& in);
  mcp::ToolResult handleBatchCallTools(const mcp::ToolCall& call, const BatchCallToolsInput& in);
  mcp::ToolResult handleEvalScript(const mcp::ToolCall& call, const EvalScriptInput& in);
  mcp::ToolResult handleGetPageContext(const mcp::ToolCall& call, const GetPageContextInput& in);

  // The tools run by name from call_tool and batch_call_tools, each in the
  // file of its handler. They read their arguments loosely and pass the
  // browser application's answers on as they come.
  BuiltinOutcome dispatchGetToolSyntax(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchInstallTool(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchUninstallTool(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchListTools(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchGetToolInfo(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchCancelToolCall(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchGetTaskResults(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchEvalScript(const Context& ctx, const json::Value& args);
  BuiltinOutcome dispatchGetPageContext(const Context& ctx, const json::Value& args);
  // Runs a row's `dispatch`; the callers look the row up and check that it has one.
  BuiltinOutcome callBuiltinTool(const Context& ctx, const ToolDefinition& tool, const json::Value& args) {
    return (this->*tool.dispatch)(ctx, args);
  }
  // Asks the browser application; its answer becomes the outcome's result.
  BuiltinOutcome forward(const Context& ctx, const char* method, std::chrono::milliseconds limit,
                         const json::Value& params);
  // The call_tool request for an installed tool; `params` is left out when nullptr.
  Result<json::Value> sendCallTool(const Context& ctx, const std::string& profile, std::string_view name,
                                   const json::Value* params);

  std::unique_ptr<mcp::Server> server;
  std::unique_ptr<bridge::PipeClient> udsClient;
  std::string instanceID;
  std::string defaultProfileID;

  // The session and progress token of each asynchronous task.
  TaskProgress taskProgress;
};

}  // namespace pw::server
