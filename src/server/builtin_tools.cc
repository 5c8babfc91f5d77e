/*
 * Keeps a fixed table of tool descriptions and turns a row into the record that describes a tool
 * to a client. A lookup by exact name finds the row, its property pairs are rebuilt as a JSON
 * Schema object, and the texts are copied beside it. Nothing but the table is consulted, so the
 * same name gives the same answer each time.
 */
#include "server/builtin_tools.h"

#include "server/tool_texts.h"

namespace pw::server {

const std::map<std::string, builtinToolInfo>& builtinTools() {
  // Built on the first call, which the language makes safe between threads, and never freed, so
  // references into it stay good even while other statics are destroyed at exit.
  static const auto* table = new std::map<std::string, builtinToolInfo>{
      {"get_tool_script_syntax", {text::kSyntaxShortDescription, {}, {}}},
      {"install_tool",
       {text::kInstallShortDescription,
        {{"content", {"string", text::kContentProperty}}, {"settings", {"object", text::kSettingsProperty}}},
        {"content"}}},
      {"uninstall_tool", {text::kUninstallDescription, {{"name", {"string", text::kToolNameProperty}}}, {"name"}}},
      {"list_more_tools",
       {text::kListBaseDescription,
        {{"query", {"string", text::kQueryProperty}}, {"cursor", {"string", text::kCursorProperty}}},
        {}}},
      {"get_tool_info", {text::kGetInfoDescription, {{"name", {"string", text::kToolNameProperty}}}, {"name"}}},
      {"cancel_tool_call",
       {text::kCancelDescription, {{"taskId", {"string", text::kCancelTaskIdProperty}}}, {"taskId"}}},
      {"call_tool",
       {text::kCallDescription,
        {{"name", {"string", text::kToolNameProperty}}, {"params", {"object", text::kParamsProperty}}},
        {"name"}}},
      {"get_call_tool_result",
       {text::kGetResultDescription, {{"taskId", {"string", text::kTaskIdProperty}}}, {"taskId"}}},
      {"batch_call_tools", {text::kBatchDescription, {{"tools", {"array", text::kToolsProperty}}}, {"tools"}}},
      {"eval_tool_script",
       {text::kEvalDescription,
        {{"type", {"string", text::kTypeProperty}},
         {"content", {"string", text::kEvalContentProperty}},
         {"params", {"object", text::kEvalParamsProperty}}},
        {"type", "content"}}},
      {"get_page_context",
       {text::kPageContextShortDescription,
        {{"url", {"string", text::kUrlProperty}},
         {"categories", {"array", text::kCategoriesProperty}},
         {"maxDepth", {"integer", text::kMaxDepthProperty}},
         {"force", {"boolean", text::kForceProperty}}},
        {}}},
  };
  return *table;
}

bool getBuiltinToolInfo(const std::string& name, ScriptResponse* out) {
  const auto& table = builtinTools();
  auto it = table.find(name);
  // An unknown name returns before *out is touched, so the caller's record keeps what it held.
  if (it == table.end()) return false;
  const builtinToolInfo& row = it->second;
  json::Value properties = json::Value::EmptyObject();
  for (const auto& [property, schema] : row.properties) {
    json::Value p = json::Value::EmptyObject();
    p.Set("type", schema.first);
    p.Set("description", schema.second);
    properties.Set(property, std::move(p));
  }
  json::Value input_schema = json::Value::EmptyObject();
  input_schema.Set("type", "object");
  input_schema.Set("properties", std::move(properties));
  // With nothing required the member is left out altogether: list_more_tools gets a schema of type
  // and properties alone.
  if (!row.required.empty()) {
    json::Array required;
    // Names keep the order written in the row, whereas properties are visited in name order:
    // eval_tool_script visits content, params, type but requires type, then content.
    for (const std::string& r : row.required) required.emplace_back(r);
    input_schema.Set("required", json::Value(std::move(required)));
  }
  *out = ScriptResponse{};
  out->Name = name;
  out->Description = row.description;
  out->Type = "builtin";
  out->Status = "active";
  out->InputSchema = std::move(input_schema);
  return true;
}

}  // namespace pw::server
