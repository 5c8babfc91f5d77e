// list_more_tools and get_tool_info, called as themselves and by name.
#include "common/logger.h"
#include "json/write.h"
#include "server/catalogue.h"
#include "server/records.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleListTools(const mcp::ToolCall& call, const ListScriptsInput& in) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", defaultProfileID);
  params.Set("sortBy", "createdAt");
  params.Set("desc", true);
  if (!in.Query.empty()) params.Set("query", in.Query);
  if (!in.Cursor.empty()) params.Set("cursor", in.Cursor);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "list_more_tools", params);
  if (!answer.ok()) return toolError(answer.message());

  ListScriptsAnswer list;
  Status s = DecodeListScriptsAnswer(answer.value(), &list);
  if (!s.ok()) return toolError("invalid list_more_tools response: " + s.message());

  std::string text;
  json::ObjectWriter w(text);
  if (list.Scripts.empty()) {
    w.Raw("scripts", "null");
  } else {
    std::string scripts = "[";
    for (size_t i = 0; i < list.Scripts.size(); ++i) {
      if (i > 0) scripts.push_back(',');
      json::ObjectWriter(scripts).String("name", list.Scripts[i].Name).String("description", list.Scripts[i].Description).End();
    }
    scripts.push_back(']');
    w.Raw("scripts", scripts);
  }
  if (!list.NextCursor.empty()) w.String("nextCursor", list.NextCursor);
  w.End();
  logger::Log("[MCP] Returning " + std::to_string(list.Scripts.size()) + " scripts for profile " + defaultProfileID);
  return mcp::TextResult(std::move(text));
}

mcp::ToolResult StdioMCPServer::handleGetToolInfo(const mcp::ToolCall& call, const GetScriptInfoInput& in) {
  if (in.Name.empty()) return toolError("name is required");
  ScriptResponse info;
  if (getBuiltinToolInfo(in.Name, &info)) return mcp::TextResult(ToJson(info));

  Result<json::Value> answer =
      udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "get_tool_info", ToolOfProfileParams(defaultProfileID, in.Name));
  if (!answer.ok()) return toolError(answer.message());
  Status s = DecodeScriptResponse(answer.value(), &info);
  if (!s.ok()) return toolError("invalid get_tool_info response: " + s.message());
  return mcp::TextResult(ToJson(info));
}

// Unlike the handler, sends no ordering and passes any text on, an empty one
// included.
BuiltinOutcome StdioMCPServer::dispatchListTools(const Context& ctx, const json::Value& args) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", defaultProfileID);
  if (const std::optional<std::string_view> query = args.FindString("query")) params.Set("query", *query);
  if (const std::optional<std::string_view> cursor = args.FindString("cursor")) params.Set("cursor", *cursor);
  return forward(ctx, "list_more_tools", bridge::kDefaultCallLimit, params);
}

// The name is looked up as given, prefix and all; another tool's answer is
// passed on as it came.
BuiltinOutcome StdioMCPServer::dispatchGetToolInfo(const Context& ctx, const json::Value& args) {
  const std::optional<std::string_view> tool = RequiredTextArg(args, "name");
  if (!tool) return BuiltinOutcome::Failure("name is required");
  ScriptResponse info;
  if (getBuiltinToolInfo(*tool, &info)) return BuiltinOutcome::Answer(ToJson(info));
  return forward(ctx, "get_tool_info", bridge::kDefaultCallLimit, ToolOfProfileParams(defaultProfileID, *tool));
}

}  // namespace pw::server
