// Argument record decoding: the input is a tool call's `arguments` as JSON
// text, decoded strictly into each tool's record. Decoding either fills the record or
// refuses with a message. The JSON writer's text of any parsed value is
// valid UTF-8 (bytes that are not become U+FFFD) and reads back to a value
// that the writer writes the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "json/write.h"
#include "server/catalogue.h"

namespace {

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pw::Result<pw::json::Value> parsed = pw::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const pw::json::Value* arguments = &parsed.value();

  for (const pw::server::ToolDefinition* tool : pw::server::Catalogue()) {
    pw::Status s = tool->decode(arguments);
    if (!s.ok() && s.message().empty()) std::abort();
  }
  if (!pw::server::FindCatalogueTool("get_page_context")->decode(nullptr).ok()) std::abort();

  const std::string text = pw::json::Marshal(*arguments);
  if (!ValidUtf8(text)) std::abort();
  pw::Result<pw::json::Value> again = pw::json::Parse(text);
  if (!again.ok()) std::abort();
  const std::string second = pw::json::Marshal(again.value());
  pw::Result<pw::json::Value> third = pw::json::Parse(second);
  if (!third.ok() || pw::json::Marshal(third.value()) != second) std::abort();
  return 0;
}
