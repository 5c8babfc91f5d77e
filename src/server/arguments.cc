/*
 * Turns the JSON arguments of a tool call into typed input structs, with the overload picked by
 * the type of the output pointer. Decode is the strict way: it hands a table of expected fields to
 * the JSON decoder, refuses members outside that table and returns a status. ReadByName is the
 * lenient way: it looks up members one by one, reports nothing and treats a text, object or flag
 * of the wrong kind as absent. Both write into a struct the caller supplies, so a field that is
 * not set may keep the value it had before.
 */
#include "server/arguments.h"

#include "json/decode.h"

namespace pw::server {
namespace {

using json::UnknownMembers;

// Absent arguments count as success and leave the output untouched, even for tools that need a
// value; whoever uses the struct has to notice an empty name or content.
Status DecodeFields(const json::Value* arguments, std::string_view record, const std::vector<json::Field>& fields) {
  if (arguments == nullptr) return Status::Ok();
  return json::DecodeRecord(*arguments, record, fields, UnknownMembers::kRefuse);
}

// A required text read by name: missing, null, another kind or an empty text
// all read as empty.
std::string RequiredText(const json::Value& args, std::string_view key) {
  return std::string(args.FindString(key).value_or(""));
}

// The object is copied, so the result stays valid after `args` is gone. A value that is not an
// object gives nullopt, the same as a missing one.
std::optional<json::Value> ObjectOrNone(const json::Value& args, std::string_view key) {
  const json::Value* v = args.FindObject(key);
  return v ? std::optional<json::Value>(*v) : std::nullopt;
}

// Keeps the value whatever its kind, so the kind still has to be checked by whoever uses it.
std::optional<json::Value> AnyOrNone(const json::Value& args, std::string_view key) {
  const json::Value* v = args.Find(key);
  return v ? std::optional<json::Value>(*v) : std::nullopt;
}

}  // namespace

// The record names in the decoder's messages are the ones clients have
// always been shown; they stay as they are.

Status Decode(const json::Value* arguments, NoArguments*) { return DecodeFields(arguments, "NoArguments", {}); }

Status Decode(const json::Value* a, InstallToolInput* out) {
  return DecodeFields(a, "InstallScriptInput",
                      {json::StringField("content", &out->content), json::ObjectField("settings", &out->settings)});
}

Status Decode(const json::Value* a, UninstallToolInput* out) {
  return DecodeFields(a, "UninstallScriptInput", {json::StringField("name", &out->name)});
}

// Both texts go through locals so that an empty one leaves its optional unset: {"query": "",
// "cursor": "a"} sets only the cursor. The copying also runs when decoding failed, so the output
// counts only if the status is ok.
Status Decode(const json::Value* a, ListMoreToolsInput* out) {
  std::string query, cursor;
  Status s = DecodeFields(a, "ListScriptsInput",
                          {json::StringField("query", &query), json::StringField("cursor", &cursor)});
  if (!query.empty()) out->query = std::move(query);
  if (!cursor.empty()) out->cursor = std::move(cursor);
  return s;
}

Status Decode(const json::Value* a, GetToolInfoInput* out) {
  return DecodeFields(a, "GetScriptInfoInput", {json::StringField("name", &out->name)});
}

// Uses the same record name as the overload for GetCallToolResultInput, so the name in a message
// does not tell the two tools apart.
Status Decode(const json::Value* a, CancelToolCallInput* out) {
  return DecodeFields(a, "GetTaskResultsInput", {json::StringField("taskId", &out->task_id)});
}

Status Decode(const json::Value* a, GetCallToolResultInput* out) {
  return DecodeFields(a, "GetTaskResultsInput", {json::StringField("taskId", &out->task_id)});
}

Status Decode(const json::Value* a, CallToolInput* out) {
  return DecodeFields(a, "RunScriptInput",
                      {json::StringField("name", &out->name), json::ObjectField("params", &out->params)});
}

Status Decode(const json::Value* a, BatchCallToolsInput* out) {
  // A custom field, since each array element is a record of its own. `out` is captured as a
  // pointer and is used only while DecodeFields runs.
  json::Field tools{"tools", [out](const json::Value& v, const std::string& where) {
                      if (!v.is_array()) return json::TypeError(v, where, "[]ToolCallItem");
                      std::vector<ToolCallItem> items;
                      for (const json::Value& element : v.as_array()) {
                        ToolCallItem item;
                        Status s = json::DecodeRecord(element, "ToolCallItem",
                                                      {json::StringField("name", &item.name),
                                                       json::ObjectField("arguments", &item.arguments)},
                                                      UnknownMembers::kRefuse);
                        // The first bad element ends the decoding. With three elements and a fault
                        // in the second, its status is returned, the third is not looked at and
                        // out->tools keeps its earlier content, because the list is moved there
                        // only after the loop.
                        if (!s.ok()) return s;
                        items.push_back(std::move(item));
                      }
                      out->tools = std::move(items);
                      return Status::Ok();
                    }};
  return DecodeFields(a, "BatchCallToolsInput", {tools});
}

Status Decode(const json::Value* a, EvalToolScriptInput* out) {
  return DecodeFields(a, "EvalScriptInput",
                      {json::StringField("type", &out->type), json::StringField("content", &out->content),
                       json::ObjectField("params", &out->params)});
}

// The categories and the depth are checked as a string list and an integer, then wrapped again as
// JSON values, the form in which ReadByName stores them unchecked.
Status Decode(const json::Value* a, GetPageContextInput* out) {
  std::optional<std::vector<std::string>> categories;
  std::optional<int64_t> max_depth;
  Status s = DecodeFields(a, "GetPageContextInput",
                          {json::OptionalStringField("url", &out->url),
                           json::StringListField("categories", &categories),
                           json::OptionalIntField("maxDepth", &max_depth),
                           json::OptionalBoolField("force", &out->force)});
  // An empty list counts as not given, whereas the depth is tested only for presence:
  // {"categories": [], "maxDepth": 0} leaves the categories unset and stores a depth of 0.
  if (categories && !categories->empty()) {
    json::Array list;
    for (std::string& c : *categories) list.emplace_back(std::move(c));
    out->categories = json::Value(std::move(list));
  }
  if (max_depth) out->max_depth = json::Value(*max_depth);
  return s;
}

void ReadByName(const json::Value&, NoArguments*) {}

void ReadByName(const json::Value& args, InstallToolInput* out) {
  out->content = RequiredText(args, "content");
  out->settings = ObjectOrNone(args, "settings");
}

void ReadByName(const json::Value& args, UninstallToolInput* out) { out->name = RequiredText(args, "name"); }

// Unlike in Decode, there is no separate test for an empty text here; whatever text the lookup
// yields is stored.
void ReadByName(const json::Value& args, ListMoreToolsInput* out) {
  if (const auto query = args.FindString("query")) out->query = std::string(*query);
  if (const auto cursor = args.FindString("cursor")) out->cursor = std::string(*cursor);
}

void ReadByName(const json::Value& args, GetToolInfoInput* out) { out->name = RequiredText(args, "name"); }

void ReadByName(const json::Value& args, CancelToolCallInput* out) { out->task_id = RequiredText(args, "taskId"); }

void ReadByName(const json::Value& args, GetCallToolResultInput* out) {
  out->task_id = RequiredText(args, "taskId");
}

// A missing type and an empty one look the same afterwards, and params of another kind than object
// are dropped without an error.
void ReadByName(const json::Value& args, EvalToolScriptInput* out) {
  out->type = std::string(args.FindString("type").value_or(""));
  out->content = RequiredText(args, "content");
  out->params = ObjectOrNone(args, "params");
}

void ReadByName(const json::Value& args, GetPageContextInput* out) {
  if (const auto url = args.FindString("url")) out->url = std::string(*url);
  out->categories = AnyOrNone(args, "categories");
  out->max_depth = AnyOrNone(args, "maxDepth");
  // Only a real boolean is taken: "force": "true" is a text and leaves the field as it was.
  if (const json::Value* force = args.Find("force"); force && force->is_bool()) out->force = force->as_bool();
}

}  // namespace pw::server
