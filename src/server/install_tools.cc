// install_tool and uninstall_tool.
#include "common/logger.h"
#include "json/write.h"
#include "server/records.h"
#include "server/tool_definition.h"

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

struct InstallToolInput {
  std::string content;  // empty: missing
  std::optional<json::Value> settings;
};

const Arguments<InstallToolInput>& InstallArguments() {
  static const auto* arguments = new Arguments<InstallToolInput>(
      "InstallScriptInput",
      {RequiredText("content", &InstallToolInput::content,
                    "Full tool code in ESM format: 'export const metadata = {...}' and 'export async function "
                    "main(params) {...}'. Get the exact format from get_tool_script_syntax first."),
       Object("settings", &InstallToolInput::settings,
              "Optional initial settings values for the tool (JSON object matching settingsSchema).")});
  return *arguments;
}

struct UninstallToolInput {
  std::string name;  // empty: missing
};

const Arguments<UninstallToolInput>& UninstallArguments() {
  static const auto* arguments = new Arguments<UninstallToolInput>(
      "UninstallScriptInput", {RequiredText("name", &UninstallToolInput::name, "Tool name.")});
  return *arguments;
}

// Its own call logs the installation, names the failure and completes the
// answer's message; by name the answer goes on as it came.
ToolOutcome InstallTool(Tools& tools, const ToolRun& run, const InstallToolInput& in) {
  if (in.content.empty()) return Status::Error("content is required");
  if (!run.by_name()) {
    logger::Log("[MCP] Installing tool via UDS for profile " + tools.default_profile() +
                " (content length: " + std::to_string(in.content.size()) + ")");
  }
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  InstallArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "install_tool", params);
  if (run.by_name()) {
    if (!answer.ok()) return answer.status();
    tools.NotifyToolsListChanged();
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
  tools.NotifyToolsListChanged();
  logger::Log("[MCP] Sent tools/list_changed notification to all clients");
  if (response.message.empty()) response.message = StatusMessage(response.script_name, response.status);
  return mcp::TextResult(ToJson(response));
}

// The catalogue holds only the server's own tools, and uninstalling a user
// tool that shares a name with one of them must not take it from the client:
// the list is only announced as changed.
ToolOutcome UninstallTool(Tools& tools, const ToolRun& run, const UninstallToolInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  UninstallArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "uninstall_tool", params);
  if (!answer.ok()) return answer.status();
  if (run.by_name()) {
    tools.NotifyToolsListChanged();
    return AnswerAsText(answer.value());
  }
  logger::Log("[MCP] Removing tool '" + logger::Outside(in.name) + "' if it exists");
  tools.NotifyToolsListChanged();
  return mcp::TextResult(
      "{\"success\": true, \"message\": " + QuoteJsonString("Tool '" + in.name + "' uninstalled successfully") + "}");
}

}  // namespace

const ToolDefinition& InstallToolTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "install_tool",
       .description = "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE writing "
                      "the script \xE2\x80\x94 it defines the required ESM format, metadata fields, and module "
                      "restrictions. After install, run with call_tool. For one-off execution without installing, "
                      "use eval_tool_script.",
       .short_description = "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE "
                            "writing the script \xE2\x80\x94 it defines the required ESM format, metadata fields, "
                            "and module restrictions. After install, run with call_tool."},
      InstallArguments(), InstallTool));
  return *tool;
}

const ToolDefinition& UninstallToolTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "uninstall_tool", .description = "Uninstall a tool by name."}, UninstallArguments(), UninstallTool));
  return *tool;
}

}  // namespace pw::server
