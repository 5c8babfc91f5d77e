#include "server/tools.h"

#include "common/logger.h"
#include "json/write.h"
#include "server/catalogue.h"

namespace pw::server {

Tools::Tools(std::string default_profile, std::unique_ptr<bridge::PipeClient> pipe, mcp::Server* list_changed)
    : default_profile_(std::move(default_profile)), pipe_(std::move(pipe)), list_changed_(list_changed) {
  // The callback holds this, so the object must stay at its address. The pipe parameter is already
  // moved from here, hence pipe_.
  pipe_->SetOnTaskCompleted([this](const bridge::TaskCompletion& response) { OnTaskCompleted(response); });
}

Result<json::Value> Tools::Ask(const Context& ctx, std::chrono::milliseconds limit, const char* method,
                               const json::Value& params) {
  return pipe_->Call(ctx, limit, method, params);
}

void Tools::NotifyToolsListChanged() {
  // A session that ended loses the notification.
  const std::vector<Status> sent = list_changed_->Notify("notifications/tools/list_changed", "{}");
  // Only the number of statuses is used, so the count logged below includes sends that failed.
  for (size_t i = 0; i < sent.size(); ++i) logger::Log("[MCP] Sending tools/list_changed notification to session");
  if (!sent.empty()) {
    logger::Log("[MCP] Tools list changed notification sent to " + std::to_string(sent.size()) + " session(s)");
  } else {
    logger::Log("[MCP] No active sessions to notify");
  }
}

std::optional<ToolOutcome> Tools::RunByName(const ToolRun& run, std::string_view name, const json::Value& args) {
  const ToolDefinition* tool = FindCatalogueTool(name);
  if (tool == nullptr || !tool->by_name) return std::nullopt;
  return tool->by_name(*this, run, args);
}

mcp::ToolResult AnswerAsText(const json::Value& answer) { return mcp::TextResult(json::Marshal(answer)); }

void Tools::OnTaskCompleted(const bridge::TaskCompletion& response) { task_progress_.Complete(response); }

}  // namespace pw::server
