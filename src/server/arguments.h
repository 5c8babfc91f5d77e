// A tool's arguments, each declared once with its key, and the ways they are
// read. The declaration gives the property that tools/list announces, the
// strict reading of a tools/call of the tool's own (exact key preferred, else
// one differing only in letter case; unknown members and values of the wrong
// kind refused), the loose reading of a call by name (call_tool, a batch
// entry: a member of another kind counts as absent, and some values go on to
// the browser application as they came), and how the value is passed on to
// the browser application. The record holds what both readings give, so that
// each tool is one function whatever route reached it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/decode.h"
#include "json/value.h"
#include "server/schema.h"

namespace pw::server {

template <typename Record>
struct Argument {
  schema::Property property;  // its name is the argument's key
  bool required = false;
  // Reads a non-null member strictly into the record.
  std::function<Status(const json::Value& v, const std::string& where, Record* out)> strict;
  // Reads the argument from a call by name's arguments; empty for a kind that
  // only tools/call's of their own take.
  std::function<void(const json::Value& args, Record* out)> loose;
  // Adds the argument, when it is to be sent, to the browser application's params.
  std::function<void(const Record& in, json::Value* params)> forward;
};

template <typename Record>
class Arguments {
 public:
  // `record` names the record in the decoder's messages: the names clients
  // have always been shown.
  Arguments(std::string record, std::vector<Argument<Record>> arguments)
      : record_(std::move(record)), arguments_(std::move(arguments)) {}

  // The strict reading of `arguments` (nullptr: the request had none). The
  // error text is the decoder's account, to be shown after "unmarshaling: ".
  Status Decode(const json::Value* arguments, Record* out) const {
    if (arguments == nullptr) return Status::Ok();
    std::vector<json::Field> fields;
    fields.reserve(arguments_.size());
    for (const Argument<Record>& a : arguments_) {
      fields.push_back({a.property.name,
                        [&a, out](const json::Value& v, const std::string& where) { return a.strict(v, where, out); }});
    }
    return json::DecodeRecord(*arguments, record_, fields, json::UnknownMembers::kRefuse);
  }

  // The loose reading of a call by name; it cannot fail.
  void ReadByName(const json::Value& args, Record* out) const {
    for (const Argument<Record>& a : arguments_) {
      if (a.loose) a.loose(args, out);
    }
  }

  // Every argument the record holds, under its key, as the browser
  // application is sent it.
  void Forward(const Record& in, json::Value* params) const {
    for (const Argument<Record>& a : arguments_) a.forward(in, params);
  }

  std::vector<schema::Property> Properties() const {
    std::vector<schema::Property> properties;
    for (const Argument<Record>& a : arguments_) properties.push_back(a.property);
    return properties;
  }

  // The keys of the required arguments, in declared order.
  std::vector<std::string> Required() const {
    std::vector<std::string> required;
    for (const Argument<Record>& a : arguments_) {
      if (a.required) required.push_back(a.property.name);
    }
    return required;
  }

  const std::string& record() const { return record_; }

 private:
  std::string record_;
  std::vector<Argument<Record>> arguments_;
};

// The kinds of argument the tools take. A loose reading that finds the
// member missing or of another kind leaves the record as it was.

template <typename Record, typename Value>
std::function<void(const Record&, json::Value*)> ForwardIfPresent(std::string key,
                                                                  std::optional<Value> Record::*member) {
  return [key = std::move(key), member](const Record& in, json::Value* params) {
    if (in.*member) params->Set(key, *(in.*member));
  };
}

template <typename Record>
std::function<void(const json::Value&, Record*)> AnyByName(std::string key,
                                                           std::optional<json::Value> Record::*member) {
  return [key = std::move(key), member](const json::Value& args, Record* out) {
    if (const json::Value* v = args.Find(key)) out->*member = *v;
  };
}

// A text the tool needs. Read by name, missing, null, another kind or an
// empty text all read as empty. Always sent.
template <typename Record>
Argument<Record> RequiredText(const std::string& key, std::string Record::*member, std::string description) {
  return {schema::String(key, std::move(description)), true,
          [member](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_string()) return json::TypeError(v, where, "string");
            out->*member = v.as_string();
            return Status::Ok();
          },
          [key, member](const json::Value& args, Record* out) {
            out->*member = std::string(args.FindString(key).value_or(""));
          },
          [key, member](const Record& in, json::Value* params) { params->Set(key, in.*member); }};
}

