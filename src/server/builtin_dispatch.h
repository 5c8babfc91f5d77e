// The built-in dispatch: what the server's tools share when call_tool or a
// batch entry runs them by name with loose JSON arguments (each tool's own
// part is its row's `dispatch`, beside its handler).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "mcp/content.h"

namespace pw::server {

// What a tool run by name gives back: call_tool shows the content, a batch
// entry the result value; a failure is shown by each caller its own way.
struct BuiltinOutcome {
  std::vector<mcp::ContentItem> content;  // what call_tool returns
  std::string result_json;                // what batch_call_tools reports; "null" or empty for none
  json::Value answer;                     // the browser application's answer, when one was asked
  std::optional<std::string> failure;
  bool is_error = false;  // the script's output said it failed (isError true)

  static BuiltinOutcome Failure(std::string message);
  // A result value given as JSON text, shown to the client as that text.
  static BuiltinOutcome Answer(std::string result_json);
};

// A required text argument: missing, null, another kind or an empty text
// counts as absent.
std::optional<std::string_view> RequiredTextArg(const json::Value& args, const char* key);

// The params of a request about one tool of a profile (get_tool_info,
// uninstall_tool): name, then profileId.
json::Value ToolOfProfileParams(const std::string& profile, std::string_view name);

}  // namespace pw::server
