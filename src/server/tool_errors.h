// Error results of the handlers: one text item holding {"error": "<message>"},
// flagged as an error. The message is written as a JSON string so that the
// text stays valid JSON whatever the message holds (pipe paths with
// backslashes, quotes from the browser application); a message without
// quotes, backslashes or control characters appears byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "mcp/content.h"

namespace pw::server {

std::string ErrorJson(std::string_view message);
inline mcp::ToolResult toolError(std::string_view message) { return mcp::ErrorResult(ErrorJson(message)); }

// The message as a double-quoted string with escapes, as it appears inside
// ErrorJson and the task poll sentence.
std::string Quoted(std::string_view message);

}  // namespace pw::server
