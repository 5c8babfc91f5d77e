#include "server/script_output.h"

#include "bridge/base64.h"

namespace pw::server {

bool scriptOutputToMcpContent(const json::Value* output, std::vector<mcp::ContentItem>* items) {
  items->clear();
  if (output == nullptr) return false;
  const json::Value* content = output->Find("content");
  if (content == nullptr || !content->is_array()) return false;
  for (const json::Value& element : content->as_array()) {
    const std::string* type = element.FindString("type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* text = element.FindString("text")) items->push_back(mcp::ContentItem::Text(*text));
      continue;
    }
    if (*type != "image" && *type != "audio") continue;
    const std::string* data = element.FindString("data");
    const std::string* mime_type = element.FindString("mimeType");
    if (data == nullptr || mime_type == nullptr) continue;
    Result<std::string> bytes = bridge::Base64DecodeIgnoringLineBreaks(*data);
    if (!bytes.ok()) continue;
    mcp::ContentItem item;
    item.type = *type == "image" ? mcp::ContentItem::Type::kImage : mcp::ContentItem::Type::kAudio;
    item.mime_type = *mime_type;
    item.data = bridge::Base64Encode(bytes.value());  // canonical form, one line
    items->push_back(std::move(item));
  }
  return !items->empty();
}

}  // namespace pw::server
