// get_tool_script_syntax: the authoring reference compiled into the program.
#include "json/write.h"
#include "server/embedded_files.h"
#include "server/syntax_doc.h"
#include "server/tools.h"

namespace pw::server {

Result<std::string> LoadToolSyntaxDoc() {
  std::optional<std::string_view> doc = embedded::Find("docs/core.md");
  if (!doc) return Status::Error("failed to read tool syntax doc: open docs/core.md: file does not exist");
  return std::string(*doc);
}

// A batch entry reports the reference as {"syntax": ...}; the client is shown
// the text itself.
ToolOutcome Tools::GetToolScriptSyntax(const ToolRun& run, const NoArguments&) {
  Result<std::string> doc = LoadToolSyntaxDoc();
  if (!doc.ok()) return doc.status();
  if (run.route == Route::kBatchEntry) {
    std::string entry;
    json::ObjectWriter(entry).String("syntax", doc.value()).End();
    return mcp::TextResult(std::move(entry));
  }
  return mcp::TextResult(std::move(doc).value());
}

}  // namespace pw::server
