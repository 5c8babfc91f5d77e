// eval_tool_script: a script run once, without installing it.
#include "server/script_output.h"
#include "server/tool_definition.h"

namespace pw::server {
namespace {

bool KnownType(std::string_view type) { return type == "javascript" || type == "puppeteer"; }

struct EvalToolScriptInput {
  std::string type;
  std::string content;  // empty: missing
  std::optional<json::Value> params;
};

const Arguments<EvalToolScriptInput>& EvalArguments() {
  static const auto* arguments = new Arguments<EvalToolScriptInput>(
      "EvalScriptInput",
      {RequiredText("type", &EvalToolScriptInput::type,
                    "Runtime type: 'javascript' or 'puppeteer'. MUST match metadata.type inside the script "
                    "content."),
       RequiredText("content", &EvalToolScriptInput::content,
                    "Full tool code in ESM format: 'export const metadata = {name, type, description, ...}' and "
                    "'export async function main(params) {...}'. Get the exact format from get_tool_script_syntax "
                    "first."),
       Object("params", &EvalToolScriptInput::params,
              "Input parameters passed to the script's main() function (JSON object matching the script's "
              "inputSchema).")});
  return *arguments;
}

// The script's output becomes content when it has any; a batch entry reports
// the answer as it came.
ToolOutcome EvalToolScript(Tools& tools, const ToolRun& run, const EvalToolScriptInput& in) {
  if (!KnownType(in.type)) return Status::Error("type must be \"javascript\" or \"puppeteer\"");
  if (in.content.empty()) return Status::Error("content is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  EvalArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kLongCallLimit, "eval_tool_script", params);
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

}  // namespace

const ToolDefinition& EvalToolScriptTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "eval_tool_script",
       .description = "Run a javascript or puppeteer script once without installing. Call get_tool_script_syntax "
                      "BEFORE writing the script. CRITICAL: 'type' must match metadata.type in script content "
                      "('javascript' or 'puppeteer'). Scripts must use ESM format, not CommonJS."},
      EvalArguments(), EvalToolScript));
  return *tool;
}

}  // namespace pw::server
