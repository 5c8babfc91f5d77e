#include "server/records.h"

#include "json/decode.h"
#include "json/write.h"

namespace pw::server {
namespace {

bool IsEmptyObject(const std::optional<json::Value>& v) {
  return !v || (v->is_object() && v->as_object().empty());
}

std::vector<json::Field> ScriptResponseFields(ScriptResponse* out) {
  return {json::StringField("name", &out->Name),           json::StringField("description", &out->Description),
          json::StringField("type", &out->Type),           json::StringField("status", &out->Status),
          json::StringField("version", &out->Version),     json::ObjectField("inputSchema", &out->InputSchema),
          json::StringField("createdAt", &out->CreatedAt), json::StringField("lastRunAt", &out->LastRunAt)};
}

}  // namespace

std::string ToJson(const ScriptResponse& r) {
  std::string out;
  json::ObjectWriter w(out);
  w.String("name", r.Name).String("description", r.Description).String("type", r.Type).String("status", r.Status);
  if (!r.Version.empty()) w.String("version", r.Version);
  if (!IsEmptyObject(r.InputSchema)) w.Value("inputSchema", *r.InputSchema);
  if (!r.CreatedAt.empty()) w.String("createdAt", r.CreatedAt);
  if (!r.LastRunAt.empty()) w.String("lastRunAt", r.LastRunAt);
  w.End();
  return out;
}

std::string ToJson(const InstallScriptResponse& r) {
  std::string out;
  json::ObjectWriter w(out);
  w.Bool("success", r.Success).String("message", r.Message).String("scriptName", r.ScriptName).String("status", r.Status);
  if (!IsEmptyObject(r.InputSchema)) w.Value("inputSchema", *r.InputSchema);
  if (r.Dependencies && !r.Dependencies->empty()) {
    json::Array deps;
    for (const std::string& d : *r.Dependencies) deps.emplace_back(d);
    w.Value("dependencies", json::Value(std::move(deps)));
  }
  w.End();
  return out;
}

std::string ToJson(const SuccessOutput& r) {
  std::string out;
  json::ObjectWriter(out).Bool("success", r.Success).String("message", r.Message).End();
  return out;
}

Status DecodeScriptResponse(const json::Value& v, ScriptResponse* out) {
  return json::DecodeRecord(v, "ScriptResponse", ScriptResponseFields(out), json::UnknownMembers::kIgnore);
}

Status DecodeInstallScriptResponse(const json::Value& v, InstallScriptResponse* out) {
  return json::DecodeRecord(v, "InstallScriptResponse",
                            {json::BoolField("success", &out->Success), json::StringField("message", &out->Message),
                             json::StringField("scriptName", &out->ScriptName), json::StringField("status", &out->Status),
                             json::ObjectField("inputSchema", &out->InputSchema),
                             json::StringListField("dependencies", &out->Dependencies)},
                            json::UnknownMembers::kIgnore);
}

Status DecodeListScriptsAnswer(const json::Value& v, ListScriptsAnswer* out) {
  json::Field scripts{"scripts", [out](const json::Value& list, const std::string& where) {
                        if (!list.is_array()) return json::TypeError(list, where, "[]ScriptResponse");
                        std::vector<ScriptResponse> items;
                        for (const json::Value& element : list.as_array()) {
                          ScriptResponse item;
                          Status s = DecodeScriptResponse(element, &item);
                          if (!s.ok()) return s;
                          items.push_back(std::move(item));
                        }
                        out->Scripts = std::move(items);
                        return Status::Ok();
                      }};
  return json::DecodeRecord(v, "ListScriptsAnswer", {scripts, json::StringField("nextCursor", &out->NextCursor)},
                            json::UnknownMembers::kIgnore);
}

}  // namespace pw::server
