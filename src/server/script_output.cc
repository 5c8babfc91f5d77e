#include "server/script_output.h"

#include <type_traits>

#include "common/base64.h"

namespace pw::server {
namespace {

// The rule for an output read as it is (V const) or taken from the caller.
template <typename V>
bool Convert(V* output, std::vector<mcp::ContentItem>* items) {
  items->clear();
  if (output == nullptr) return false;
  V* content = output->Find("content");
  if (content == nullptr || !content->is_array()) return false;
  for (V& element : content->as_array()) {
    const std::optional<std::string_view> type = element.FindString("type");
    if (!type) continue;
    if (*type == "text") {
      V* text = element.Find("text");
      if (text == nullptr || !text->is_string()) continue;
      if constexpr (std::is_const_v<V>) {
        items->push_back(mcp::ContentItem::Text(std::string(text->as_string())));
      } else {
        items->push_back(mcp::ContentItem::Text(text->TakeString()));
      }
      continue;
    }
    if (*type != "image" && *type != "audio") continue;
    V* data = element.Find("data");
    const std::optional<std::string_view> mime_type = element.FindString("mimeType");
    if (data == nullptr || !data->is_string() || !mime_type) continue;
    mcp::ContentItem item;
    if (IsCanonicalBase64(data->as_string())) {
      // Already the canonical form: a screenshot is not decoded to be
      // encoded again, nor copied when it can be taken.
      if constexpr (std::is_const_v<V>) {
        item.data = data->as_string();
      } else {
        item.data = data->TakeString();
      }
    } else {
      Result<std::string> bytes = Base64DecodeIgnoringLineBreaks(data->as_string());
      if (!bytes.ok()) continue;
      item.data = Base64Encode(bytes.value());  // canonical form, one line
    }
    item.type = *type == "image" ? mcp::ContentItem::Type::kImage : mcp::ContentItem::Type::kAudio;
    item.mime_type = *mime_type;
    items->push_back(std::move(item));
  }
  return !items->empty();
}

}  // namespace

bool ScriptOutputToMcpContent(const json::Value* output, std::vector<mcp::ContentItem>* items) {
  return Convert(output, items);
}

bool TakeScriptOutputAsMcpContent(json::Value* output, std::vector<mcp::ContentItem>* items) {
  return Convert(output, items);
}

bool ScriptOutputIsError(const json::Value* output) {
  if (output == nullptr || !output->is_object()) return false;
  const json::Value* flag = output->Find("isError");
  // The kind is tested before the value is read, so a number 1 gives false.
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

bool TaskAnswerIsFailure(const json::Value& answer) {
  const std::optional<std::string_view> status = answer.FindString("status");
  // An answer without a status is no failure, and the match is exact: "Failed" gives false.
  return status && (*status == "failed" || *status == "cancelled");
}

}  // namespace pw::server
