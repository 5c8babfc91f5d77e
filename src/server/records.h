// Records the handlers exchange with the browser application and write as
// JSON text for the client: members in declared order, with their
// omit-when-empty rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace pw::server {

// One tool's details.
struct ScriptResponse {
  std::string name;
  std::string description;
  std::string type;
  std::string status;
  std::string version;                      // left out when empty
  std::optional<json::Value> input_schema;  // left out when absent or empty
  std::string created_at;                   // left out when empty
  std::string last_run_at;                  // left out when empty
};

// The browser application's answer to install_tool, returned to the client.
struct InstallScriptResponse {
  bool success = false;
  std::string message;
  std::string script_name;
  std::string status;
  std::optional<json::Value> input_schema;               // left out when absent or empty
  std::optional<std::vector<std::string>> dependencies;  // left out when absent or empty
};

struct ListScriptsAnswer {
  std::vector<ScriptResponse> scripts;
  std::string next_cursor;
};

struct SuccessOutput {
  bool success = false;
  std::string message;
};

std::string ToJson(const ScriptResponse& r);
std::string ToJson(const InstallScriptResponse& r);
std::string ToJson(const SuccessOutput& r);

// Decoders of answers: members matched by key (exact, else ignoring letter
// case), unknown members dropped, a wrong kind refused.
Status DecodeScriptResponse(const json::Value& v, ScriptResponse* out);
Status DecodeInstallScriptResponse(const json::Value& v, InstallScriptResponse* out);
Status DecodeListScriptsAnswer(const json::Value& v, ListScriptsAnswer* out);

}  // namespace pw::server
