#include "server/tool_server.h"

#include <chrono>

#include "base/version.h"
#include "common/logger.h"
#include "server/catalogue.h"

namespace pw::server {
namespace {

// The bytes \xE2\x80\x94 are an em dash in UTF-8. The space after them ends the hex escape, which
// would otherwise take in a following hex digit.
constexpr char kInstructions[] =
    "Run JavaScript/Puppeteer tools for automation. Workflow: (1) list_more_tools \xE2\x80\x94 check if a tool "
    "already exists before writing code; (2) call_tool \xE2\x80\x94 run an installed tool; (3) To write NEW code: "
    "ALWAYS call get_tool_script_syntax first to get the required ESM syntax \xE2\x80\x94 never guess the format; "
    "(4) eval_tool_script \xE2\x80\x94 run code once without installing; (5) install_tool \xE2\x80\x94 save for "
    "reuse. Scripts use ESM (not CommonJS). The type param in eval_tool_script MUST match metadata.type inside the "
    "script content.";

}  // namespace

ToolServer::ToolServer(std::string default_profile, std::unique_ptr<bridge::PipeClient> pipe)
    : protocol_(mcp::Identity{"tessaly " + default_profile, kProgramVersion, kInstructions}),
      tools_(std::move(default_profile), std::move(pipe), &protocol_) {
  logger::Log("[MCP] UDS client created (connection will be established when tools are used)\n");
  const auto instance = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  logger::Log("[MCP] Instance ID: " + std::to_string(instance.count()));
  logger::Log("[MCP] Default Profile Name: " + tools_.default_profile());
  RegisterTools();
}

void ToolServer::Serve(const mcp::Transport& transport) {
  logger::Log("[MCP] Starting MCP server in stdio mode");
  protocol_.Run(transport);
}

void ToolServer::RegisterTools() {
  std::vector<mcp::Tool> tools;
  for (const ToolDefinition* tool : Catalogue()) {
    std::string description = tool->announce ? tool->announce(tools_.default_profile())
                                             : std::string(tool->description);
    tools.push_back(mcp::Tool{std::string(tool->name), std::move(description), InputSchema(*tool),
                              [this, tool](const mcp::ToolCall& call) { return tool->own_call(tools_, call); }});
  }
  protocol_.AddTools(std::move(tools));
}

}  // namespace pw::server
