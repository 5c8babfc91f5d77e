// Script output conversion: the input is a script's output object as JSON
// text. Whatever it holds, the result is text items and image or audio items
// whose data is canonical base64, and the client's rendering of them is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "json/parse.h"
#include "mcp/content.h"
#include "server/script_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pw::Result<pw::json::Value> parsed = pw::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;

  std::vector<pw::mcp::ContentItem> items;
  const bool found = pw::server::ScriptOutputToMcpContent(&parsed.value(), &items);
  if (found == items.empty()) std::abort();
  for (const pw::mcp::ContentItem& item : items) {
    if (item.type == pw::mcp::ContentItem::Type::kText) continue;
    if (!pw::Base64Decode(item.data).ok()) std::abort();
  }

  pw::mcp::ToolResult result;
  result.content = std::move(items);
  std::string rendered;
  pw::mcp::AppendToolResult(rendered, result);
  if (!pw::json::Parse(rendered).ok()) std::abort();

  if (pw::server::ScriptOutputToMcpContent(nullptr, &items) || !items.empty()) std::abort();
  return 0;
}
