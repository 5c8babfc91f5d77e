// The server's catalogue, one row per tool, and what is made from a row: the
// input schema that tools/list announces and the answer that get_tool_info
// gives without asking the browser application. It knows nothing of how the
// tools run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/records.h"
#include "server/tool_definition.h"

namespace pw::server {

// The rows in registration order; built once, read-only afterwards.
const std::vector<ToolDefinition>& Catalogue();

// The description of list_more_tools, sampling the default profile's tools.
std::string ListMoreToolsDescription(const std::string& profile_id);

// The row of `name` (exact, case-sensitive), or nullptr.
const ToolDefinition* FindCatalogueTool(std::string_view name);

// The input schema as the client receives it (JSON text).
std::string InputSchema(const ToolDefinition& tool);

// The built-in answer for `name` (exact, case-sensitive), or false.
bool BuiltinToolInfo(std::string_view name, ScriptResponse* out);

}  // namespace pw::server
