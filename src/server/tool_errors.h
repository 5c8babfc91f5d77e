// Error results of the tools: one text item holding {"error": "<message>"},
// flagged as an error. The message is written as a JSON string so that the
// text stays valid JSON whatever the message holds (pipe paths with
// backslashes, quotes from the browser application); a message without
// quotes, backslashes or control characters appears byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "base/quote.h"
#include "mcp/content.h"

namespace pw::server {

inline std::string ErrorJson(std::string_view message) { return "{\"error\": " + QuoteJsonString(message) + "}"; }
inline mcp::ToolResult ToolError(std::string_view message) { return mcp::ErrorResult(ErrorJson(message)); }

}  // namespace pw::server
