// The descriptions of the eleven tools and their properties, shared by the
// catalogue that the client lists and the built-in tool table.
#pragma once

namespace pw::server::text {

// The longer of the two syntax texts: it spells out require/module.exports, which the short one
// drops. Tool names quoted in these texts have to match those in ToolRunners(), since a client
// calls what it reads here.
inline constexpr char kSyntaxDescription[] =
    "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM syntax, metadata fields, "
    "available modules, and working examples. Scripts use ESM exports (not CommonJS require/module.exports) "
    "\xE2\x80\x94 calling this prevents format errors.";
// Differs from the long text only in saying CommonJS without naming its forms, so an edit to one
// usually belongs in the other as well.
inline constexpr char kSyntaxShortDescription[] =
    "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM syntax, metadata fields, "
    "available modules, and working examples. Scripts use ESM exports (not CommonJS) \xE2\x80\x94 calling this "
    "prevents format errors.";
// Points to three other tools, get_tool_script_syntax before the install, call_tool after it and
// eval_tool_script in its place; a change to one of those names has to be made here too.
inline constexpr char kInstallDescription[] =
    "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE writing the script "
    "\xE2\x80\x94 it defines the required ESM format, metadata fields, and module restrictions. After install, run "
    "with call_tool. For one-off execution without installing, use eval_tool_script.";
// The long text without its last sentence, the pointer to eval_tool_script.
inline constexpr char kInstallShortDescription[] =
    "Install a javascript or puppeteer tool for reuse. Call get_tool_script_syntax BEFORE writing the script "
    "\xE2\x80\x94 it defines the required ESM format, metadata fields, and module restrictions. After install, run "
    "with call_tool.";
inline constexpr char kUninstallDescription[] = "Uninstall a tool by name.";
// Promises a keyword query and cursor pagination, the arguments that kQueryProperty and
// kCursorProperty describe.
inline constexpr char kListBaseDescription[] =
    "List installed tools. Call first \xE2\x80\x94 the tool you need may already exist. Supports keyword query and "
    "cursor pagination.";
inline constexpr char kGetInfoDescription[] = "Get tool details and input schema.";
inline constexpr char kCancelDescription[] = "Cancel an async running tool call by taskId.";
// The 60 seconds is plain wording, tied to no constant, so a changed limit has to be changed here
// by hand.
inline constexpr char kCallDescription[] =
    "Call an installed javascript or puppeteer tool. If tool timeout >60s then async; poll with get_call_tool_result.";
inline constexpr char kGetResultDescription[] =
    "Get call tool status/result by taskId. Returns status and output/error when done.";
inline constexpr char kBatchDescription[] = "Call multiple tools in one request.";
// The rule that type must match metadata.type is also told by kTypeProperty and by the server's
// instructions; the three have to agree.
inline constexpr char kEvalDescription[] =
    "Run a javascript or puppeteer script once without installing. Call get_tool_script_syntax BEFORE writing the "
    "script. CRITICAL: 'type' must match metadata.type in script content ('javascript' or 'puppeteer'). Scripts must "
    "use ESM format, not CommonJS.";
// The 10 minutes is wording only and sets no cache time. kForceProperty describes the argument
// that goes past the cache.
inline constexpr char kPageContextDescription[] =
    "Get structured browser page context for writing Puppeteer scripts. Returns compressed DOM skeleton, interactive "
    "elements with unique CSS selectors, forms, headings, and links. DOM is cached for 10 min \xE2\x80\x94 instant on "
    "repeat calls. Call this before writing any Puppeteer script.";
// Just the first sentence of the long text.
inline constexpr char kPageContextShortDescription[] =
    "Get structured browser page context for writing Puppeteer scripts.";

// Shows the two exports, metadata and main, but leaves the metadata fields open, where
// kEvalContentProperty lists name, type and description.
inline constexpr char kContentProperty[] =
    "Full tool code in ESM format: 'export const metadata = {...}' and 'export async function main(params) {...}'. "
    "Get the exact format from get_tool_script_syntax first.";
inline constexpr char kSettingsProperty[] =
    "Optional initial settings values for the tool (JSON object matching settingsSchema).";
inline constexpr char kToolNameProperty[] = "Tool name.";
inline constexpr char kQueryProperty[] = "Filter by keyword in name/description.";
inline constexpr char kCursorProperty[] = "Pagination cursor from prior response.";
// Says what the ID is used for, unlike kTaskIdProperty; both name call_tool as its source.
inline constexpr char kCancelTaskIdProperty[] = "Task ID to cancel (from call_tool).";
inline constexpr char kTaskIdProperty[] = "Task ID from call_tool.";
inline constexpr char kParamsProperty[] = "Arguments for the tool (object).";
inline constexpr char kToolsProperty[] = "Array of {name, arguments} for each tool call.";
inline constexpr char kTypeProperty[] =
    "Runtime type: 'javascript' or 'puppeteer'. MUST match metadata.type inside the script content.";
inline constexpr char kEvalContentProperty[] =
    "Full tool code in ESM format: 'export const metadata = {name, type, description, ...}' and 'export async "
    "function main(params) {...}'. Get the exact format from get_tool_script_syntax first.";
inline constexpr char kEvalParamsProperty[] =
    "Input parameters passed to the script's main() function (JSON object matching the script's inputSchema).";
inline constexpr char kUrlProperty[] = "Target page URL (http/https). Defaults to active tab URL.";
// Lists eight options, two of them the default. Of these, iframes, tables and media are not
// mentioned in kPageContextDescription.
inline constexpr char kCategoriesProperty[] =
    "Info to return. Default: [skeleton, interactive]. Options: skeleton, interactive, forms, headings, links, "
    "iframes, tables, media.";
// The 6 only informs the client; a new default has to be written here too.
inline constexpr char kMaxDepthProperty[] = "DOM skeleton depth limit. Default: 6.";
inline constexpr char kForceProperty[] = "Force re-fetch ignoring DOM cache.";

}  // namespace pw::server::text
