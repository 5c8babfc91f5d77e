// Writing JSON-RPC requests and decoding responses.
#include "bridge/jsonrpc.h"

#include "json/decode.h"
#include "json/write.h"

namespace pw::bridge {

// Builds the text piece by piece, the method name going through AppendString for quoting. Id 7,
// method "ping" and null params give {"jsonrpc":"2.0","id":7,"method":"ping"}.
Result<std::string> MarshalRequest(const JsonRpcRequest& request) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(request.id) + ",\"method\":";
  json::AppendString(out, request.method);
  if (!request.params.is_null()) {
    out.append(",\"params\":");
    // On failure the half-written text in `out` is dropped with the return, so Call sends nothing.
    if (!json::AppendValue(out, request.params)) {
      return Status::Error("json: unsupported value: a number that JSON cannot hold");
    }
  }
  out.push_back('}');
  return out;
}

Status DecodeResponse(json::Value& message, JsonRpcResponse* response) {
  std::optional<json::Value> id;
  const json::Value* result = nullptr;
  const std::vector<json::Field> fields = {
      json::StringField("jsonrpc", &response->jsonrpc),
      json::AnyField("id", &id),
      {"result",
       [&result](const json::Value& v, const std::string&) {
         result = &v;
         return Status::Ok();
       }},
      {"error",
       [response](const json::Value& v, const std::string& where) {
         if (!v.is_object()) return json::TypeError(v, where, "JSONRPCError");
         JsonRpcError error;
         std::optional<int64_t> code;
         Status s = json::DecodeRecord(
             v, "JSONRPCError",
             {json::OptionalIntField("code", &code), json::StringField("message", &error.message),
              json::AnyField("data", &error.data)},
             json::UnknownMembers::kIgnore);
         if (!s.ok()) return s;
         error.code = code.value_or(0);
         response->error = std::move(error);
         return Status::Ok();
       }},
  };
  if (Status s = json::DecodeRecord(message, "JSONRPCResponse", fields, json::UnknownMembers::kIgnore); !s.ok()) {
    return s;
  }
  if (id) response->id = std::move(*id);
  // `result` points into `message`, which the caller handed over.
  if (result != nullptr) response->result = std::move(*const_cast<json::Value*>(result));
  return Status::Ok();
}

}  // namespace pw::bridge
