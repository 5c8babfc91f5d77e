// One row of the server's catalogue: what the client is told of one of its
// eleven tools, from which the tools/list entry and the get_tool_info answer
// are both made. What the tool does is its function in server/tools.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/schema.h"

namespace pw::server {

struct ToolDefinition {
  std::string_view name;
  // As tools/list announces it, unless `announce` builds it at registration.
  std::string_view description;
  // get_tool_info's text, shorter for some tools; empty: `description`.
  std::string_view short_description = {};
  std::string (*announce)(const std::string& profile) = nullptr;
  std::vector<schema::Property> properties = {};
  std::vector<std::string> required = {};
};

}  // namespace pw::server
