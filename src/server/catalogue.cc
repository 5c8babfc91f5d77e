#include "server/catalogue.h"

#include "bridge/data_dirs.h"
#include "server/schema.h"
#include "server/tool_texts.h"

namespace pw::server {

std::string buildListToolsDescription(const std::string& profile_id) {
  static constexpr size_t kSampleSize = 10;
  const std::string base = text::kListBaseDescription;
  std::vector<std::string> names;
  for (std::string name : NewProfileService(GetUserDataDir()).GetProfileTools(profile_id)) {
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
  return base + " Sample (up to " + std::to_string(kSampleSize) + "): " + joined + ". Call the tool to see the full list.";
}

std::string SyntaxToolSchema() { return schema::Object({}, {}); }

std::string InstallToolSchema() {
  return schema::Object({schema::String("content", text::kContentProperty),
                         schema::AnyObject("settings", text::kSettingsProperty)},
                        {"content"});
}

std::string UninstallToolSchema() { return schema::Object({schema::String("name", text::kToolNameProperty)}, {"name"}); }

std::string ListToolsSchema() {
  return schema::Object({schema::String("query", text::kQueryProperty), schema::String("cursor", text::kCursorProperty)},
                        {});
}

std::string GetToolInfoSchema() { return schema::Object({schema::String("name", text::kToolNameProperty)}, {"name"}); }

std::string CancelToolCallSchema() {
  return schema::Object({schema::String("taskId", text::kCancelTaskIdProperty)}, {"taskId"});
}

std::string CallToolSchema() {
  return schema::Object({schema::String("name", text::kToolNameProperty), schema::AnyObject("params", text::kParamsProperty)},
                        {"name"});
}

std::string GetCallToolResultSchema() {
  return schema::Object({schema::String("taskId", text::kTaskIdProperty)}, {"taskId"});
}

std::string BatchCallToolsSchema() {
  const std::string item = schema::Object({schema::String("name", ""), schema::AnyObject("arguments", "")}, {"name"});
  return schema::Object({schema::Array("tools", text::kToolsProperty, item)}, {"tools"});
}

std::string EvalToolScriptSchema() {
  return schema::Object({schema::String("type", text::kTypeProperty), schema::String("content", text::kEvalContentProperty),
                         schema::AnyObject("params", text::kEvalParamsProperty)},
                        {"type", "content"});
}

std::string GetPageContextSchema() {
  return schema::Object({schema::Nullable("url", "string", text::kUrlProperty),
                         schema::Array("categories", text::kCategoriesProperty, "{\"type\":\"string\"}"),
                         schema::Nullable("maxDepth", "integer", text::kMaxDepthProperty),
                         schema::Nullable("force", "boolean", text::kForceProperty)},
                        {});
}

}  // namespace pw::server
