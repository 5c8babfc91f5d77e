// The argument records of the eleven tools, and their decoding from the
// client's `arguments` (exact key preferred, else one differing only in
// letter case; unknown members and values of the wrong kind refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace pw::server {

struct InstallScriptInput {
  std::string Content;
  std::optional<json::Value> Settings;
};
struct UninstallScriptInput {
  std::string Name;
};
struct ListScriptsInput {
  std::string Query;
  std::string Cursor;
};
struct GetScriptInfoInput {
  std::string Name;
};
struct GetTaskResultsInput {
  std::string TaskID;
};
struct RunScriptInput {
  std::string Name;
  std::optional<json::Value> Params;
};
struct ToolCallItem {
  std::string Name;
  std::optional<json::Value> Arguments;
};
struct BatchCallToolsInput {
  std::vector<ToolCallItem> Tools;
};
struct EvalScriptInput {
  std::string Type;
  std::string Content;
  std::optional<json::Value> Params;
};
struct GetPageContextInput {
  std::optional<std::string> URL;
  std::optional<std::vector<std::string>> Categories;
  std::optional<int64_t> MaxDepth;
  std::optional<bool> Force;
};
struct NoArguments {};

// Each decodes `arguments` (nullptr: the request had none) into the record.
// The error text is the decoder's account, to be shown after "unmarshaling: ".
Status Decode(const json::Value* arguments, NoArguments* out);
Status Decode(const json::Value* arguments, InstallScriptInput* out);
Status Decode(const json::Value* arguments, UninstallScriptInput* out);
Status Decode(const json::Value* arguments, ListScriptsInput* out);
Status Decode(const json::Value* arguments, GetScriptInfoInput* out);
Status Decode(const json::Value* arguments, GetTaskResultsInput* out);
Status Decode(const json::Value* arguments, RunScriptInput* out);
Status Decode(const json::Value* arguments, BatchCallToolsInput* out);
Status Decode(const json::Value* arguments, EvalScriptInput* out);
Status Decode(const json::Value* arguments, GetPageContextInput* out);

}  // namespace pw::server
