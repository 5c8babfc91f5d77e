// eval_tool_script: a script run once, without installing it; called as
// itself and by name.
#include "server/json_text.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {
namespace {

constexpr char kTypeRefused[] = "type must be \"javascript\" or \"puppeteer\"";

bool KnownType(std::string_view type) { return type == "javascript" || type == "puppeteer"; }

json::Value EvalParams(const std::string& profile, std::string_view type, std::string_view content,
                       const json::Value* script_params) {
  json::Value params = json::Value::EmptyObject();
  params.Set("type", type);
  params.Set("content", content);
  params.Set("profileId", profile);
  if (script_params != nullptr) params.Set("params", *script_params);
  return params;
}

}  // namespace

mcp::ToolResult StdioMCPServer::handleEvalScript(const mcp::ToolCall& call, const EvalScriptInput& in) {
  if (!KnownType(in.Type)) return toolError(kTypeRefused);
  if (in.Content.empty()) return toolError("content is required");
  const json::Value params = EvalParams(defaultProfileID, in.Type, in.Content, in.Params ? &*in.Params : nullptr);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kLongCallLimit, "eval_tool_script", params);
  if (!answer.ok()) return toolError(answer.message());
  const bool failed = scriptOutputIsError(&answer.value());
  mcp::ToolResult result;
  if (answer.value().is_object() && takeScriptOutputAsMcpContent(&answer.value(), &result.content)) {
    result.is_error = failed;
    return result;
  }
  result = JsonTextResult(answer.value());
  result.is_error = failed;
  return result;
}

BuiltinOutcome StdioMCPServer::dispatchEvalScript(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> type = args.FindString("type");
  if (!type || !KnownType(*type)) return BuiltinOutcome::Failure(kTypeRefused);
  const std::optional<std::string_view> content = RequiredTextArg(args, "content");
  if (!content) return BuiltinOutcome::Failure("content is required");
  BuiltinOutcome out = forward(ctx, "eval_tool_script", bridge::kLongCallLimit,
                               EvalParams(defaultProfileID, *type, *content, args.FindObject("params")));
  out.is_error = scriptOutputIsError(&out.answer);
  if (!out.failure && out.answer.is_object()) {
    std::vector<mcp::ContentItem> items;
    if (takeScriptOutputAsMcpContent(&out.answer, &items)) out.content = std::move(items);
  }
  return out;
}

}  // namespace pw::server
