// get_tool_script_syntax: the authoring reference compiled into the program.
#include "json/write.h"
#include "server/embedded_files.h"
#include "server/syntax_doc.h"
#include "server/tool_definition.h"

namespace pw::server {

Result<std::string> LoadToolSyntaxDoc() {
  std::optional<std::string_view> doc = embedded::Find("docs/core.md");
  if (!doc) return Status::Error("failed to read tool syntax doc: open docs/core.md: file does not exist");
  return std::string(*doc);
}

namespace {

struct NoArguments {};

const Arguments<NoArguments>& SyntaxArguments() {
  static const auto* arguments = new Arguments<NoArguments>("NoArguments", {});
  return *arguments;
}

// A batch entry reports the reference as {"syntax": ...}; the client is shown
// the text itself.
ToolOutcome GetToolScriptSyntax(Tools&, const ToolRun& run, const NoArguments&) {
  Result<std::string> doc = LoadToolSyntaxDoc();
  if (!doc.ok()) return doc.status();
  if (run.route == Route::kBatchEntry) {
    std::string entry;
    json::ObjectWriter(entry).String("syntax", doc.value()).End();
    return mcp::TextResult(std::move(entry));
  }
  return mcp::TextResult(std::move(doc).value());
}

}  // namespace

const ToolDefinition& GetToolScriptSyntaxTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "get_tool_script_syntax",
       .description = "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM syntax, "
                      "metadata fields, available modules, and working examples. Scripts use ESM exports (not "
                      "CommonJS require/module.exports) \xE2\x80\x94 calling this prevents format errors.",
       .short_description = "REQUIRED before writing any javascript or puppeteer script. Returns the exact ESM "
                            "syntax, metadata fields, available modules, and working examples. Scripts use ESM "
                            "exports (not CommonJS) \xE2\x80\x94 calling this prevents format errors."},
      SyntaxArguments(), GetToolScriptSyntax));
  return *tool;
}

}  // namespace pw::server
