// Results that carry an answer of the browser application as JSON text.
#pragma once

#include <string>

#include "json/value.h"
#include "json/write.h"
#include "mcp/content.h"

namespace pw::server {

// A text result holding the value's JSON encoding ("null" for no result).
inline mcp::ToolResult JsonTextResult(const json::Value& v) { return mcp::TextResult(json::Marshal(v)); }

}  // namespace pw::server
