// batch_call_tools: several tool calls in sequence within one request.
#include "common/logger.h"
#include "json/write.h"
#include "server/catalogue.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_name.h"
#include "server/tool_errors.h"

namespace pw::server {
namespace {

struct BatchCallToolResult {
  int64_t Index = 0;
  bool Success = false;
  std::string ResultJson;  // left out when empty or "null"; kept beside a tool's own failure
  std::string Error;       // left out when empty
};

}  // namespace

mcp::ToolResult StdioMCPServer::handleBatchCallTools(const mcp::ToolCall& call, const BatchCallToolsInput& in) {
  if (in.Tools.empty()) return toolError("tools is required and must not be empty");
  logger::Log("[MCP] batch_call_tools: running " + std::to_string(in.Tools.size()) + " tool(s)");

  std::vector<BatchCallToolResult> results;
  for (size_t i = 0; i < in.Tools.size(); ++i) {
    const ToolCallItem& item = in.Tools[i];
    BatchCallToolResult r;
    r.Index = static_cast<int64_t>(i);
    auto fail = [&](std::string message) { r.Error = std::move(message); };
    const std::string name = CutPrefix(item.Name);
    const json::Value args = item.Arguments ? *item.Arguments : json::Value::EmptyObject();

    if (item.Name.empty()) {
      fail("name is required");
    } else if (name == "batch_call_tools") {
      fail("batch_call_tools cannot be called from batch_call_tools");
    } else if (name == "call_tool") {
      const std::optional<std::string_view> inner = args.FindString("name");
      if (!inner || inner->empty()) {
        fail("name is required");
      } else {
        Result<json::Value> answer = sendCallTool(call.ctx, defaultProfileID, *inner, args.FindObject("params"));
        if (answer.ok()) {
          // A tool that reports its own failure (isError true) counts as a
          // failed entry; its answer is still shown.
          r.Success = !scriptOutputIsError(&answer.value());
          r.ResultJson = json::Marshal(answer.value());
        } else {
          fail(answer.message());
        }
      }
    } else if (const ToolDefinition* tool = findBuiltinTool(name); tool == nullptr || tool->dispatch == nullptr) {
      fail("unknown tool: " + item.Name);
    } else {
      BuiltinOutcome outcome = callBuiltinTool(call.ctx, *tool, args);
      if (outcome.failure) {
        fail(*outcome.failure);
      } else {
        r.Success = !outcome.is_error;
        r.ResultJson = std::move(outcome.result_json);
      }
    }
    results.push_back(std::move(r));
  }

  int64_t successes = 0;
  std::string list = "[";
  for (size_t i = 0; i < results.size(); ++i) {
    const BatchCallToolResult& r = results[i];
    if (r.Success) ++successes;
    if (i > 0) list.push_back(',');
    json::ObjectWriter w(list);
    w.Number("index", static_cast<double>(r.Index)).Bool("success", r.Success);
    if (!r.ResultJson.empty() && r.ResultJson != "null") w.Raw("result", r.ResultJson);
    if (!r.Error.empty()) w.String("error", r.Error);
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

}  // namespace pw::server
