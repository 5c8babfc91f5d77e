// get_page_context: the browser application's description of a page, passed
// on as text. Only the choices the client made are sent.
#include "server/json_text.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleGetPageContext(const mcp::ToolCall& call, const GetPageContextInput& in) {
  trackSession(call.session);
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", defaultProfileID);
  if (in.URL && !in.URL->empty()) params.Set("url", *in.URL);
  if (in.Categories && !in.Categories->empty()) {
    json::Array categories;
    for (const std::string& c : *in.Categories) categories.emplace_back(c);
    params.Set("categories", json::Value(std::move(categories)));
  }
  if (in.MaxDepth) params.Set("maxDepth", *in.MaxDepth);
  if (in.Force) params.Set("force", *in.Force);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "get_page_context", params);
  if (!answer.ok()) return toolError(answer.message());
  return JsonTextResult(answer.value());
}

}  // namespace pw::server
