/*
 * Sets up the server object and runs it. The constructor joins the protocol layer to the pipe
 * client and registers a protocol tool for each row of builtinTools; Start then hands control to
 * the protocol layer. From there a tools/call goes through the lambda made in registerStaticTools
 * to the row's handler, while a finished task comes in through the callback set on the pipe
 * client.
 */
#include "server/stdio_mcp_server.h"

#include "common/logger.h"
#include "server/catalogue.h"

namespace pw::server {
namespace {

// \xE2\x80\x94 is an em dash in UTF-8. The space after it matters: a hex escape also swallows any
// hex digits that follow directly.
constexpr char kInstructions[] =
    "Run JavaScript/Puppeteer tools for automation. Workflow: (1) list_more_tools \xE2\x80\x94 check if a tool "
    "already exists before writing code; (2) call_tool \xE2\x80\x94 run an installed tool; (3) To write NEW code: "
    "ALWAYS call get_tool_script_syntax first to get the required ESM syntax \xE2\x80\x94 never guess the format; "
    "(4) eval_tool_script \xE2\x80\x94 run code once without installing; (5) install_tool \xE2\x80\x94 save for "
    "reuse. Scripts use ESM (not CommonJS). The type param in eval_tool_script MUST match metadata.type inside the "
    "script content.";

}  // namespace

StdioMCPServer::StdioMCPServer(std::string default_profile, std::unique_ptr<bridge::PipeClient> client) {
  // Reads default_profile, so it must come before the move into defaultProfileID below.
  server = std::make_unique<mcp::Server>(mcp::Identity{"tessaly " + default_profile, kProgramVersion, kInstructions});
  udsClient = std::move(client);
  logger::Log("[MCP] UDS client created (connection will be established when tools are used)\n");
  instanceID = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  defaultProfileID = std::move(default_profile);
  logger::Log("[MCP] Instance ID: " + instanceID);
  logger::Log("[MCP] Default Profile Name: " + defaultProfileID);
  // The callback holds `this`, so the object must stay at its address while the client can call
  // it.
  udsClient->SetOnTaskCompleted([this](const bridge::TaskCompletion& response) { onTaskCompleted(response); });
  // Needs defaultProfileID, which is set above.
  registerStaticTools();
}

Status StdioMCPServer::Start(const mcp::Transport& transport) {
  logger::Log("[MCP] Starting MCP server in stdio mode");
  Status s = server->Run(transport);
  if (!s.ok()) return s.Wrap("MCP server error: ");
  return s;
}

void StdioMCPServer::notifyToolsListChanged() {
  int count = 0;
  for (const auto& session : server->Sessions()) {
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

void StdioMCPServer::registerStaticTools() {
  std::vector<mcp::Tool> tools;
  for (const ToolDefinition& tool : builtinTools()) {
    // A row with `announce` has its description computed here, once, for the default profile; the
    // others use their fixed text.
    std::string description = tool.announce ? tool.announce(defaultProfileID) : std::string(tool.description);
    tools.push_back(mcp::Tool{std::string(tool.name), std::move(description), InputSchema(tool),
                              [this, handle = tool.handle](const mcp::ToolCall& call) { return handle(*this, call); }});
  }
  server->AddTools(std::move(tools));
}

}  // namespace pw::server
