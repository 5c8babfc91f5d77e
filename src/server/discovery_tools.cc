// list_more_tools and get_tool_info.
#include "common/logger.h"
#include "json/write.h"
#include "server/catalogue.h"
#include "server/records.h"
#include "server/tools.h"

namespace pw::server {

// Its own call asks for the newest first and reduces the answer to names and
// descriptions; by name no ordering is sent and the answer goes on as it came.
ToolOutcome Tools::ListMoreTools(const ToolRun& run, const ListMoreToolsInput& in) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", default_profile_);
  if (!run.by_name()) {
    params.Set("sortBy", "createdAt");
    params.Set("desc", true);
  }
  if (in.query) params.Set("query", *in.query);
  if (in.cursor) params.Set("cursor", *in.cursor);
  Result<json::Value> answer = Ask(run.ctx, bridge::kDefaultCallLimit, "list_more_tools", params);
  if (!answer.ok()) return answer.status();
  if (run.by_name()) return AnswerAsText(answer.value());

  ListScriptsAnswer list;
  Status s = DecodeListScriptsAnswer(answer.value(), &list);
  if (!s.ok()) return s.Wrap("invalid list_more_tools response: ");
  std::string text;
  json::ObjectWriter w(text);
  if (list.scripts.empty()) {
    w.Raw("scripts", "null");
  } else {
    std::string scripts = "[";
    for (size_t i = 0; i < list.scripts.size(); ++i) {
      if (i > 0) scripts.push_back(',');
      json::ObjectWriter(scripts)
          .String("name", list.scripts[i].name)
          .String("description", list.scripts[i].description)
          .End();
    }
    scripts.push_back(']');
    w.Raw("scripts", scripts);
  }
  if (!list.next_cursor.empty()) w.String("nextCursor", list.next_cursor);
  w.End();
  logger::Log("[MCP] Returning " + std::to_string(list.scripts.size()) + " scripts for profile " + default_profile_);
  return mcp::TextResult(std::move(text));
}

// The name is looked up as given, prefix and all. The server's own tools are
// answered here; another tool's answer is checked and rewritten by its own
// call, passed on as it came by name.
ToolOutcome Tools::GetToolInfo(const ToolRun& run, const GetToolInfoInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  ScriptResponse info;
  if (BuiltinToolInfo(in.name, &info)) return mcp::TextResult(ToJson(info));
  Result<json::Value> answer =
      Ask(run.ctx, bridge::kDefaultCallLimit, "get_tool_info", ToolOfProfileParams(default_profile_, in.name));
  if (!answer.ok()) return answer.status();
  if (run.by_name()) return AnswerAsText(answer.value());
  Status s = DecodeScriptResponse(answer.value(), &info);
  if (!s.ok()) return s.Wrap("invalid get_tool_info response: ");
  return mcp::TextResult(ToJson(info));
}

}  // namespace pw::server
