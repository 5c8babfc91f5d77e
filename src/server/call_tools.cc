// call_tool, get_call_tool_result and cancel_tool_call; a call that runs on as
// a task is recorded, so that its completion is announced to the caller.
#include "base/quote.h"
#include "common/logger.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/write.h"
#include "server/records.h"
#include "server/script_output.h"
#include "server/tool_name.h"
#include "server/tools.h"

namespace pw::server {
namespace {

json::Value TaskParams(std::string_view task_id) {
  json::Value params = json::Value::EmptyObject();
  params.Set("taskId", task_id);
  return params;
}

}  // namespace

ToolOutcome Tools::CallTool(const ToolRun& run, const CallToolInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  const std::string name = CutPrefix(in.name);
  if (name == "call_tool" || name == "batch_call_tools") {
    return Status::Error(name + " cannot be called from call_tool");
  }
  const json::Value arguments = in.params ? *in.params : json::Value::EmptyObject();
  const ToolRun by_name{run.ctx, Route::kCallTool, run.session, run.meta};
  if (std::optional<ToolOutcome> builtin = RunByName(by_name, name, arguments)) return std::move(*builtin);
  return RunInstalledTool(run, name, arguments);
}

ToolOutcome Tools::RunInstalledTool(const ToolRun& run, const std::string& name, const json::Value& arguments) {
  logger::Log("[MCP] Executing tool: " + logger::Outside(name) + " with arguments: " + logger::OutsideJson(arguments) +
              " (profile: " + default_profile_ + ")");
  Result<json::Value> answer = SendCallTool(run.ctx, name, &arguments);
  if (!answer.ok()) return answer.status();
  json::Value& value = answer.value();
  if (!value.is_object()) return AnswerAsText(value);

  const bool failed = ScriptOutputIsError(&value);
  mcp::ToolResult result;
  if (TakeScriptOutputAsMcpContent(&value, &result.content)) {
    result.is_error = failed;
    return result;
  }
  const std::optional<std::string_view> task_id = value.FindString("taskId");
  if (!task_id || task_id->empty()) {
    result = AnswerAsText(value);
    result.is_error = failed;
    return result;
  }
  const json::Value* token = run.meta ? run.meta->Find("progressToken") : nullptr;
  if (token != nullptr && !token->is_null()) task_progress_.Record(std::string(*task_id), run.session, *token);
  return mcp::TextResult("Task running asynchronously (taskId: " + QuoteJsonString(*task_id) +
                         "). Call get_call_tool_result with taskId=" + QuoteJsonString(*task_id) +
                         " to poll for the result.\n" + json::Marshal(value));
}

Result<json::Value> Tools::SendCallTool(const Context& ctx, std::string_view name, const json::Value* params) {
  Result<std::string> id = NewUuid();
  if (!id.ok()) return id.status();
  json::Value request = json::Value::EmptyObject();
  request.Set("id", id.value());
  request.Set("profileId", default_profile_);
  request.Set("name", name);
  if (params != nullptr) request.Set("params", *params);
  return Ask(ctx, bridge::kLongCallLimit, "call_tool", request);
}

// Its own call turns a usable output into content; by name the answer is
// shown as its JSON text. Either way a failed or cancelled task, or an output
// reporting its own failure, is an error result.
ToolOutcome Tools::GetCallToolResult(const ToolRun& run, const GetCallToolResultInput& in) {
  if (in.task_id.empty()) return Status::Error("taskId is required");
  Result<json::Value> answer =
      Ask(run.ctx, bridge::kDefaultCallLimit, "get_call_tool_result", TaskParams(in.task_id));
  if (!answer.ok()) return answer.status();
  json::Value* output = answer.value().Find("output");
  const bool failed = ScriptOutputIsError(output) || TaskAnswerIsFailure(answer.value());
  mcp::ToolResult result;
  if (run.by_name() ||
      !(output != nullptr && output->is_object() && TakeScriptOutputAsMcpContent(output, &result.content))) {
    result = AnswerAsText(answer.value());
  }
  result.is_error = failed;
  return result;
}

// Its own call reduces the answer to success and message (members of another
// kind stay empty); by name the answer goes on whole.
ToolOutcome Tools::CancelToolCall(const ToolRun& run, const CancelToolCallInput& in) {
  if (in.task_id.empty()) return Status::Error("taskId is required");
  Result<json::Value> answer = Ask(run.ctx, bridge::kDefaultCallLimit, "cancel_tool_call", TaskParams(in.task_id));
  if (!answer.ok()) return answer.status();
  if (run.by_name()) return AnswerAsText(answer.value());
  SuccessOutput out;
  if (const json::Value& a = answer.value(); a.is_object()) {
    // The decoding cannot fail: an object, fields of any kind, others ignored.
    std::optional<json::Value> success, message;
    (void)json::DecodeRecord(a, "SuccessOutput",
                             {json::AnyField("success", &success), json::AnyField("message", &message)},
                             json::UnknownMembers::kIgnore);
    if (success && success->is_bool()) out.success = success->as_bool();
    if (message && message->is_string()) out.message = message->as_string();
  }
  return mcp::TextResult(ToJson(out));
}

}  // namespace pw::server
