// What a tool handler returns and how the client receives it: a list of
// content items and an error flag. Structured content is never sent.
#pragma once

#include <string>
#include <vector>

namespace pw::mcp {

struct ContentItem {
  enum class Type { kText, kImage, kAudio };
  Type type = Type::kText;
  std::string text;       // text items
  std::string mime_type;  // image and audio items
  std::string data;       // image and audio items: the bytes in padded standard base64

  static ContentItem Text(std::string text) {
    ContentItem item;
    item.text = std::move(text);
    return item;
  }
};

struct ToolResult {
  std::vector<ContentItem> content;
  bool is_error = false;
};

// A result holding one text item.
inline ToolResult TextResult(std::string text) {
  ToolResult r;
  r.content.push_back(ContentItem::Text(std::move(text)));
  return r;
}

// A result holding one text item, flagged as an error.
inline ToolResult ErrorResult(std::string text) {
  ToolResult r = TextResult(std::move(text));
  r.is_error = true;
  return r;
}

// Appends the result as the client receives it:
// {"content":[...],"isError":true}, isError only when set; each item's members
// in the order type, text / type, mimeType, data, all of them always written,
// empty or not: clients refuse an item that lacks one.
// `out` is grown once, with room for a few bytes more, so that the caller can
// close its envelope and the line without copying a large answer again.
void AppendToolResult(std::string& out, const ToolResult& result);

}  // namespace pw::mcp
