// One of the server's tools, whole: what the client is told of it (from which
// the tools/list entry and the get_tool_info answer are both made), its
// arguments, and how it runs by each route. Each tool's file makes its
// definition with MakeTool; server/catalogue.cc lists them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "mcp/tool_table.h"
#include "server/arguments.h"
#include "server/schema.h"
#include "server/tool_errors.h"
#include "server/tools.h"

namespace pw::server {

struct ToolDefinition {
  std::string_view name;
  // As tools/list announces it, unless `announce` builds it at registration.
  std::string_view description;
  // get_tool_info's text, shorter for some tools; empty: `description`.
  std::string_view short_description = {};
  std::string (*announce)(const std::string& profile) = nullptr;

  // The rest is made by MakeTool from the tool's arguments and function.
  std::vector<schema::Property> properties = {};
  std::vector<std::string> required = {};
  // A tools/call of its own: the arguments decoded strictly (a decoding
  // failure is a protocol error, a failure of the tool an error result).
  std::function<Result<mcp::ToolResult>(Tools& tools, const mcp::ToolCall& call)> own_call = {};
  // By name (call_tool, a batch entry): the arguments read loosely. Empty for
  // a tool that cannot be run by name.
  std::function<ToolOutcome(Tools& tools, const ToolRun& run, const json::Value& args)> by_name = {};
  // The strict reading alone, its record left unused.
  std::function<Status(const json::Value* arguments)> decode = {};
};

template <typename Input>
using ToolFunction = ToolOutcome (*)(Tools& tools, const ToolRun& run, const Input& in);

enum class ByName { kRuns, kRefused };

// `text` holds the name and descriptions; `arguments` must outlive the
// definition.
template <typename Input>
ToolDefinition MakeTool(ToolDefinition text, const Arguments<Input>& arguments, ToolFunction<Input> run,
                        ByName by_name = ByName::kRuns) {
  ToolDefinition tool = std::move(text);
  tool.properties = arguments.Properties();
  tool.required = arguments.Required();
  // Arguments the record refuses end the call with a protocol error before
  // the tool runs.
  tool.own_call = [&arguments, run](Tools& tools, const mcp::ToolCall& call) -> Result<mcp::ToolResult> {
    Input in;
    Status s = arguments.Decode(call.arguments, &in);
    if (!s.ok()) return s.Wrap("unmarshaling: ");
    ToolOutcome out = run(tools, ToolRun{call.ctx, Route::kToolsCall, call.session, call.meta}, in);
    if (!out.ok()) return ToolError(out.message());
    return out;
  };
  if (by_name == ByName::kRuns) {
    tool.by_name = [&arguments, run](Tools& tools, const ToolRun& run_by_name, const json::Value& args) {
      Input in;
      arguments.ReadByName(args, &in);
      return run(tools, run_by_name, in);
    };
  }
  tool.decode = [&arguments](const json::Value* args) {
    Input in;
    return arguments.Decode(args, &in);
  };
  return tool;
}

}  // namespace pw::server
