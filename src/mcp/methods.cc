#include "mcp/methods.h"

#include <optional>

#include "json/decode.h"
#include "json/write.h"
#include "mcp/cursor.h"

namespace pw::mcp {
namespace {

constexpr int kCodeMethodNotFound = -32601;
// Sent only for a cursor that does not decode; params that fail to decode and unknown tools or
// prompts are reported with code 0.
constexpr int kCodeInvalidParams = -32602;
constexpr int kCodeResourceNotFound = -32002;
constexpr char kInvalidParams[] = "JSON RPC invalid params";

// Gives the text as a JSON string, quotes included. Placed in an error message it is escaped a
// second time by ErrorMessage, so on the wire a method foo appears as \"foo\" and the client reads
// it back in plain quotes.
std::string Quote(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

// A response up to its result, which the caller appends, then '}'.
std::string ResultHead(const json::Value& id) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  json::AppendValue(out, id);
  out.append(",\"result\":");
  return out;
}

// The result is copied in unchecked, so it must already be valid JSON.
std::string ResultMessage(const json::Value& id, std::string_view result_json) {
  std::string out = ResultHead(id);
  out.append(result_json);
  out.push_back('}');
  return out;
}

std::string ErrorMessage(const json::Value& id, int code, std::string_view message, std::string_view data_json = {}) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  json::AppendValue(out, id);
  out.append(",\"error\":{\"code\":");
  out.append(std::to_string(code));
  out.append(",\"message\":");
  json::AppendString(out, message);
  if (!data_json.empty()) {
    out.append(",\"data\":");
    out.append(data_json);
  }
  out.append("}}");
  return out;
}

std::string MethodNotFound(const json::Value& id, const std::string& method) {
  return ErrorMessage(id, kCodeMethodNotFound, "JSON RPC method not found: " + Quote(method));
}

// Decodes a request's params; the failure text names the method.
Status DecodeParams(const std::string& method, const json::Value& params, const std::vector<json::Field>& fields) {
  Status s = json::DecodeRecord(params, "params", fields, json::UnknownMembers::kIgnore);
  if (!s.ok()) return s.Wrap("handleRequest " + Quote(method) + ": ");
  return s;
}

// One page of tools/list: the tools after `after` (all when absent), in
// byte order of their names, at most kPageSize of them.
std::string ToolsPage(const ToolTable::ToolList& tools, const std::optional<std::string>& after) {
  // With 1000 tools left the loop ends by itself and no cursor is sent; with 1001 the last one
  // only sets `more`, and the cursor names the 1000th, the last tool written.
  static constexpr size_t kPageSize = 1000;
  std::string result = "{\"tools\":[";
  size_t count = 0;
  std::string last;
  bool more = false;
  for (const auto& tool : tools) {
    // The comparison needs the list sorted by name. Since it looks for greater names and not for
    // the cursor's own entry, paging goes on correctly even if that tool is no longer listed.
    if (after && tool->name <= *after) continue;
    if (count == kPageSize) {
      more = true;
      break;
    }
    // The comma must come before the writer is made, because its constructor appends the opening
    // brace at once.
    if (count++ > 0) result.push_back(',');
    json::ObjectWriter(result)
        .String("description", tool->description)
        .Raw("inputSchema", tool->input_schema)
        .String("name", tool->name)
        .End();
    last = tool->name;
  }
  result.push_back(']');
  if (more) {
    result.append(",\"nextCursor\":");
    json::AppendString(result, EncodeCursor(last));
  }
  result.push_back('}');
  return result;
}

}  // namespace

Methods::Methods(std::shared_ptr<const ToolTable> tools, Identity identity, std::shared_ptr<Session> session)
    : tools_(std::move(tools)), identity_(std::move(identity)), session_(std::move(session)) {}

