// install_tool and uninstall_tool, called as themselves and by name.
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

json::Value InstallParams(const std::string& profile, std::string_view content, const json::Value* settings) {
  json::Value params = json::Value::EmptyObject();
  params.Set("content", content);
  params.Set("profileId", profile);
  if (settings != nullptr) params.Set("settings", *settings);
  return params;
}

}  // namespace

mcp::ToolResult StdioMCPServer::handleInstallTool(const mcp::ToolCall& call, const InstallScriptInput& in) {
  if (in.Content.empty()) return toolError("content is required");
  logger::Log("[MCP] Installing tool via UDS for profile " + defaultProfileID +
              " (content length: " + std::to_string(in.Content.size()) + ")");
  const json::Value params = InstallParams(defaultProfileID, in.Content, in.Settings ? &*in.Settings : nullptr);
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
  if (in.Name.empty()) return toolError("name is required");
  Result<json::Value> answer =
      udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "uninstall_tool", ToolOfProfileParams(defaultProfileID, in.Name));
  if (!answer.ok()) return toolError(answer.message());
  logger::Log("[MCP] Removing tool '" + logger::Outside(in.Name) + "' if it exists");
  // The catalogue holds only the server's own tools, and uninstalling a user
  // tool that shares a name with one of them must not take it from the client.
  notifyToolsListChanged();
  return mcp::TextResult("{\"success\": true, \"message\": " + Quoted("Tool '" + in.Name + "' uninstalled successfully") + "}");
}

BuiltinOutcome StdioMCPServer::dispatchInstallTool(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> content = RequiredTextArg(args, "content");
  if (!content) return BuiltinOutcome::Failure("content is required");
  BuiltinOutcome out = forward(ctx, "install_tool", bridge::kDefaultCallLimit,
                               InstallParams(defaultProfileID, *content, args.FindObject("settings")));
  if (!out.failure) notifyToolsListChanged();
  return out;
}

BuiltinOutcome StdioMCPServer::dispatchUninstallTool(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> tool = RequiredTextArg(args, "name");
  if (!tool) return BuiltinOutcome::Failure("name is required");
  BuiltinOutcome out =
      forward(ctx, "uninstall_tool", bridge::kDefaultCallLimit, ToolOfProfileParams(defaultProfileID, *tool));
  if (!out.failure) notifyToolsListChanged();
  return out;
}

}  // namespace pw::server