// A text sent when present. Read strictly, an empty text counts as absent;
// read by name, any text is passed on.
template <typename Record>
Argument<Record> OptionalText(std::string key, std::optional<std::string> Record::*member, std::string description) {
  return {schema::String(key, std::move(description)), false,
          [member](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_string()) return json::TypeError(v, where, "string");
            const std::string_view text = v.as_string();
            out->*member = text.empty() ? std::nullopt : std::optional<std::string>(text);
            return Status::Ok();
          },
          [key, member](const json::Value& args, Record* out) {
            if (const auto text = args.FindString(key)) out->*member = std::string(*text);
          },
          ForwardIfPresent<Record>(key, member)};
}

// A text announced as nullable; sent when not empty.
template <typename Record>
Argument<Record> NullableText(const std::string& key, std::optional<std::string> Record::*member,
                              std::string description) {
  return {schema::Nullable(key, "string", std::move(description)), false,
          [member](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_string()) return json::TypeError(v, where, "string");
            out->*member = std::string(v.as_string());
            return Status::Ok();
          },
          [key, member](const json::Value& args, Record* out) {
            if (const auto text = args.FindString(key)) out->*member = std::string(*text);
          },
          [key, member](const Record& in, json::Value* params) {
            if (in.*member && !(in.*member)->empty()) params->Set(key, *(in.*member));
          }};
}

// A JSON object with any members; sent when present.
template <typename Record>
Argument<Record> Object(std::string key, std::optional<json::Value> Record::*member, std::string description) {
  return {schema::AnyObject(key, std::move(description)), false,
          [member](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_object()) return json::TypeError(v, where, "object");
            out->*member = v;
            return Status::Ok();
          },
          [key, member](const json::Value& args, Record* out) {
            if (const json::Value* v = args.FindObject(key)) out->*member = *v;
          },
          ForwardIfPresent<Record>(key, member)};
}

// The values below are sent when present. Read strictly they are what their
// kind says; read by name, any value (null included) is passed on.

// A list of texts; read strictly, an empty list counts as absent.
template <typename Record>
Argument<Record> TextList(std::string key, std::optional<json::Value> Record::*member, std::string description) {
  return {schema::Array(key, std::move(description), "{\"type\":\"string\"}"), false,
          [key, member](const json::Value& v, const std::string& where, Record* out) {
            std::optional<std::vector<std::string>> texts;
            Status s = json::StringListField(key, &texts).assign(v, where);
            if (!s.ok()) return s;
            json::Array list;
            for (std::string& text : *texts) list.emplace_back(std::move(text));
            out->*member = list.empty() ? std::nullopt : std::optional<json::Value>(json::Value(std::move(list)));
            return Status::Ok();
          },
          AnyByName<Record>(key, member), ForwardIfPresent<Record>(key, member)};
}

// An integer, announced as nullable.
template <typename Record>
Argument<Record> NullableInteger(std::string key, std::optional<json::Value> Record::*member, std::string description) {
  return {schema::Nullable(key, "integer", std::move(description)), false,
          [key, member](const json::Value& v, const std::string& where, Record* out) {
            std::optional<int64_t> number;
            Status s = json::OptionalIntField(key, &number).assign(v, where);
            if (!s.ok()) return s;
            out->*member = json::Value(*number);
            return Status::Ok();
          },
          AnyByName<Record>(key, member), ForwardIfPresent<Record>(key, member)};
}

// A boolean, announced as nullable; read by name, only a boolean counts.
template <typename Record>
Argument<Record> NullableBool(std::string key, std::optional<bool> Record::*member, std::string description) {
  return {schema::Nullable(key, "boolean", std::move(description)), false,
          [member](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_bool()) return json::TypeError(v, where, "bool");
            out->*member = v.as_bool();
            return Status::Ok();
          },
          [key, member](const json::Value& args, Record* out) {
            if (const json::Value* v = args.Find(key); v && v->is_bool()) out->*member = v->as_bool();
          },
          ForwardIfPresent<Record>(key, member)};
}

// A list of records, each read strictly by its own arguments. Only a tool
// that is not run by name takes one, so it has no loose reading; it is not
// sent as it is.
template <typename Record, typename Item>
Argument<Record> RecordList(const std::string& key, std::vector<Item> Record::*member, const std::string& description,
                            const Arguments<Item>& items) {
  return {schema::Array(key, description, schema::Object(items.Properties(), items.Required())), true,
          [member, &items](const json::Value& v, const std::string& where, Record* out) {
            if (!v.is_array()) return json::TypeError(v, where, "[]" + items.record());
            std::vector<Item> list;
            for (const json::Value& element : v.as_array()) {
              Item item;
              Status s = items.Decode(&element, &item);
              if (!s.ok()) return s;
              list.push_back(std::move(item));
            }
            out->*member = std::move(list);
            return Status::Ok();
          },
          nullptr, [](const Record&, json::Value*) {}};
}

}  // namespace pw::server
