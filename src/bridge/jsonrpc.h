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
struct JSONRPCRequest {
  int64_t ID;
  std::string_view Method;
  const json::Value& Params;  // null: left out
};

struct JSONRPCError {
  int64_t Code = 0;
  std::string Message;
  std::optional<json::Value> Data;
};

struct JSONRPCResponse {
  std::string JSONRPC;
  json::Value ID;                     // null when absent
  std::optional<json::Value> Result;  // absent or null: none
  std::optional<JSONRPCError> Error;  // null counts as absent
};

Result<std::string> MarshalRequest(const JSONRPCRequest& request);

// Decodes a parsed message; a member of the wrong kind (a numeric message, a
// code with a fraction) fails the whole response. The result is moved out of
// `message`, not copied: it may hold a screenshot of tens of megabytes.
Status DecodeResponse(json::Value& message, JSONRPCResponse* response);

}  // namespace pw::bridge
