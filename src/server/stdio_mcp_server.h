// The one server object of the process: owns the protocol layer, the pipe
// client to the browser application and the bookkeeping the tool handlers
// share (sessions seen, and which session and progress token each
// asynchronous task belongs to).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bridge/uds_client.h"
#include "base/result.h"
#include "base/version.h"
#include "json/value.h"
#include "mcp/server.h"
#include "server/arguments.h"
#include "server/task_progress.h"

namespace pw::server {

// The outcome of the built-in dispatch.
struct BuiltinOutcome {
  bool recognised = false;
  std::vector<mcp::ContentItem> content;  // what call_tool returns
  std::string result_json;                // what batch_call_tools reports; "null" or empty for none
  json::Value answer;                     // the browser application's answer, when one was asked
  std::optional<std::string> failure;
  bool is_error = false;  // the script's output said it failed (isError true)
};

class StdioMCPServer {
 public:
  // Builds the server; connects nothing. `client` is the pipe client to use.
  StdioMCPServer(std::string default_profile, std::unique_ptr<bridge::UDSClient> client);

  // Runs the protocol on the given transport until the connection ends.
  Status Start(const mcp::Transport& transport);

  void trackSession(const std::shared_ptr<mcp::Session>& session);
  void notifyToolsListChanged();
  // Runs on the pipe client's dispatcher thread.
  void onTaskCompleted(const bridge::ScriptTaskResponse& response);

  mcp::Server& protocol() { return *server_; }

 private:
  void registerStaticTools();

  // Handlers, one family per file.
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

  BuiltinOutcome callBuiltinTool(const Context& ctx, const std::string& name, const json::Value& arguments);

  std::unique_ptr<mcp::Server> server_;
  std::unique_ptr<bridge::UDSClient> udsClient;
  std::set<std::shared_ptr<mcp::Session>> sessions;
  std::shared_mutex sessionsMu;
  std::string instanceID;
  std::string defaultProfileID;

  // The session and progress token of each asynchronous task.
  TaskProgress taskProgress;
};

}  // namespace pw::server
