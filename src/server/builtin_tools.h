// The static description of the server's own eleven tools, answered by
// get_tool_info and the built-in dispatch without asking the browser
// application.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/records.h"

namespace pw::server {

struct builtinToolInfo {
  std::string description;
  // property name → (JSON Schema type name, description), in name order
  std::map<std::string, std::pair<std::string, std::string>> properties;
  std::vector<std::string> required;
};

// Keyed by tool name; built once, read-only afterwards.
const std::map<std::string, builtinToolInfo>& builtinTools();

// The built-in answer for `name` (exact, case-sensitive), or false.
bool getBuiltinToolInfo(const std::string& name, ScriptResponse* out);

}  // namespace pw::server
