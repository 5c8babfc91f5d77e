// list_more_tools and get_tool_info.
#include "common/logger.h"
#include "json/write.h"
#include "server/builtin_tools.h"
#include "server/records.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_errors.h"

namespace pw::server {

mcp::ToolResult StdioMCPServer::handleListTools(const mcp::ToolCall& call, const ListScriptsInput& in) {
  trackSession(call.session);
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
  trackSession(call.session);
  if (in.Name.empty()) return toolError("name is required");
  ScriptResponse info;
  if (getBuiltinToolInfo(in.Name, &info)) return mcp::TextResult(ToJson(info));

  json::Value params = json::Value::EmptyObject();
  params.Set("name", in.Name);
  params.Set("profileId", defaultProfileID);
  Result<json::Value> answer = udsClient->Call(call.ctx, bridge::kDefaultCallLimit, "get_tool_info", params);
  if (!answer.ok()) return toolError(answer.message());
  Status s = DecodeScriptResponse(answer.value(), &info);
  if (!s.ok()) return toolError("invalid get_tool_info response: " + s.message());
  return mcp::TextResult(ToJson(info));
}

}  // namespace pw::server
