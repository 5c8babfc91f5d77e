// The server's catalogue: its tools, one definition each (in the tool's own
// file), and what is made from a definition: the input schema that tools/list
// announces and the answer that get_tool_info gives without asking the
// browser application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/records.h"
#include "server/tool_definition.h"

namespace pw::server {

// The tools in registration order; built once, read-only afterwards.
const std::vector<const ToolDefinition*>& Catalogue();

// The definition of `name` (exact, case-sensitive), or nullptr.
const ToolDefinition* FindCatalogueTool(std::string_view name);

// The input schema as the client receives it (JSON text).
std::string InputSchema(const ToolDefinition& tool);

// The built-in answer for `name` (exact, case-sensitive), or false.
bool BuiltinToolInfo(std::string_view name, ScriptResponse* out);

}  // namespace pw::server
