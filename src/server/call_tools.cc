// call_tool, get_call_tool_result and cancel_tool_call; a call that runs on as
// a task is recorded, so that its completion is announced to the caller.
#include "base/quote.h"
#include "common/logger.h"
#include "common/uuid.h"
#include "json/decode.h"
#include "json/write.h"
#include "server/records.h"
#include "server/script_output.h"
#include "server/tool_definition.h"
#include "server/tool_name.h"

namespace pw::server {
namespace {

struct CallToolInput {
  std::string name;
  std::optional<json::Value> params;
};

const Arguments<CallToolInput>& CallArguments() {
  static const auto* arguments = new Arguments<CallToolInput>(
      "RunScriptInput", {RequiredText("name", &CallToolInput::name, "Tool name."),
                         Object("params", &CallToolInput::params, "Arguments for the tool (object).")});
  return *arguments;
}

// get_call_tool_result and cancel_tool_call take the same record.
struct TaskInput {
  std::string task_id;  // empty: missing
};

Arguments<TaskInput> TaskArguments(std::string description) {
  return Arguments<TaskInput>("GetTaskResultsInput",
                              {RequiredText("taskId", &TaskInput::task_id, std::move(description))});
}

const Arguments<TaskInput>& ResultArguments() {
  static const auto* arguments = new Arguments<TaskInput>(TaskArguments("Task ID from call_tool."));
  return *arguments;
}

const Arguments<TaskInput>& CancelArguments() {
  static const auto* arguments = new Arguments<TaskInput>(TaskArguments("Task ID to cancel (from call_tool)."));
  return *arguments;
}

// A batch entry's call_tool (call_tool refuses to run itself, so that is its
// only call by name): the inner name is sent as given, prefix and all, and
// the answer is reported as it came.
ToolOutcome CallToolAsBatchEntry(Tools& tools, const ToolRun& run, const CallToolInput& in) {
  Result<json::Value> answer = tools.SendCallTool(run.ctx, in.name, in.params ? &*in.params : nullptr);
  if (!answer.ok()) return answer.status();
  mcp::ToolResult result = AnswerAsText(answer.value());
  result.is_error = ScriptOutputIsError(&answer.value());
  return result;
}

ToolOutcome CallTool(Tools& tools, const ToolRun& run, const CallToolInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  if (run.by_name()) return CallToolAsBatchEntry(tools, run, in);
  const std::string name = CutPrefix(in.name);
  if (name == "call_tool" || name == "batch_call_tools") {
    return Status::Error(name + " cannot be called from call_tool");
  }
  const json::Value arguments = in.params ? *in.params : json::Value::EmptyObject();
  const ToolRun by_name{run.ctx, Route::kCallTool, run.session, run.meta};
  if (std::optional<ToolOutcome> builtin = tools.RunByName(by_name, name, arguments)) return std::move(*builtin);
  return tools.RunInstalledTool(run, name, arguments);
}

}  // namespace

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
namespace {

ToolOutcome GetCallToolResult(Tools& tools, const ToolRun& run, const TaskInput& in) {
  if (in.task_id.empty()) return Status::Error("taskId is required");
  json::Value params = json::Value::EmptyObject();
  ResultArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "get_call_tool_result", params);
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
ToolOutcome CancelToolCall(Tools& tools, const ToolRun& run, const TaskInput& in) {
  if (in.task_id.empty()) return Status::Error("taskId is required");
  json::Value params = json::Value::EmptyObject();
  CancelArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "cancel_tool_call", params);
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

}  // namespace

const ToolDefinition& CallToolTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "call_tool",
       .description = "Call an installed javascript or puppeteer tool. If tool timeout >60s then async; poll with "
                      "get_call_tool_result."},
      CallArguments(), CallTool));
  return *tool;
}

const ToolDefinition& GetCallToolResultTool() {
  static const auto* tool = new ToolDefinition(
      MakeTool({.name = "get_call_tool_result",
                .description = "Get call tool status/result by taskId. Returns status and output/error when done."},
               ResultArguments(), GetCallToolResult));
  return *tool;
}

const ToolDefinition& CancelToolCallTool() {
  static const auto* tool = new ToolDefinition(
      MakeTool({.name = "cancel_tool_call", .description = "Cancel an async running tool call by taskId."},
               CancelArguments(), CancelToolCall));
  return *tool;
}

}  // namespace pw::server
