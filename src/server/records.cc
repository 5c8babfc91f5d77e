#include "server/records.h"

#include "json/decode.h"
#include "json/write.h"

namespace pw::server {
namespace {

bool IsEmptyObject(const std::optional<json::Value>& v) { return !v || (v->is_object() && v->as_object().empty()); }

std::vector<json::Field> ScriptResponseFields(ScriptResponse* out) {
  return {json::StringField("name", &out->name),
          json::StringField("description", &out->description),
          json::StringField("type", &out->type),
          json::StringField("status", &out->status),
          json::StringField("version", &out->version),
          json::ObjectField("inputSchema", &out->input_schema),
          json::StringField("createdAt", &out->created_at),
          json::StringField("lastRunAt", &out->last_run_at)};
}

}  // namespace

std::string ToJson(const ScriptResponse& r) {
  std::string out;
  json::ObjectWriter w(out);
  // These four are written even when empty, so a reader of the text finds them in each record.
  w.String("name", r.name).String("description", r.description).String("type", r.type).String("status", r.status);
  if (!r.version.empty()) w.String("version", r.version);
  if (!IsEmptyObject(r.input_schema)) w.Value("inputSchema", *r.input_schema);
  if (!r.created_at.empty()) w.String("createdAt", r.created_at);
  if (!r.last_run_at.empty()) w.String("lastRunAt", r.last_run_at);
  w.End();
  return out;
}

std::string ToJson(const InstallScriptResponse& r) {
  std::string out;
  json::ObjectWriter w(out);
  w.Bool("success", r.success)
      .String("message", r.message)
      .String("scriptName", r.script_name)
      .String("status", r.status);
  if (!IsEmptyObject(r.input_schema)) w.Value("inputSchema", *r.input_schema);
  if (r.dependencies && !r.dependencies->empty()) {
    json::Array deps;
    for (const std::string& d : *r.dependencies) deps.emplace_back(d);
    w.Value("dependencies", json::Value(std::move(deps)));
  }
  w.End();
  return out;
}

std::string ToJson(const SuccessOutput& r) {
  std::string out;
  json::ObjectWriter(out).Bool("success", r.success).String("message", r.message).End();
  return out;
}

Status DecodeScriptResponse(const json::Value& v, ScriptResponse* out) {
  return json::DecodeRecord(v, "ScriptResponse", ScriptResponseFields(out), json::UnknownMembers::kIgnore);
}

Status DecodeInstallScriptResponse(const json::Value& v, InstallScriptResponse* out) {
  return json::DecodeRecord(
      v, "InstallScriptResponse",
      {json::BoolField("success", &out->success), json::StringField("message", &out->message),
       json::StringField("scriptName", &out->script_name), json::StringField("status", &out->status),
       json::ObjectField("inputSchema", &out->input_schema), json::StringListField("dependencies", &out->dependencies)},
      json::UnknownMembers::kIgnore);
}

// The elements are collected in a local list and handed over only when the last one has passed. If
// the second of three is refused, the third is not looked at, the whole answer fails and
// out->scripts keeps what it held.
Status DecodeListScriptsAnswer(const json::Value& v, ListScriptsAnswer* out) {
  json::Field scripts{"scripts", [out](const json::Value& list, const std::string& where) {
                        if (!list.is_array()) return json::TypeError(list, where, "[]ScriptResponse");
                        std::vector<ScriptResponse> items;
                        for (const json::Value& element : list.as_array()) {
                          // A new item for each element, so that a member missing from one cannot
                          // carry over from the one before.
                          ScriptResponse item;
                          Status s = DecodeScriptResponse(element, &item);
                          if (!s.ok()) return s;
                          items.push_back(std::move(item));
                        }
                        out->scripts = std::move(items);
                        return Status::Ok();
                      }};
  return json::DecodeRecord(v, "ListScriptsAnswer", {scripts, json::StringField("nextCursor", &out->next_cursor)},
                            json::UnknownMembers::kIgnore);
}

}  // namespace pw::server
