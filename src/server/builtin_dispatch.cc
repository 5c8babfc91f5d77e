/*
 * Wraps what a request to the browser application gave back, or a ready JSON text, in one outcome
 * record, and has helpers for building and checking loose JSON arguments.
 */
#include "server/builtin_dispatch.h"

#include "json/write.h"
#include "server/stdio_mcp_server.h"

namespace pw::server {

BuiltinOutcome BuiltinOutcome::Failure(std::string message) {
  BuiltinOutcome out;
  out.failure = std::move(message);
  return out;
}

BuiltinOutcome BuiltinOutcome::Answer(std::string result_json) {
  BuiltinOutcome out;
  // The text must be put in the content first, since the next line moves the string away.
  out.content.push_back(mcp::ContentItem::Text(result_json));
  out.result_json = std::move(result_json);
  return out;
}

json::Value ToolOfProfileParams(const std::string& profile, std::string_view name) {
  json::Value params = json::Value::EmptyObject();
  params.Set("name", name);
  params.Set("profileId", profile);
  return params;
}

std::optional<std::string_view> RequiredTextArg(const json::Value& args, const char* key) {
  const std::optional<std::string_view> s = args.FindString(key);
  // The view refers to text held elsewhere, so args must outlive the result.
  return s && !s->empty() ? s : std::nullopt;
}

BuiltinOutcome StdioMCPServer::forward(const Context& ctx, const char* method, std::chrono::milliseconds limit,
                                       const json::Value& params) {
  Result<json::Value> answer = udsClient->Call(ctx, limit, method, params);
  if (!answer.ok()) return BuiltinOutcome::Failure(answer.message());
  // Marshal reads the value before the next line moves it out.
  BuiltinOutcome out = BuiltinOutcome::Answer(json::Marshal(answer.value()));
  out.answer = std::move(answer).value();
  return out;
}

}  // namespace pw::server
