// The server's tool table, one row per tool (`StdioMCPServer::builtinTools`),
// and what is made from a row: the input schema that tools/list announces
// and the answer that get_tool_info gives without asking the browser
// application.
#pragma once

#include <string>
#include <string_view>

#include "server/records.h"
#include "server/tool_definition.h"

namespace pw::server {

// The description of list_more_tools, sampling the default profile's tools.
std::string buildListToolsDescription(const std::string& profile_id);

// The row of `name` (exact, case-sensitive), or nullptr.
const ToolDefinition* findBuiltinTool(std::string_view name);

// The input schema as the client receives it (JSON text).
std::string InputSchema(const ToolDefinition& tool);

// The built-in answer for `name` (exact, case-sensitive), or false.
bool getBuiltinToolInfo(std::string_view name, ScriptResponse* out);

}  // namespace pw::server
