#include "mcp/cursor.h"

#include <string_view>

#include "common/base64.h"

namespace pw::mcp {
namespace {

constexpr std::string_view kMarker = "tools-after:";

}  // namespace

std::string EncodeCursor(const std::string& last_name) { return Base64UrlEncode(std::string(kMarker) + last_name); }

std::optional<std::string> DecodeCursor(const std::string& cursor) {
  if (cursor.empty()) return std::nullopt;
  Result<std::string> out = Base64UrlDecode(cursor);
  if (!out.ok() || out.value().compare(0, kMarker.size(), kMarker) != 0) return std::nullopt;
  return out.value().substr(kMarker.size());
}

}  // namespace pw::mcp
