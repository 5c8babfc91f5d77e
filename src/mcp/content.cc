#include "mcp/content.h"

#include "json/write.h"

namespace pw::mcp {

void AppendToolResult(std::string& out, const ToolResult& result) {
  out.append("{\"content\":[");
  bool first = true;
  for (const ContentItem& item : result.content) {
    if (!first) out.push_back(',');
    first = false;
    json::ObjectWriter w(out);
    switch (item.type) {
      case ContentItem::Type::kText:
        w.String("type", "text");
        if (!item.text.empty()) w.String("text", item.text);
        break;
      case ContentItem::Type::kImage:
      case ContentItem::Type::kAudio:
        w.String("type", item.type == ContentItem::Type::kImage ? "image" : "audio");
        if (!item.mime_type.empty()) w.String("mimeType", item.mime_type);
        if (!item.data.empty()) w.PlainString("data", item.data);
        break;
    }
    w.End();
  }
  out.push_back(']');
  if (result.is_error) out.append(",\"isError\":true");
  out.push_back('}');
}

}  // namespace pw::mcp
