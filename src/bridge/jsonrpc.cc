#include "bridge/jsonrpc.h"

#include "json/decode.h"
#include "json/write.h"

namespace pw::bridge {

Result<std::string> MarshalRequest(const JSONRPCRequest& request) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(request.ID) + ",\"method\":";
  json::AppendString(out, request.Method);
  if (!request.Params.is_null()) {
    out.append(",\"params\":");
    if (!json::AppendValue(out, request.Params)) {
      return Status::Error("json: unsupported value: a number that JSON cannot hold");
    }
  }
  out.push_back('}');
  return out;
}

Status DecodeResponse(json::Value& message, JSONRPCResponse* response) {
  std::optional<json::Value> id;
  const json::Value* result = nullptr;
  const std::vector<json::Field> fields = {
      json::StringField("jsonrpc", &response->JSONRPC),
      json::AnyField("id", &id),
      {"result", [&result](const json::Value& v, const std::string&) {
         result = &v;
         return Status::Ok();
       }},
      {"error", [response](const json::Value& v, const std::string& where) {
         if (!v.is_object()) return json::TypeError(v, where, "JSONRPCError");
         JSONRPCError error;
         std::optional<int64_t> code;
         Status s = json::DecodeRecord(v, "JSONRPCError",
                                       {json::OptionalIntField("code", &code),
                                        json::StringField("message", &error.Message),
                                        json::AnyField("data", &error.Data)},
                                       json::UnknownMembers::kIgnore);
         if (!s.ok()) return s;
         error.Code = code.value_or(0);
         response->Error = std::move(error);
         return Status::Ok();
       }},
  };
  if (Status s = json::DecodeRecord(message, "JSONRPCResponse", fields, json::UnknownMembers::kIgnore);
      !s.ok()) {
    return s;
  }
  if (id) response->ID = std::move(*id);
  // `result` points into `message`, which the caller handed over.
  if (result != nullptr) response->Result = std::move(*const_cast<json::Value*>(result));
  return Status::Ok();
}

}  // namespace pw::bridge