std::string Methods::Answer(const Request& r) {
  if (r.ctx.cancelled()) return ErrorMessage(r.id, 0, Context::CancelledText());
  if (!initialized_ && r.method != "initialize" && r.method != "ping") {
    return ErrorMessage(r.id, 0, "method " + Quote(r.method) + " is invalid during session initialization");
  }
  if (r.method == "initialize") return Initialize(r);
  if (r.method == "ping") return ResultMessage(r.id, "{}");
  if (r.method == "tools/list") return ListTools(r);
  if (r.method == "tools/call") return CallTool(r);
  if (r.method == "prompts/list") return ResultMessage(r.id, "{\"prompts\":[]}");
  if (r.method == "resources/list") return ResultMessage(r.id, "{\"resources\":[]}");
  if (r.method == "resources/templates/list") return ResultMessage(r.id, "{\"resourceTemplates\":[]}");
  if (r.method == "prompts/get") {
    std::string name;
    std::optional<json::Value> arguments;
    Status s = DecodeParams(r.method, r.params,
                            {json::StringField("name", &name), json::AnyField("arguments", &arguments)});
    if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
    return ErrorMessage(r.id, 0, std::string(kInvalidParams) + ": unknown prompt " + Quote(name));
  }
  if (r.method == "resources/read") {
    std::string uri;
    Status s = DecodeParams(r.method, r.params, {json::StringField("uri", &uri)});
    if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
    std::string data;
    json::ObjectWriter(data).String("uri", uri).End();
    return ErrorMessage(r.id, kCodeResourceNotFound, "Resource not found", data);
  }
  if (r.method == "logging/setLevel") {
    std::string level;
    Status s = DecodeParams(r.method, r.params, {json::StringField("level", &level)});
    if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
    // Nothing is ever logged to the client, so the level is not kept.
    return ResultMessage(r.id, "{}");
  }
  return MethodNotFound(r.id, r.method);
}

std::string Methods::Initialize(const Request& r) {
  std::string version;
  std::optional<json::Value> capabilities, client_info;
  Status s = DecodeParams(
      r.method, r.params,
      {json::StringField("protocolVersion", &version), json::ObjectField("capabilities", &capabilities),
       json::ObjectField("clientInfo", &client_info)});
  if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
  initialized_ = true;
  if (version != "2024-11-05" && version != "2025-03-26") version = "2025-03-26";

  std::string result;
  json::ObjectWriter w(result);
  w.Raw("capabilities",
        "{\"completions\":{},\"logging\":{},\"prompts\":{\"listChanged\":true},"
        "\"resources\":{\"listChanged\":true},\"tools\":{\"listChanged\":true}}");
  w.String("instructions", identity_.instructions);
  w.String("protocolVersion", version);
  std::string info;
  json::ObjectWriter(info).String("name", identity_.name).String("version", identity_.version).End();
  w.Raw("serverInfo", info);
  w.End();
  return ResultMessage(r.id, result);
}

std::string Methods::ListTools(const Request& r) {
  std::string cursor;
  Status s = DecodeParams(r.method, r.params, {json::StringField("cursor", &cursor)});
  if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
  if (cursor.empty()) {
    // The page is dereferenced within the same expression that copies it into the response, so
    // even a temporary owner lives long enough.
    return ResultMessage(r.id, *tools_->FirstPage([](const auto& tools) { return ToolsPage(tools, std::nullopt); }));
  }
  std::optional<std::string> after = DecodeCursor(cursor);
  // A cursor that decodes to an empty name passes this test and lists from the start, as every
  // nonempty name is greater.
  if (!after) return ErrorMessage(r.id, kCodeInvalidParams, kInvalidParams);
  return ResultMessage(r.id, ToolsPage(tools_->SortedTools(), after));
}

std::string Methods::CallTool(const Request& r) {
  std::string name;
  std::optional<json::Value> arguments, meta;
  Status s = DecodeParams(
      r.method, r.params,
      {json::StringField("name", &name), json::AnyField("arguments", &arguments), json::ObjectField("_meta", &meta)});
  if (!s.ok()) return ErrorMessage(r.id, 0, s.message());
  std::shared_ptr<const Tool> tool = tools_->Find(name);
  if (!tool) return ErrorMessage(r.id, 0, std::string(kInvalidParams) + ": unknown tool " + Quote(name));

  ToolCall call{r.ctx, session_, name, arguments ? &*arguments : nullptr, meta ? &*meta : nullptr};
  Result<ToolResult> result = tool->handler(call);
  if (!result.ok()) return ErrorMessage(r.id, 0, result.message());
  // Written once, in place: the result may carry a screenshot.
  std::string message = ResultHead(r.id);
  AppendToolResult(message, result.value());
  message.push_back('}');
  return message;
}

}  // namespace pw::mcp
