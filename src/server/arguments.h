// The argument records of the eleven tools, each named after its tool, and
// the two ways they are read. A tools/call of the tool's own decodes the
// client's `arguments` strictly (exact key preferred, else one differing only
// in letter case; unknown members and values of the wrong kind refused). A
// call by name (call_tool, a batch entry) reads them loosely: a member of
// another kind counts as absent, and some values go on to the browser
// application as they came. The records hold what both readings give, so
// that each tool is one function whatever route reached it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace pw::server {

struct NoArguments {};
struct InstallToolInput {
  std::string content;  // empty: missing
  std::optional<json::Value> settings;
};
struct UninstallToolInput {
  std::string name;  // empty: missing
};
struct ListMoreToolsInput {
  // Sent when present. Read strictly, an empty text counts as absent; read by
  // name, any text is passed on.
  std::optional<std::string> query;
  std::optional<std::string> cursor;
};
struct GetToolInfoInput {
  std::string name;  // empty: missing
};
struct CancelToolCallInput {
  std::string task_id;  // empty: missing
};
struct GetCallToolResultInput {
  std::string task_id;  // empty: missing
};
struct CallToolInput {
  std::string name;
  std::optional<json::Value> params;
};
struct ToolCallItem {
  std::string name;
  std::optional<json::Value> arguments;
};
struct BatchCallToolsInput {
  std::vector<ToolCallItem> tools;
};
struct EvalToolScriptInput {
  std::string type;
  std::string content;  // empty: missing
  std::optional<json::Value> params;
};
struct GetPageContextInput {
  std::optional<std::string> url;  // sent when not empty
  // Sent when present. Read strictly they are a non-empty list of texts and
  // an integer; read by name, any value (null included) is passed on.
  std::optional<json::Value> categories;
  std::optional<json::Value> max_depth;
  std::optional<bool> force;
};

// The strict reading of `arguments` (nullptr: the request had none). The
// error text is the decoder's account, to be shown after "unmarshaling: ".
Status Decode(const json::Value* arguments, NoArguments* out);
Status Decode(const json::Value* arguments, InstallToolInput* out);
Status Decode(const json::Value* arguments, UninstallToolInput* out);
Status Decode(const json::Value* arguments, ListMoreToolsInput* out);
Status Decode(const json::Value* arguments, GetToolInfoInput* out);
Status Decode(const json::Value* arguments, CancelToolCallInput* out);
Status Decode(const json::Value* arguments, GetCallToolResultInput* out);
Status Decode(const json::Value* arguments, CallToolInput* out);
Status Decode(const json::Value* arguments, BatchCallToolsInput* out);
Status Decode(const json::Value* arguments, EvalToolScriptInput* out);
Status Decode(const json::Value* arguments, GetPageContextInput* out);

// The loose reading of a call by name; it cannot fail.
void ReadByName(const json::Value& args, NoArguments* out);
void ReadByName(const json::Value& args, InstallToolInput* out);
void ReadByName(const json::Value& args, UninstallToolInput* out);
void ReadByName(const json::Value& args, ListMoreToolsInput* out);
void ReadByName(const json::Value& args, GetToolInfoInput* out);
void ReadByName(const json::Value& args, CancelToolCallInput* out);
void ReadByName(const json::Value& args, GetCallToolResultInput* out);
void ReadByName(const json::Value& args, EvalToolScriptInput* out);
void ReadByName(const json::Value& args, GetPageContextInput* out);

}  // namespace pw::server
