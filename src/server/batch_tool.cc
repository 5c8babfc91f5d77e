// batch_call_tools: several tool calls in sequence within one request.
#include "common/logger.h"
#include "json/write.h"
#include "server/tool_definition.h"
#include "server/tool_name.h"

namespace pw::server {
namespace {

struct ToolCallItem {
  std::string name;
  std::optional<json::Value> arguments;
};

const Arguments<ToolCallItem>& ItemArguments() {
  static const auto* arguments = new Arguments<ToolCallItem>(
      "ToolCallItem",
      {RequiredText("name", &ToolCallItem::name, ""), Object("arguments", &ToolCallItem::arguments, "")});
  return *arguments;
}

struct BatchCallToolsInput {
  std::vector<ToolCallItem> tools;
};

const Arguments<BatchCallToolsInput>& BatchArguments() {
  static const auto* arguments = new Arguments<BatchCallToolsInput>(
      "BatchCallToolsInput", {RecordList("tools", &BatchCallToolsInput::tools,
                                         "Array of {name, arguments} for each tool call.", ItemArguments())});
  return *arguments;
}

struct BatchEntryResult {
  int64_t index = 0;
  bool success = false;
  std::string result_json;  // left out when empty or "null"; kept beside a tool's own failure
  std::string error;        // left out when empty
};

// An entry's outcome: a tool's own report of failure (isError true) counts as
// a failed entry, and its answer is still shown.
void Take(ToolOutcome outcome, BatchEntryResult* r) {
  if (!outcome.ok()) {
    r->error = outcome.message();
    return;
  }
  mcp::ToolResult& result = outcome.value();
  r->success = !result.is_error;
  if (!result.content.empty()) r->result_json = std::move(result.content.front().text);
}

// Each entry runs its tool by name; a call_tool entry sends the inner call
// as given and reports the answer as it came (server/call_tools.cc).
ToolOutcome BatchCallTools(Tools& tools, const ToolRun& run, const BatchCallToolsInput& in) {
  if (in.tools.empty()) return Status::Error("tools is required and must not be empty");
  logger::Log("[MCP] batch_call_tools: running " + std::to_string(in.tools.size()) + " tool(s)");

  const ToolRun entry_run{run.ctx, Route::kBatchEntry, run.session, run.meta};
  std::vector<BatchEntryResult> results;
  for (size_t i = 0; i < in.tools.size(); ++i) {
    // Once the client has cancelled the batch, no further entry starts; the
    // summary answers those that ran.
    if (run.ctx.cancelled()) break;
    const ToolCallItem& item = in.tools[i];
    BatchEntryResult r;
    r.index = static_cast<int64_t>(i);
    const std::string name = CutPrefix(item.name);
    const json::Value args = item.arguments ? *item.arguments : json::Value::EmptyObject();

    if (item.name.empty()) {
      r.error = "name is required";
    } else if (name == "batch_call_tools") {
      r.error = "batch_call_tools cannot be called from batch_call_tools";
    } else if (std::optional<ToolOutcome> outcome = tools.RunByName(entry_run, name, args)) {
      Take(std::move(*outcome), &r);
    } else {
      r.error = "unknown tool: " + item.name;
    }
    results.push_back(std::move(r));
  }

  int64_t successes = 0;
  std::string list = "[";
  for (size_t i = 0; i < results.size(); ++i) {
    const BatchEntryResult& r = results[i];
    if (r.success) ++successes;
    if (i > 0) list.push_back(',');
    json::ObjectWriter w(list);
    w.Number("index", static_cast<double>(r.index)).Bool("success", r.success);
    if (!r.result_json.empty() && r.result_json != "null") w.Raw("result", r.result_json);
    if (!r.error.empty()) w.String("error", r.error);
    w.End();
  }
  list.push_back(']');
  const auto total = static_cast<int64_t>(results.size());
  std::string summary;
  json::ObjectWriter(summary)
      .Number("failureCount", static_cast<double>(total - successes))
      .Raw("results", list)
      .Number("successCount", static_cast<double>(successes))
      .Number("totalCount", static_cast<double>(total))
      .End();
  return mcp::TextResult(std::move(summary));
}

}  // namespace

const ToolDefinition& BatchCallToolsTool() {
  static const auto* tool = new ToolDefinition(
      MakeTool({.name = "batch_call_tools", .description = "Call multiple tools in one request."}, BatchArguments(),
               BatchCallTools, ByName::kRefused));
  return *tool;
}

}  // namespace pw::server
