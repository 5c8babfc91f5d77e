// eval_tool_script: a script run once, without installing it.
#include "server/script_output.h"
#include "server/tools.h"

namespace pw::server {
namespace {

bool KnownType(std::string_view type) { return type == "javascript" || type == "puppeteer"; }

}  // namespace

// The script's output becomes content when it has any; a batch entry reports
// the answer as it came.
ToolOutcome Tools::EvalToolScript(const ToolRun& run, const EvalToolScriptInput& in) {
  if (!KnownType(in.type)) return Status::Error("type must be \"javascript\" or \"puppeteer\"");
  if (in.content.empty()) return Status::Error("content is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("type", in.type);
  params.Set("content", in.content);
  params.Set("profileId", default_profile_);
  if (in.params) params.Set("params", *in.params);
  Result<json::Value> answer = Ask(run.ctx, bridge::kLongCallLimit, "eval_tool_script", params);
  if (!answer.ok()) return answer.status();
  json::Value& output = answer.value();
  const bool failed = ScriptOutputIsError(&output);
  mcp::ToolResult result;
  if (run.route == Route::kBatchEntry ||
      !(output.is_object() && TakeScriptOutputAsMcpContent(&output, &result.content))) {
    result = AnswerAsText(output);
  }
  result.is_error = failed;
  return result;
}

}  // namespace pw::server
