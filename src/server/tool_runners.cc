// The tools as they run, one entry each: the glue between a route and the
// tool's one function (server/tools.h).
#include "server/tool_errors.h"
#include "server/tools.h"

namespace pw::server {
namespace {

// Only the specialisation below has a body, so a function of another signature fails to compile.
template <auto Run>
struct Bind;
// Matching on the member pointer's type yields Input, so the argument record to decode follows
// from the tool's function alone.
template <typename Input, ToolOutcome (Tools::*Run)(const ToolRun&, const Input&)>
struct Bind<Run> {
  // Arguments the record refuses end the call with a protocol error before
  // the tool runs.
  static Result<mcp::ToolResult> OwnCall(Tools& tools, const mcp::ToolCall& call) {
    Input in;
    Status s = Decode(call.arguments, &in);
    if (!s.ok()) return s.Wrap("unmarshaling: ");
    ToolOutcome out = (tools.*Run)(ToolRun{call.ctx, Route::kToolsCall, call.session, call.meta}, in);
    // A failure of the tool becomes a successful Result that holds an error result, unlike a
    // decoding failure, which stays a failed Status.
    if (!out.ok()) return ToolError(out.message());
    return out;
  }
  static ToolOutcome ByName(Tools& tools, const ToolRun& run, const json::Value& args) {
    Input in;
    // No status is taken from the reading, so the tool runs with whatever the record holds
    // afterwards.
    ReadByName(args, &in);
    return (tools.*Run)(run, in);
  }
};

template <auto Run>
constexpr ToolRunner Runner(std::string_view name) {
  return {name, Bind<Run>::OwnCall, Bind<Run>::ByName};
}
// Leaves by_name null, which makes RunByName answer nullopt for the tool.
template <auto Run>
constexpr ToolRunner OwnCallOnly(std::string_view name) {
  return {name, Bind<Run>::OwnCall, nullptr};
}

}  // namespace

const std::vector<ToolRunner>& ToolRunners() {
  using T = Tools;
  // Built once, on the first call, and never freed, so the pointers FindToolRunner hands out stay
  // valid until the process ends.
  static const auto* runners = new std::vector<ToolRunner>{
      Runner<&T::GetToolScriptSyntax>("get_tool_script_syntax"),
      Runner<&T::InstallTool>("install_tool"),
      Runner<&T::UninstallTool>("uninstall_tool"),
      Runner<&T::ListMoreTools>("list_more_tools"),
      Runner<&T::GetToolInfo>("get_tool_info"),
      Runner<&T::CancelToolCall>("cancel_tool_call"),
      OwnCallOnly<&T::CallTool>("call_tool"),
      Runner<&T::GetCallToolResult>("get_call_tool_result"),
      OwnCallOnly<&T::BatchCallTools>("batch_call_tools"),
      Runner<&T::EvalToolScript>("eval_tool_script"),
      Runner<&T::GetPageContext>("get_page_context"),
  };
  return *runners;
}

// Compares the whole name: one that still carries a prefix, such as srv:get_tool_info, gives
// nullptr.
const ToolRunner* FindToolRunner(std::string_view name) {
  for (const ToolRunner& runner : ToolRunners()) {
    if (runner.name == name) return &runner;
  }
  return nullptr;
}

std::optional<ToolOutcome> Tools::RunByName(const ToolRun& run, std::string_view name, const json::Value& args) {
  const ToolRunner* runner = FindToolRunner(name);
  // The caller cannot tell the two misses apart: an unknown name has no runner, while call_tool
  // has one without by_name.
  if (runner == nullptr || runner->by_name == nullptr) return std::nullopt;
  return runner->by_name(*this, run, args);
}

}  // namespace pw::server
