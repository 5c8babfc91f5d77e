// get_tool_script_syntax: the authoring reference compiled into the program.
#include "json/write.h"
#include "server/embedded_files.h"
#include "server/stdio_mcp_server.h"
#include "server/syntax_doc.h"
#include "server/tool_errors.h"

namespace pw::server {

Result<std::string> loadToolSyntaxDoc() {
  std::optional<std::string_view> doc = embedded::Find("docs/core.md");
  if (!doc) return Status::Error("failed to read tool syntax doc: open docs/core.md: file does not exist");
  return std::string(*doc);
}

mcp::ToolResult StdioMCPServer::handleGetToolSyntax(const mcp::ToolCall&, const NoArguments&) {
  Result<std::string> doc = loadToolSyntaxDoc();
  if (!doc.ok()) return toolError(doc.message());
  return mcp::TextResult(std::move(doc).value());
}

BuiltinOutcome StdioMCPServer::dispatchGetToolSyntax(const Context&, const json::Value&) {
  Result<std::string> doc = loadToolSyntaxDoc();
  if (!doc.ok()) return BuiltinOutcome::Failure(doc.message());
  BuiltinOutcome out;
  json::ObjectWriter(out.result_json).String("syntax", doc.value()).End();
  out.content.push_back(mcp::ContentItem::Text(std::move(doc).value()));
  return out;
}

}  // namespace pw::server
