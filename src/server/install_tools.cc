// install_tool and uninstall_tool.
#include "common/logger.h"
#include "server/records.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {
namespace {

std::string StatusMessage(const std::string& script, const std::string& status) {
  if (status == "active") return "Tool '" + script + "' installed successfully and is ready to run.";
  if (status == "missing_settings") return "Tool '" + script + "' installed but requires settings configuration.";
  if (status == "missing_dependencies") {
    return "Tool '" + script + "' installed but has missing dependencies. Install the required dependencies first.";
  }
  return "Tool '" + script + "' installed with status: " + status;
}

}  // namespace

mcp::ToolResult StdioMCPServer::handleInstallTool(const mcp::ToolCall& call, const InstallScriptInput& in) {
  trackSession(call.session);
  if (in.Content.empty()) return toolError("content is required");
  logger::Log("[MCP] Installing tool via UDS for profile " + defaultProfileID +
              " (content length: " + std::to_string(in.Content.size()) + ")");
  json::Value params = json::Value::EmptyObject();
  params.Set("content", in.Content);
  params.Set("profileId", defaultProfileID);
  if (in.Settings) params.Set("settings", *in.Settings);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "install_tool", params);
  if (!answer.ok()) {
    logger::Log("[MCP] Tool installation failed: " + logger::Outside(answer.message()));
    return toolError("failed to install tool: " + answer.message());
  }
  InstallScriptResponse response;
  Status s = DecodeInstallScriptResponse(answer.value(), &response);
  if (!s.ok()) return toolError("invalid install response: " + s.message());
  logger::Log("[MCP] Tool installed successfully: " + logger::Outside(response.ScriptName) +
              " (status: " + logger::Outside(response.Status) + ")");
  notifyToolsListChanged();
  logger::Log("[MCP] Sent tools/list_changed notification to all clients");
  if (response.Message.empty()) response.Message = StatusMessage(response.ScriptName, response.Status);
  return mcp::TextResult(ToJson(response));
}

mcp::ToolResult StdioMCPServer::handleUninstallTool(const mcp::ToolCall& call, const UninstallScriptInput& in) {
  trackSession(call.session);
  if (in.Name.empty()) return toolError("name is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("name", in.Name);
  params.Set("profileId", defaultProfileID);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "uninstall_tool", params);
  if (!answer.ok()) return toolError(answer.message());
  logger::Log("[MCP] Removing tool '" + logger::Outside(in.Name) + "' if it exists");
  // The catalogue holds only the server's own tools, and uninstalling a user
  // tool that shares a name with one of them must not take it from the client.
  notifyToolsListChanged();
  return mcp::TextResult("{\"success\": true, \"message\": " + Quoted("Tool '" + in.Name + "' uninstalled successfully") + "}");
}

}  // namespace pw::server
