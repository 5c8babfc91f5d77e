#include "server/stdio_mcp_server.h"

#include "common/logger.h"
#include "server/catalogue.h"
#include "server/tool_texts.h"

namespace pw::server {
namespace {

constexpr char kInstructions[] =
    "Run JavaScript/Puppeteer tools for automation. Workflow: (1) list_more_tools \xE2\x80\x94 check if a tool "
    "already exists before writing code; (2) call_tool \xE2\x80\x94 run an installed tool; (3) To write NEW code: "
    "ALWAYS call get_tool_script_syntax first to get the required ESM syntax \xE2\x80\x94 never guess the format; "
    "(4) eval_tool_script \xE2\x80\x94 run code once without installing; (5) install_tool \xE2\x80\x94 save for "
    "reuse. Scripts use ESM (not CommonJS). The type param in eval_tool_script MUST match metadata.type inside the "
    "script content.";

}  // namespace

StdioMCPServer::StdioMCPServer(std::string default_profile, std::unique_ptr<bridge::UDSClient> client) {
  server_ = std::make_unique<mcp::Server>(mcp::Identity{"tessaly " + default_profile, kProgramVersion, kInstructions});
  udsClient = std::move(client);
  logger::Log("[MCP] UDS client created (connection will be established when tools are used)\n");
  instanceID = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  defaultProfileID = std::move(default_profile);
  logger::Log("[MCP] Instance ID: " + instanceID);
  logger::Log("[MCP] Default Profile Name: " + defaultProfileID);
  udsClient->SetOnTaskCompleted(
      [this](const std::string& task_id, const bridge::ScriptTaskResponse& response) { onTaskCompleted(task_id, response); });
  registerStaticTools();
}

Status StdioMCPServer::Start(const mcp::Transport& transport) {
  logger::Log("[MCP] Starting MCP server in stdio mode");
  Status s = server_->Run(transport);
  if (!s.ok()) return s.Wrap("MCP server error: ");
  return s;
}

void StdioMCPServer::trackSession(const std::shared_ptr<mcp::Session>& session) {
  std::unique_lock<std::shared_mutex> lock(sessionsMu);
  sessions.insert(session);
}

void StdioMCPServer::notifyToolsListChanged() {
  int count = 0;
  for (const auto& session : server_->Sessions()) {
    logger::Log("[MCP] Sending tools/list_changed notification to session");
    (void)session->Notify("notifications/tools/list_changed", "{}");  // a session that ended loses it
    ++count;
  }
  if (count > 0) {
    logger::Log("[MCP] Tools list changed notification sent to " + std::to_string(count) + " session(s)");
  } else {
    logger::Log("[MCP] No active sessions to notify");
  }
}

namespace {

// Wraps a typed handler: arguments the record refuses end the call with a
// protocol error before the handler runs.
template <typename Input>
mcp::ToolHandler Typed(StdioMCPServer* self,
                       std::function<mcp::ToolResult(StdioMCPServer*, const mcp::ToolCall&, const Input&)> handler) {
  return [self, handler](const mcp::ToolCall& call) -> Result<mcp::ToolResult> {
    Input in;
    Status s = Decode(call.arguments, &in);
    if (!s.ok()) return s.Wrap("unmarshaling: ");
    return handler(self, call, in);
  };
}

}  // namespace

void StdioMCPServer::registerStaticTools() {
  auto tool = [this](std::string name, std::string description, std::string schema, mcp::ToolHandler handler) {
    return mcp::Tool{std::move(name), std::move(description), std::move(schema), std::move(handler)};
  };
  std::vector<mcp::Tool> tools;
  tools.push_back(tool("get_tool_script_syntax", text::kSyntaxDescription, SyntaxToolSchema(),
                       Typed<NoArguments>(this, &StdioMCPServer::handleGetToolSyntax)));
  tools.push_back(tool("install_tool", text::kInstallDescription, InstallToolSchema(),
                       Typed<InstallScriptInput>(this, &StdioMCPServer::handleInstallTool)));
  tools.push_back(tool("uninstall_tool", text::kUninstallDescription, UninstallToolSchema(),
                       Typed<UninstallScriptInput>(this, &StdioMCPServer::handleUninstallTool)));
  tools.push_back(tool("list_more_tools", buildListToolsDescription(defaultProfileID), ListToolsSchema(),
                       Typed<ListScriptsInput>(this, &StdioMCPServer::handleListTools)));
  tools.push_back(tool("get_tool_info", text::kGetInfoDescription, GetToolInfoSchema(),
                       Typed<GetScriptInfoInput>(this, &StdioMCPServer::handleGetToolInfo)));
  tools.push_back(tool("cancel_tool_call", text::kCancelDescription, CancelToolCallSchema(),
                       Typed<GetTaskResultsInput>(this, &StdioMCPServer::handleCancelToolCall)));
  tools.push_back(tool("call_tool", text::kCallDescription, CallToolSchema(),
                       Typed<RunScriptInput>(this, &StdioMCPServer::handleRunTool)));
  tools.push_back(tool("get_call_tool_result", text::kGetResultDescription, GetCallToolResultSchema(),
                       Typed<GetTaskResultsInput>(this, &StdioMCPServer::handleGetTaskResults)));
  tools.push_back(tool("batch_call_tools", text::kBatchDescription, BatchCallToolsSchema(),
                       Typed<BatchCallToolsInput>(this, &StdioMCPServer::handleBatchCallTools)));
  tools.push_back(tool("eval_tool_script", text::kEvalDescription, EvalToolScriptSchema(),
                       Typed<EvalScriptInput>(this, &StdioMCPServer::handleEvalScript)));
  tools.push_back(tool("get_page_context", text::kPageContextDescription, GetPageContextSchema(),
                       Typed<GetPageContextInput>(this, &StdioMCPServer::handleGetPageContext)));
  server_->AddTools(std::move(tools));
}

}  // namespace pw::server
