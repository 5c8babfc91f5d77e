// eval_tool_script: a script run once, without installing it.
#include "server/json_text.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleEvalScript(const mcp::ToolCall& call, const EvalScriptInput& in) {
  trackSession(call.session);
  if (in.Type != "javascript" && in.Type != "puppeteer") {
    return toolError("type must be \"javascript\" or \"puppeteer\"");
  }
  if (in.Content.empty()) return toolError("content is required");
  json::Value params = json::Value::EmptyObject();
  params.Set("type", in.Type);
  params.Set("content", in.Content);
  params.Set("profileId", defaultProfileID);
  if (in.Params) params.Set("params", *in.Params);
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

}  // namespace pw::server
