// call_tool, get_call_tool_result, cancel_tool_call, and the announcement of
// finished tasks as progress notifications.
#include "common/logger.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/write.h"
#include "server/json_text.h"
#include "server/records.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_name.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleRunTool(const mcp::ToolCall& call, const RunScriptInput& in) {
  trackSession(call.session);
  if (in.Name.empty()) return toolError("name is required");
  const std::string name = CutPrefix(in.Name);
  if (name == "call_tool" || name == "batch_call_tools") return toolError(name + " cannot be called from call_tool");
  const json::Value arguments = in.Params ? *in.Params : json::Value::EmptyObject();

  BuiltinOutcome builtin = callBuiltinTool(call.ctx, name, arguments);
  if (builtin.recognised) {
    if (builtin.failure) return toolError(*builtin.failure);
    mcp::ToolResult result;
    result.content = std::move(builtin.content);
    result.is_error = builtin.is_error;
    return result;
  }
  const json::Value* token = call.meta ? call.meta->Find("progressToken") : nullptr;
  if (token != nullptr && token->is_null()) token = nullptr;
  return handleToolExecutionWithProfile(call, arguments, token, name, defaultProfileID);
}

mcp::ToolResult StdioMCPServer::handleToolExecutionWithProfile(const mcp::ToolCall& call, const json::Value& arguments,
                                                               const json::Value* progress_token,
                                                               const std::string& name, const std::string& profile) {
  trackSession(call.session);
  logger::Log("[MCP] Executing tool: " + logger::Outside(name) + " with arguments: " + logger::OutsideJson(arguments) +
              " (profile: " + profile + ")");
  Result<std::string> id = NewUUID();
  if (!id.ok()) return toolError(id.message());
  json::Value params = json::Value::EmptyObject();
  params.Set("id", id.value());
  params.Set("profileId", profile);
  params.Set("name", name);
  params.Set("params", arguments);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kLongCallLimit, "call_tool", params);
  if (!answer.ok()) return toolError(answer.message());
  json::Value& value = answer.value();
  if (!value.is_object()) return JsonTextResult(value);

  const bool failed = scriptOutputIsError(&value);
  mcp::ToolResult result;
  if (takeScriptOutputAsMcpContent(&value, &result.content)) {
    result.is_error = failed;
    return result;
  }
  const std::optional<std::string_view> task_id = value.FindString("taskId");
  if (!task_id || task_id->empty()) {
    result = JsonTextResult(value);
    result.is_error = failed;
    return result;
  }
  if (progress_token != nullptr) recordTask(std::string(*task_id), call.session, *progress_token);
  return mcp::TextResult("Task running asynchronously (taskId: " + Quoted(*task_id) +
                         "). Call get_call_tool_result with taskId=" + Quoted(*task_id) +
                         " to poll for the result.\n" + json::Marshal(value));
}

mcp::ToolResult StdioMCPServer::handleGetTaskResults(const mcp::ToolCall& call, const GetTaskResultsInput& in) {
  trackSession(call.session);
  if (in.TaskID.empty()) return toolError("taskId is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("taskId", in.TaskID);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "get_call_tool_result", params);
  if (!answer.ok()) return toolError(answer.message());
  mcp::ToolResult result;
  json::Value* output = answer.value().Find("output");
  const bool failed = scriptOutputIsError(output);
  if (output != nullptr && output->is_object() && takeScriptOutputAsMcpContent(output, &result.content)) {
    result.is_error = failed;
    return result;
  }
  result = JsonTextResult(answer.value());
  result.is_error = failed;
  return result;
}

mcp::ToolResult StdioMCPServer::handleCancelToolCall(const mcp::ToolCall& call, const GetTaskResultsInput& in) {
  trackSession(call.session);
  if (in.TaskID.empty()) return toolError("taskId is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("taskId", in.TaskID);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "cancel_tool_call", params);
  if (!answer.ok()) return toolError(answer.message());
  // Members of another kind stay empty; nothing else of the answer is kept.
  // The decoding cannot fail: an object, fields of any kind, others ignored.
  SuccessOutput out;
  std::optional<json::Value> success, message;
  if (answer.value().is_object()) {
    (void)json::DecodeRecord(answer.value(), "SuccessOutput",
                             {json::AnyField("success", &success), json::AnyField("message", &message)},
                             json::UnknownMembers::kIgnore);
  }
  if (success && success->is_bool()) out.Success = success->as_bool();
  if (message && message->is_string()) out.Message = message->as_string();
  return mcp::TextResult(ToJson(out));
}

void StdioMCPServer::recordTask(const std::string& task_id, const std::shared_ptr<mcp::Session>& session,
                                const json::Value& progress_token) {
  std::optional<bridge::ScriptTaskResponse> early;
  {
    std::unique_lock<std::shared_mutex> lock(taskIdMu);
    early = earlyCompletions.Take(task_id, EarlyCompletions::Clock::now());
    if (!early) {
      taskIdToSession[task_id] = session;
      taskIdToProgress[task_id] = progress_token;
    }
  }
  if (early) sendProgress(session, progress_token, *early);
}

void StdioMCPServer::onTaskCompleted(const std::string& task_id, const bridge::ScriptTaskResponse& response) {
  std::shared_ptr<mcp::Session> session;
  json::Value token;
  {
    std::unique_lock<std::shared_mutex> lock(taskIdMu);
    auto it = taskIdToSession.find(task_id);
    if (it == taskIdToSession.end()) {
      // The answer naming this task may still be on its way to the handler.
      earlyCompletions.Put(task_id, response, EarlyCompletions::Clock::now());
      return;
    }
    session = std::move(it->second);
    taskIdToSession.erase(it);
    auto progress = taskIdToProgress.find(task_id);
    token = std::move(progress->second);
    taskIdToProgress.erase(progress);
  }
  sendProgress(session, token, response);
}

void StdioMCPServer::sendProgress(const std::shared_ptr<mcp::Session>& session, const json::Value& token,
                                  const bridge::ScriptTaskResponse& response) {
  const std::string message = response.Error ? "Task failed: " + response.Error->Message : "Task completed";
  std::string params;
  json::ObjectWriter(params).String("message", message).Number("progress", 100).Value("progressToken", token).Number("total", 100).End();
  (void)session->Notify("notifications/progress", params);  // a session that ended loses it
}

}  // namespace pw::server
