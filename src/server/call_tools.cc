// call_tool, get_call_tool_result and cancel_tool_call (the last two called as
// themselves and by name); a call that runs on as a task is recorded, so that
// its completion is announced to the caller.
#include "common/logger.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/write.h"
#include "server/json_text.h"
#include "server/catalogue.h"
#include "server/records.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_name.h"
#include "server/tool_errors.h"

namespace pw::server {
namespace {

json::Value TaskParams(std::string_view task_id) {
  json::Value params = json::Value::EmptyObject();
  params.Set("taskId", task_id);
  return params;
}

}  // namespace

mcp::ToolResult StdioMCPServer::handleRunTool(const mcp::ToolCall& call, const RunScriptInput& in) {
  if (in.Name.empty()) return toolError("name is required");
  const std::string name = CutPrefix(in.Name);
  if (name == "call_tool" || name == "batch_call_tools") return toolError(name + " cannot be called from call_tool");
  const json::Value arguments = in.Params ? *in.Params : json::Value::EmptyObject();

  if (const ToolDefinition* tool = findBuiltinTool(name); tool != nullptr && tool->dispatch != nullptr) {
    BuiltinOutcome builtin = callBuiltinTool(call.ctx, *tool, arguments);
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
  logger::Log("[MCP] Executing tool: " + logger::Outside(name) + " with arguments: " + logger::OutsideJson(arguments) +
              " (profile: " + profile + ")");
  Result<json::Value> answer = sendCallTool(call.ctx, profile, name, &arguments);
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
  if (progress_token != nullptr) taskProgress.Record(std::string(*task_id), call.session, *progress_token);
  return mcp::TextResult("Task running asynchronously (taskId: " + Quoted(*task_id) +
                         "). Call get_call_tool_result with taskId=" + Quoted(*task_id) +
                         " to poll for the result.\n" + json::Marshal(value));
}

Result<json::Value> StdioMCPServer::sendCallTool(const Context& ctx, const std::string& profile, std::string_view name,
                                                 const json::Value* params) {
  Result<std::string> id = NewUuid();
  if (!id.ok()) return id.status();
  json::Value request = json::Value::EmptyObject();
  request.Set("id", id.value());
  request.Set("profileId", profile);
  request.Set("name", name);
  if (params != nullptr) request.Set("params", *params);
  return udsClient->Call(ctx, bridge::kLongCallLimit, "call_tool", request);
}

mcp::ToolResult StdioMCPServer::handleGetTaskResults(const mcp::ToolCall& call, const GetTaskResultsInput& in) {
  if (in.TaskID.empty()) return toolError("taskId is required");
  Result<json::Value> answer =
      udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "get_call_tool_result", TaskParams(in.TaskID));
  if (!answer.ok()) return toolError(answer.message());
  mcp::ToolResult result;
  json::Value* output = answer.value().Find("output");
  const bool failed = scriptOutputIsError(output) || TaskAnswerIsFailure(answer.value());
  if (output != nullptr && output->is_object() && takeScriptOutputAsMcpContent(output, &result.content)) {
    result.is_error = failed;
    return result;
  }
  result = JsonTextResult(answer.value());
  result.is_error = failed;
  return result;
}

mcp::ToolResult StdioMCPServer::handleCancelToolCall(const mcp::ToolCall& call, const GetTaskResultsInput& in) {
  if (in.TaskID.empty()) return toolError("taskId is required");
  Result<json::Value> answer =
      udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "cancel_tool_call", TaskParams(in.TaskID));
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

// The answer is passed on whole, where the handler reduces it to success and
// message.
BuiltinOutcome StdioMCPServer::dispatchCancelToolCall(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> task = RequiredTextArg(args, "taskId");
  if (!task) return BuiltinOutcome::Failure("taskId is required");
  return forward(ctx, "cancel_tool_call", bridge::kDefaultCallLimit, TaskParams(*task));
}

// The answer is shown as its JSON text, where the handler turns a usable
// output into content.
BuiltinOutcome StdioMCPServer::dispatchGetTaskResults(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> task = RequiredTextArg(args, "taskId");
  if (!task) return BuiltinOutcome::Failure("taskId is required");
  BuiltinOutcome out = forward(ctx, "get_call_tool_result", bridge::kDefaultCallLimit, TaskParams(*task));
  out.is_error = scriptOutputIsError(out.answer.Find("output")) || TaskAnswerIsFailure(out.answer);
  return out;
}

void StdioMCPServer::onTaskCompleted(const bridge::TaskCompletion& response) {
  taskProgress.Complete(response);
}

}  // namespace pw::server
