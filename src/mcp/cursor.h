// The opaque cursor of tools/list: URL-safe padded base64 of a marker and the
// last name of the previous page. Only cursors of this form are accepted.
#pragma once

#include <optional>
#include <string>

namespace pw::mcp {

std::string EncodeCursor(const std::string& last_name);
std::optional<std::string> DecodeCursor(const std::string& cursor);

}  // namespace pw::mcp
