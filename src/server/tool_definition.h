// One row of the server's tool table: everything that makes one of its
// eleven tools, from which the tools/list entry, the get_tool_info answer
// and the registration are all made, and the two ways the tool runs (from a
// tools/call of its own, and by name from call_tool or batch_call_tools).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"
#include "mcp/content.h"
#include "mcp/server.h"
#include "server/builtin_dispatch.h"
#include "server/schema.h"

namespace pw::server {

class StdioMCPServer;

struct ToolDefinition {
  std::string_view name;
  // As tools/list announces it, unless `announce` builds it at registration.
  std::string_view description;
  // get_tool_info's text, shorter for some tools; empty: `description`.
  std::string_view short_description = {};
  std::string (*announce)(const std::string& profile) = nullptr;
  std::vector<schema::Property> properties = {};
  std::vector<std::string> required = {};
  // The tools/call handler: decodes the arguments into the tool's record, then runs.
  Result<mcp::ToolResult> (*handle)(StdioMCPServer& server, const mcp::ToolCall& call) = nullptr;
  // The tool run by name with loose arguments; nullptr for call_tool and
  // batch_call_tools, which neither runs.
  BuiltinOutcome (StdioMCPServer::*dispatch)(const Context& ctx, const json::Value& args) = nullptr;
};

}  // namespace pw::server
