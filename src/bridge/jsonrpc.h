// The JSON-RPC 2.0 envelopes exchanged with the browser application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace pw::bridge {

// Written with its members in this order: jsonrpc, id, method, params.
struct JsonRpcRequest {
  int64_t id;
  std::string_view method;
  const json::Value& params;  // null: left out
};

struct JsonRpcError {
  int64_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  json::Value id;                     // null when absent
  std::optional<json::Value> result;  // absent or null: none
  std::optional<JsonRpcError> error;  // null counts as absent
};

Result<std::string> MarshalRequest(const JsonRpcRequest& request);

// Decodes a parsed message; a member of the wrong kind (a numeric message, a
// code with a fraction) fails the whole response. The result is moved out of
// `message`, not copied: it may hold a screenshot of tens of megabytes.
Status DecodeResponse(json::Value& message, JsonRpcResponse* response);

}  // namespace pw::bridge
