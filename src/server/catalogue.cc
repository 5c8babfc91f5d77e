#include "server/catalogue.h"

namespace pw::server {

// Each tool's definition, made in its own file.
const ToolDefinition& GetToolScriptSyntaxTool();
const ToolDefinition& InstallToolTool();
const ToolDefinition& UninstallToolTool();
const ToolDefinition& ListMoreToolsTool();
const ToolDefinition& GetToolInfoTool();
const ToolDefinition& CancelToolCallTool();
const ToolDefinition& CallToolTool();
const ToolDefinition& GetCallToolResultTool();
const ToolDefinition& BatchCallToolsTool();
const ToolDefinition& EvalToolScriptTool();
const ToolDefinition& GetPageContextTool();

// In registration order.
const std::vector<const ToolDefinition*>& Catalogue() {
  static const auto* table = new std::vector<const ToolDefinition*>{
      &GetToolScriptSyntaxTool(), &InstallToolTool(),    &UninstallToolTool(),  &ListMoreToolsTool(),
      &GetToolInfoTool(),         &CancelToolCallTool(), &CallToolTool(),       &GetCallToolResultTool(),
      &BatchCallToolsTool(),      &EvalToolScriptTool(), &GetPageContextTool(),
  };
  return *table;
}

const ToolDefinition* FindCatalogueTool(std::string_view name) {
  for (const ToolDefinition* tool : Catalogue()) {
    if (tool->name == name) return tool;
  }
  return nullptr;
}

// Gives the full schema as text from the same two lists that BuiltinToolInfo reads, so a property
// added to a row appears in both.
std::string InputSchema(const ToolDefinition& tool) { return schema::Object(tool.properties, tool.required); }

// The answer names each property's type and description only: no item
// schemas, no null in the type, no additionalProperties.
bool BuiltinToolInfo(std::string_view name, ScriptResponse* out) {
  const ToolDefinition* tool = FindCatalogueTool(name);
  // An unknown name leaves *out as it was. On success the whole record is replaced, and name is
  // copied only after that reset, so it must not be a view into *out.
  if (tool == nullptr) return false;
  json::Value properties = json::Value::EmptyObject();
  for (const schema::Property& property : tool->properties) {
    json::Value p = json::Value::EmptyObject();
    p.Set("type", property.type);
    p.Set("description", property.description);
    properties.Set(property.name, std::move(p));
  }
  // The properties member is set even when the tool takes no arguments: get_tool_script_syntax
  // gets an empty object there, not a missing member.
  json::Value input_schema = json::Value::EmptyObject();
  input_schema.Set("type", "object");
  input_schema.Set("properties", std::move(properties));
  // A tool with no required arguments, such as get_page_context, gets no required member instead
  // of an empty array.
  if (!tool->required.empty()) {
    json::Array required;
    for (const std::string& r : tool->required) required.emplace_back(r);
    input_schema.Set("required", json::Value(std::move(required)));
  }
  *out = ScriptResponse{};
  out->name = std::string(name);
  // install_tool has a short text and shows it; uninstall_tool has none and falls back to its full
  // description. For list_more_tools this gives the base sentence without the sample of names.
  out->description = std::string(tool->short_description.empty() ? tool->description : tool->short_description);
  // Type and status are the same for every row, whatever the tool does.
  out->type = "builtin";
  out->status = "active";
  out->input_schema = std::move(input_schema);
  return true;
}

}  // namespace pw::server
