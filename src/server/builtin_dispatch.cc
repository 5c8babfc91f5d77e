// callBuiltinTool: runs one of the server's own tools from a bare name and a
// JSON arguments object, as call_tool and batch_call_tools need. It reads its
// arguments loosely and passes the browser application's answers on as they
// come.
#include "json/write.h"
#include "server/builtin_tools.h"
#include "server/script_output.h"
#include "server/stdio_mcp_server.h"
#include "server/tool_name.h"
#include "server/syntax_doc.h"

namespace pw::server {
namespace {

// A text argument; absent when missing, null or of another kind.
std::optional<std::string_view> TextArg(const json::Value& args, const char* key) { return args.FindString(key); }

// A required text argument: an empty text counts as absent.
std::optional<std::string_view> RequiredTextArg(const json::Value& args, const char* key) {
  const std::optional<std::string_view> s = args.FindString(key);
  return s && !s->empty() ? s : std::nullopt;
}

BuiltinOutcome Failure(std::string message) {
  BuiltinOutcome out;
  out.recognised = true;
  out.failure = std::move(message);
  return out;
}

// A result value given as JSON text, shown to the client as that text.
BuiltinOutcome Answer(std::string result_json) {
  BuiltinOutcome out;
  out.recognised = true;
  out.content.push_back(mcp::ContentItem::Text(result_json));
  out.result_json = std::move(result_json);
  return out;
}

}  // namespace

BuiltinOutcome StdioMCPServer::callBuiltinTool(const Context& ctx, const std::string& full_name,
                                               const json::Value& args) {
  const std::string name = CutPrefix(full_name);

  auto call = [&](const char* method, std::chrono::milliseconds limit, const json::Value& params) -> BuiltinOutcome {
    Result<json::Value> answer = udsClient->Call(ctx, limit, method, params);
    if (!answer.ok()) return Failure(answer.message());
    BuiltinOutcome out = Answer(json::Marshal(answer.value()));
    out.answer = std::move(answer).value();
    return out;
  };
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", defaultProfileID);

  if (name == "get_tool_script_syntax") {
    Result<std::string> doc = loadToolSyntaxDoc();
    if (!doc.ok()) return Failure(doc.message());
    BuiltinOutcome out;
    out.recognised = true;
    json::ObjectWriter(out.result_json).String("syntax", doc.value()).End();
    out.content.push_back(mcp::ContentItem::Text(std::move(doc).value()));
    return out;
  }
  if (name == "install_tool") {
    const std::optional<std::string_view> content = RequiredTextArg(args, "content");
    if (!content) return Failure("content is required");
    params.Set("content", *content);
    if (const json::Value* settings = args.FindObject("settings")) params.Set("settings", *settings);
    BuiltinOutcome out = call("install_tool", bridge::kDefaultCallLimit, params);
    if (!out.failure) notifyToolsListChanged();
    return out;
  }
  if (name == "uninstall_tool") {
    const std::optional<std::string_view> tool = RequiredTextArg(args, "name");
    if (!tool) return Failure("name is required");
    params.Set("name", *tool);
    BuiltinOutcome out = call("uninstall_tool", bridge::kDefaultCallLimit, params);
    if (!out.failure) notifyToolsListChanged();
    return out;
  }
  if (name == "list_more_tools") {
    if (const std::optional<std::string_view> query = TextArg(args, "query")) params.Set("query", *query);
    if (const std::optional<std::string_view> cursor = TextArg(args, "cursor")) params.Set("cursor", *cursor);
    return call("list_more_tools", bridge::kDefaultCallLimit, params);
  }
  if (name == "get_tool_info") {
    const std::optional<std::string_view> tool = RequiredTextArg(args, "name");
    if (!tool) return Failure("name is required");
    ScriptResponse info;
    if (getBuiltinToolInfo(std::string(*tool), &info)) return Answer(ToJson(info));
    params.Set("name", *tool);
    return call("get_tool_info", bridge::kDefaultCallLimit, params);
  }
  if (name == "cancel_tool_call" || name == "get_call_tool_result") {
    const std::optional<std::string_view> task = RequiredTextArg(args, "taskId");
    if (!task) return Failure("taskId is required");
    json::Value task_params = json::Value::EmptyObject();
    task_params.Set("taskId", *task);
    if (name == "cancel_tool_call") return call("cancel_tool_call", bridge::kDefaultCallLimit, task_params);
    BuiltinOutcome out = call("get_call_tool_result", bridge::kDefaultCallLimit, task_params);
    out.is_error = scriptOutputIsError(out.answer.Find("output"));
    return out;
  }
  if (name == "eval_tool_script") {
    const std::optional<std::string_view> type = TextArg(args, "type");
    if (!type || (*type != "javascript" && *type != "puppeteer")) {
      return Failure("type must be \"javascript\" or \"puppeteer\"");
    }
    const std::optional<std::string_view> content = RequiredTextArg(args, "content");
    if (!content) return Failure("content is required");
    params.Set("type", *type);
    params.Set("content", *content);
    if (const json::Value* script_params = args.FindObject("params")) params.Set("params", *script_params);
    BuiltinOutcome out = call("eval_tool_script", bridge::kLongCallLimit, params);
    out.is_error = scriptOutputIsError(&out.answer);
    if (!out.failure && out.answer.is_object()) {
      std::vector<mcp::ContentItem> items;
      if (takeScriptOutputAsMcpContent(&out.answer, &items)) out.content = std::move(items);
    }
    return out;
  }
  if (name == "get_page_context") {
    const std::optional<std::string_view> url = TextArg(args, "url");
    if (url && !url->empty()) params.Set("url", *url);
    if (const json::Value* categories = args.Find("categories")) params.Set("categories", *categories);
    if (const json::Value* depth = args.Find("maxDepth")) params.Set("maxDepth", *depth);
    const json::Value* force = args.Find("force");
    if (force && force->is_bool()) params.Set("force", *force);
    return call("get_page_context", bridge::kDefaultCallLimit, params);
  }
  return BuiltinOutcome{};
}

}  // namespace pw::server
