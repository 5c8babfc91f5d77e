/*
 * Keeps one table of tool definitions and derives from it both the input schema and the record
 * that describes a tool by name. Lookups scan the table and hand out pointers into it, so a change
 * to a row shows in both forms. One row also carries a function, which builds its description from
 * the tools found in a profile's data folder at the time of the call; the record made by name does
 * not use it and shows the fixed text.
 */
#include "server/catalogue.h"

#include "bridge/data_folders.h"

namespace pw::server {
namespace {

// Shared by the list_more_tools row and ListMoreToolsDescription, so the fixed and the computed
// description begin alike. The three escapes are the UTF-8 bytes of a long dash. A hex escape
// takes in every hex digit that follows it, so the space after the last one must stay or the
// literal must be split there.
constexpr char kListBaseDescription[] =
    "List installed tools. Call first \xE2\x80\x94 the tool you need may already exist. Supports keyword query and "
    "cursor pagination.";

}  // namespace

// In registration order. The descriptions are the ones the client is shown;
// a short_description is what get_tool_info says of the tool instead.
const std::vector<ToolDefinition>& Catalogue() {
  // Built on the first call and never freed or changed, so pointers to its rows hold for the life
  // of the process. Designated initializers must follow the order in which ToolDefinition declares
  // its members. A member left out keeps its default, and the code below relies on that: an empty
  // short_description means the full description is used, and an empty required list means no
  // argument is demanded.
  static const auto* table = new std::vector<ToolDefinition>{
      {.name = "get_tool_script_syntax",
       .description = "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM syntax, "
                      "metadata fields, available modules, and working examples. Scripts use ESM exports (not "
                      "CommonJS require/module.exports) \xE2\x80\x94 calling this prevents format errors.",
       .short_description = "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM "
                            "syntax, metadata fields, available modules, and working examples. Scripts use ESM "
                            "exports (not CommonJS) \xE2\x80\x94 calling this prevents format errors."},
      {.name = "install_tool",
       .description = "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE writing "
                      "the script \xE2\x80\x94 it defines the required ESM format, metadata fields, and module "
                      "restrictions. After install, run with call_tool. For one-off execution without installing, "
                      "use eval_tool_script.",
       .short_description = "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE "
                            "writing the script \xE2\x80\x94 it defines the required ESM format, metadata fields, "
                            "and module restrictions. After install, run with call_tool.",
       .properties = {schema::String("content",
                                     "Full tool code in ESM format: 'export const metadata = {...}' and 'export "
                                     "async function main(params) {...}'. Get the exact format from "
                                     "get_tool_script_syntax first."),
                      schema::AnyObject("settings", "Optional initial settings values for the tool (JSON object "
                                                    "matching settingsSchema).")},
       .required = {"content"}},
      {.name = "uninstall_tool",
       .description = "Uninstall a tool by name.",
       .properties = {schema::String("name", "Tool name.")},
       .required = {"name"}},
      {.name = "list_more_tools",
       .description = kListBaseDescription,
       .announce = ListMoreToolsDescription,
       .properties = {schema::String("query", "Filter by keyword in name/description."),
                      schema::String("cursor", "Pagination cursor from prior response.")}},
      {.name = "get_tool_info",
       .description = "Get tool details and input schema.",
       .properties = {schema::String("name", "Tool name.")},
       .required = {"name"}},
      {.name = "cancel_tool_call",
       .description = "Cancel an async running tool call by taskId.",
       .properties = {schema::String("taskId", "Task ID to cancel (from call_tool).")},
       .required = {"taskId"}},
      {.name = "call_tool",
       .description = "Call an installed javascript or puppeteer tool. If tool timeout >60s then async; poll with "
                      "get_call_tool_result.",
       .properties = {schema::String("name", "Tool name."),
                      schema::AnyObject("params", "Arguments for the tool (object).")},
       .required = {"name"}},
      {.name = "get_call_tool_result",
       .description = "Get call tool status/result by taskId. Returns status and output/error when done.",
       .properties = {schema::String("taskId", "Task ID from call_tool.")},
       .required = {"taskId"}},
      {.name = "batch_call_tools",
       .description = "Call multiple tools in one request.",
       .properties = {schema::Array(
           "tools", "Array of {name, arguments} for each tool call.",
           schema::Object({schema::String("name", ""), schema::AnyObject("arguments", "")}, {"name"}))},
       .required = {"tools"}},
      {.name = "eval_tool_script",
       .description = "Run a javascript or puppeteer script once without installing. Call get_tool_script_syntax "
                      "BEFORE writing the script. CRITICAL: 'type' must match metadata.type in script content "
                      "('javascript' or 'puppeteer'). Scripts must use ESM format, not CommonJS.",
       .properties = {schema::String("type", "Runtime type: 'javascript' or 'puppeteer'. MUST match metadata.type "
                                             "inside the script content."),
                      schema::String("content",
                                     "Full tool code in ESM format: 'export const metadata = {name, type, "
                                     "description, ...}' and 'export async function main(params) {...}'. Get the "
                                     "exact format from get_tool_script_syntax first."),
                      schema::AnyObject("params", "Input parameters passed to the script's main() function (JSON "
                                                  "object matching the script's inputSchema).")},
       .required = {"type", "content"}},
      {.name = "get_page_context",
       .description = "Get structured browser page context for writing Puppeteer scripts. Returns compressed DOM "
                      "skeleton, interactive elements with unique CSS selectors, forms, headings, and links. DOM is "
                      "cached for 10 min \xE2\x80\x94 instant on repeat calls. Call this before writing any "
                      "Puppeteer script.",
       .short_description = "Get structured browser page context for writing Puppeteer scripts.",
       .properties = {schema::Nullable("url", "string", "Target page URL (http/https). Defaults to active tab URL."),
                      schema::Array("categories",
                                    "Info to return. Default: [skeleton, interactive]. Options: skeleton, "
                                    "interactive, forms, headings, links, iframes, tables, media.",
                                    "{\"type\":\"string\"}"),
                      schema::Nullable("maxDepth", "integer", "DOM skeleton depth limit. Default: 6."),
                      schema::Nullable("force", "boolean", "Force re-fetch ignoring DOM cache.")}},
  };
  return *table;
}

std::string ListMoreToolsDescription(const std::string& profile_id) {
  static constexpr size_t kSampleSize = 10;
  const std::string base = kListBaseDescription;
  std::vector<std::string> names;
  // Each name is taken by value, so it can be shortened and moved from below.
  for (std::string name : bridge::DataFolder(bridge::DataFolderPath()).ProfileTools(profile_id)) {
    for (const char* ext : {".mjs", ".MJS"}) {
      // The length test comes first because size() - 4 would wrap round for a shorter name and
      // compare would then throw. Only the two spellings listed are cut, so a name ending in .Mjs
      // stays whole. For example, clock.mjs has nine characters and is cut to the first five,
      // clock.
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0) name.resize(name.size() - 4);
    }
    // A file called just .mjs is left with no name and is dropped; it takes no place in the
    // sample.
    if (!name.empty()) names.push_back(std::move(name));
    // Counts names kept, not entries read, and stops at the tenth. Which ten are shown depends on
    // the order ProfileTools gives them.
    if (names.size() == kSampleSize) break;
  }
  // With no name to show, the sample sentence is left out rather than printed with an empty list.
  if (names.empty()) return base + " Call the tool to see the full list.";
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.append(", ");
    joined.append(names[i]);
  }
  // The number printed is the limit, not the count of names found: three installed tools still
  // read "up to 10". It comes from the constant, so the text and the loop cannot disagree.
  return base + " Sample (up to " + std::to_string(kSampleSize) + "): " + joined + ". Call the tool to see the full list.";
}

// The match is exact and case-sensitive, and nullptr means there is no such tool. The caller does
// not own the row and must not free it.
const ToolDefinition* FindCatalogueTool(std::string_view name) {
  for (const ToolDefinition& tool : Catalogue()) {
    if (tool.name == name) return &tool;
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
