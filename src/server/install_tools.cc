// install_tool and uninstall_tool.
#include "common/logger.h"
#include "json/write.h"
#include "server/records.h"
#include "server/tool_errors.h"
#include "server/tools.h"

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

// Its own call logs the installation, names the failure and completes the
// answer's message; by name the answer goes on as it came.
ToolOutcome Tools::InstallTool(const ToolRun& run, const InstallToolInput& in) {
  if (in.content.empty()) return Status::Error("content is required");
  if (!run.by_name()) {
    logger::Log("[MCP] Installing tool via UDS for profile " + default_profile_ +
                " (content length: " + std::to_string(in.content.size()) + ")");
  }
  const json::Value params = InstallParams(default_profile_, in.content, in.settings ? &*in.settings : nullptr);
  Result<json::Value> answer = Ask(run.ctx, bridge::kDefaultCallLimit, "install_tool", params);
  if (run.by_name()) {
    if (!answer.ok()) return answer.status();
    NotifyToolsListChanged();
    return AnswerAsText(answer.value());
  }
  if (!answer.ok()) {
    logger::Log("[MCP] Tool installation failed: " + logger::Outside(answer.message()));
    return answer.status().Wrap("failed to install tool: ");
  }
  InstallScriptResponse response;
  Status s = DecodeInstallScriptResponse(answer.value(), &response);
  if (!s.ok()) return s.Wrap("invalid install response: ");
  logger::Log("[MCP] Tool installed successfully: " + logger::Outside(response.script_name) +
              " (status: " + logger::Outside(response.status) + ")");
  NotifyToolsListChanged();
  logger::Log("[MCP] Sent tools/list_changed notification to all clients");
  if (response.message.empty()) response.message = StatusMessage(response.script_name, response.status);
  return mcp::TextResult(ToJson(response));
}

// The catalogue holds only the server's own tools, and uninstalling a user
// tool that shares a name with one of them must not take it from the client:
// the list is only announced as changed.
ToolOutcome Tools::UninstallTool(const ToolRun& run, const UninstallToolInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  Result<json::Value> answer =
      Ask(run.ctx, bridge::kDefaultCallLimit, "uninstall_tool", ToolOfProfileParams(default_profile_, in.name));
  if (!answer.ok()) return answer.status();
  if (run.by_name()) {
    NotifyToolsListChanged();
    return AnswerAsText(answer.value());
  }
  logger::Log("[MCP] Removing tool '" + logger::Outside(in.name) + "' if it exists");
  NotifyToolsListChanged();
  return mcp::TextResult("{\"success\": true, \"message\": " +
                         QuoteJsonString("Tool '" + in.name + "' uninstalled successfully") + "}");
}

}  // namespace pw::server
