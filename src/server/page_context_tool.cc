// get_page_context: the browser application's description of a page, passed
// on as text. Only the choices the client made are sent; called as itself and
// by name.
#include "server/json_text.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleGetPageContext(const mcp::ToolCall& call, const GetPageContextInput& in) {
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

// Unlike the handler, passes categories and maxDepth on whenever they are
// present, whatever their kind (null included).
BuiltinOutcome StdioMCPServer::dispatchGetPageContext(const Context& ctx, const json::Value& args) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", defaultProfileID);
  const std::optional<std::string_view> url = args.FindString("url");
  if (url && !url->empty()) params.Set("url", *url);
  if (const json::Value* categories = args.Find("categories")) params.Set("categories", *categories);
  if (const json::Value* depth = args.Find("maxDepth")) params.Set("maxDepth", *depth);
  const json::Value* force = args.Find("force");
  if (force && force->is_bool()) params.Set("force", *force);
  return forward(ctx, "get_page_context", bridge::kDefaultCallLimit, params);
}

}  // namespace pw::server
