// list_more_tools and get_tool_info.
#include "bridge/data_folders.h"
#include "common/logger.h"
#include "json/write.h"
#include "server/catalogue.h"
#include "server/records.h"
#include "server/tool_definition.h"

namespace pw::server {
namespace {

constexpr char kListBaseDescription[] =
    "List installed tools. Call first \xE2\x80\x94 the tool you need may already exist. Supports keyword query and "
    "cursor pagination.";

// The description announced at registration, sampling the default profile's tools.
std::string ListMoreToolsDescription(const std::string& profile_id) {
  static constexpr size_t kSampleSize = 10;
  const std::string base = kListBaseDescription;
  std::vector<std::string> names;
  for (std::string name : bridge::DataFolder(bridge::DataFolderPath()).ProfileTools(profile_id)) {
    for (const char* ext : {".mjs", ".MJS"}) {
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0) name.resize(name.size() - 4);
    }
    if (!name.empty()) names.push_back(std::move(name));
    if (names.size() == kSampleSize) break;
  }
  if (names.empty()) return base + " Call the tool to see the full list.";
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.append(", ");
    joined.append(names[i]);
  }
  return base + " Sample (up to " + std::to_string(kSampleSize) + "): " + joined +
         ". Call the tool to see the full list.";
}

struct ListMoreToolsInput {
  std::optional<std::string> query;
  std::optional<std::string> cursor;
};

const Arguments<ListMoreToolsInput>& ListArguments() {
  static const auto* arguments = new Arguments<ListMoreToolsInput>(
      "ListScriptsInput",
      {OptionalText("query", &ListMoreToolsInput::query, "Filter by keyword in name/description."),
       OptionalText("cursor", &ListMoreToolsInput::cursor, "Pagination cursor from prior response.")});
  return *arguments;
}

struct GetToolInfoInput {
  std::string name;  // empty: missing
};

const Arguments<GetToolInfoInput>& InfoArguments() {
  static const auto* arguments = new Arguments<GetToolInfoInput>(
      "GetScriptInfoInput", {RequiredText("name", &GetToolInfoInput::name, "Tool name.")});
  return *arguments;
}

// Its own call asks for the newest first and reduces the answer to names and
// descriptions; by name no ordering is sent and the answer goes on as it came.
ToolOutcome ListMoreTools(Tools& tools, const ToolRun& run, const ListMoreToolsInput& in) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  if (!run.by_name()) {
    params.Set("sortBy", "createdAt");
    params.Set("desc", true);
  }
  ListArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "list_more_tools", params);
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
  logger::Log("[MCP] Returning " + std::to_string(list.scripts.size()) + " scripts for profile " +
              tools.default_profile());
  return mcp::TextResult(std::move(text));
}

// The name is looked up as given, prefix and all. The server's own tools are
// answered here; another tool's answer is checked and rewritten by its own
// call, passed on as it came by name.
ToolOutcome GetToolInfo(Tools& tools, const ToolRun& run, const GetToolInfoInput& in) {
  if (in.name.empty()) return Status::Error("name is required");
  ScriptResponse info;
  if (BuiltinToolInfo(in.name, &info)) return mcp::TextResult(ToJson(info));
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  InfoArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "get_tool_info", params);
  if (!answer.ok()) return answer.status();
  if (run.by_name()) return AnswerAsText(answer.value());
  Status s = DecodeScriptResponse(answer.value(), &info);
  if (!s.ok()) return s.Wrap("invalid get_tool_info response: ");
  return mcp::TextResult(ToJson(info));
}

}  // namespace

const ToolDefinition& ListMoreToolsTool() {
  static const auto* tool = new ToolDefinition(
      MakeTool({.name = "list_more_tools", .description = kListBaseDescription, .announce = ListMoreToolsDescription},
               ListArguments(), ListMoreTools));
  return *tool;
}

const ToolDefinition& GetToolInfoTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "get_tool_info", .description = "Get tool details and input schema."}, InfoArguments(), GetToolInfo));
  return *tool;
}

}  // namespace pw::server
