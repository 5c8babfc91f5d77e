#include "mcp/content.h"

#include "json/write.h"
#include "platform/platform.h"

namespace pw::mcp {

void AppendToolResult(std::string& out, const ToolResult& result) {
  // One allocation for the whole answer, with room for the envelope's end
  // and the line feed behind it; only escapes in texts can outgrow it.
  std::size_t size = out.size() + 64;
  for (const ContentItem& item : result.content) {
    size += item.text.size() + item.mime_type.size() + item.data.size() + 64;
  }
  if (size > out.capacity()) {
    out.reserve(size);
    platform::AdviseLargeBuffer(out.data() + out.size(), out.capacity() - out.size());
  }
  out.append("{\"content\":[");
  bool first = true;
  for (const ContentItem& item : result.content) {
    if (!first) out.push_back(',');
    first = false;
    json::ObjectWriter w(out);
    switch (item.type) {
      case ContentItem::Type::kText:
        w.String("type", "text");
        w.String("text", item.text);
        break;
      case ContentItem::Type::kImage:
      case ContentItem::Type::kAudio:
        w.String("type", item.type == ContentItem::Type::kImage ? "image" : "audio");
        w.String("mimeType", item.mime_type);
        w.PlainString("data", item.data);
        break;
    }
    w.End();
  }
  out.push_back(']');
  if (result.is_error) out.append(",\"isError\":true");
  out.push_back('}');
}

}  // namespace pw::mcp
