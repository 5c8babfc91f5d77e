#include "server/arguments.h"

#include "json/decode.h"

namespace pw::server {
namespace {

using json::UnknownMembers;

Status DecodeFields(const json::Value* arguments, std::string_view record, const std::vector<json::Field>& fields) {
  if (arguments == nullptr) return Status::Ok();
  return json::DecodeRecord(*arguments, record, fields, UnknownMembers::kRefuse);
}

}  // namespace

Status Decode(const json::Value* arguments, NoArguments*) { return DecodeFields(arguments, "NoArguments", {}); }

Status Decode(const json::Value* a, InstallScriptInput* out) {
  return DecodeFields(a, "InstallScriptInput",
                      {json::StringField("content", &out->Content), json::ObjectField("settings", &out->Settings)});
}

Status Decode(const json::Value* a, UninstallScriptInput* out) {
  return DecodeFields(a, "UninstallScriptInput", {json::StringField("name", &out->Name)});
}

Status Decode(const json::Value* a, ListScriptsInput* out) {
  return DecodeFields(a, "ListScriptsInput",
                      {json::StringField("query", &out->Query), json::StringField("cursor", &out->Cursor)});
}

Status Decode(const json::Value* a, GetScriptInfoInput* out) {
  return DecodeFields(a, "GetScriptInfoInput", {json::StringField("name", &out->Name)});
}

Status Decode(const json::Value* a, GetTaskResultsInput* out) {
  return DecodeFields(a, "GetTaskResultsInput", {json::StringField("taskId", &out->TaskID)});
}

Status Decode(const json::Value* a, RunScriptInput* out) {
  return DecodeFields(a, "RunScriptInput",
                      {json::StringField("name", &out->Name), json::ObjectField("params", &out->Params)});
}

Status Decode(const json::Value* a, BatchCallToolsInput* out) {
  json::Field tools{"tools", [out](const json::Value& v, const std::string& where) {
                      if (!v.is_array()) return json::TypeError(v, where, "[]ToolCallItem");
                      std::vector<ToolCallItem> items;
                      for (const json::Value& element : v.as_array()) {
                        ToolCallItem item;
                        Status s = json::DecodeRecord(element, "ToolCallItem",
                                                      {json::StringField("name", &item.Name),
                                                       json::ObjectField("arguments", &item.Arguments)},
                                                      UnknownMembers::kRefuse);
                        if (!s.ok()) return s;
                        items.push_back(std::move(item));
                      }
                      out->Tools = std::move(items);
                      return Status::Ok();
                    }};
  return DecodeFields(a, "BatchCallToolsInput", {tools});
}

Status Decode(const json::Value* a, EvalScriptInput* out) {
  return DecodeFields(a, "EvalScriptInput",
                      {json::StringField("type", &out->Type), json::StringField("content", &out->Content),
                       json::ObjectField("params", &out->Params)});
}

Status Decode(const json::Value* a, GetPageContextInput* out) {
  return DecodeFields(a, "GetPageContextInput",
                      {json::OptionalStringField("url", &out->URL), json::StringListField("categories", &out->Categories),
                       json::OptionalIntField("maxDepth", &out->MaxDepth), json::OptionalBoolField("force", &out->Force)});
}

}  // namespace pw::server
