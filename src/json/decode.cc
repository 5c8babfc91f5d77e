// Decoding JSON objects into records, field by field.
#include "json/decode.h"

#include <cmath>

namespace pw::json {
namespace {

// Fills a record's variables from a JSON object through a table of fields, each pairing a key with
// a closure that checks the value's kind and writes through a captured pointer. DecodeRecord walks
// the members in order, finds the field for each and calls its closure with the path used in
// messages. Neither keys nor target variables are owned, so both must outlive the fields. An error
// undoes nothing already written, so a record may be partly filled when decoding fails.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded; bytes of multi-byte characters must be equal as they stand.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result points into `fields`, so it holds only while that vector is unchanged.
const Field* MatchField(const std::vector<Field>& fields, std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  // A separate second pass lets an exact match late in the list beat a folded one before it: with
  // fields "ID" and "id", key "id" finds the second, while "Id" finds the first listed.
  for (const Field& f : fields) {
    if (EqualFold(f.key, key)) return &f;
  }
  return nullptr;
}

}  // namespace

Status TypeError(const Value& v, const std::string& where, std::string_view want) {
  return Status::Error("json: cannot unmarshal " + std::string(KindName(v.kind())) + " into field " + where +
                       " of type " + std::string(want));
}

Status DecodeRecord(const Value& v, std::string_view record, const std::vector<Field>& fields, UnknownMembers unknown) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_object()) {
    return Status::Error("json: cannot unmarshal " + std::string(KindName(v.kind())) + " into record " +
                         std::string(record));
  }
  // Like a streaming decoder, every member is applied and the first problem is
  // the one reported.
  Status first;
  for (const Member& m : v.as_object()) {
    const Field* field = MatchField(fields, m.first);
    if (field == nullptr) {
      if (unknown == UnknownMembers::kRefuse && first.ok()) {
        std::string quoted;
        quoted.push_back('"');
        for (char c : m.first) {
          if (c == '"' || c == '\\') quoted.push_back('\\');
          quoted.push_back(c);
        }
        quoted.push_back('"');
        first = Status::Error("json: unknown field " + quoted);
      }
      continue;
    }
    // A later null does not erase an earlier value: {"a":"x","a":null} leaves "x".
    if (m.second.is_null()) continue;
    // The path uses the field's own key, so a member "NAME" matched to "name" is reported as
    // "Record.name".
    Status s = field->assign(m.second, std::string(record) + "." + std::string(field->key));
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}

Field StringField(std::string_view key, std::string* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_string()) return TypeError(v, where, "string");
                 *out = v.as_string();
                 return Status::Ok();
               }};
}

Field OptionalStringField(std::string_view key, std::optional<std::string>* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_string()) return TypeError(v, where, "string");
                 *out = v.as_string();
                 return Status::Ok();
               }};
}

Field BoolField(std::string_view key, bool* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_bool()) return TypeError(v, where, "bool");
                 *out = v.as_bool();
                 return Status::Ok();
               }};
}

// The optional lets a caller tell an absent member from an explicit false.
Field OptionalBoolField(std::string_view key, std::optional<bool>* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_bool()) return TypeError(v, where, "bool");
                 *out = v.as_bool();
                 return Status::Ok();
               }};
}

Field OptionalIntField(std::string_view key, std::optional<int64_t>* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_number()) return TypeError(v, where, "int");
                 const double d = v.as_number();
                 // Checked before the cast, because converting an out-of-range double to int64_t
                 // is undefined. The lower bound, -2^63, fits and is accepted; 2^63 is one past
                 // the largest int64_t, so it is refused. 3.0 passes as 3, while 3.5 differs from
                 // its truncation.
                 if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
                   return Status::Error("json: cannot unmarshal number into field " + where + " of type int");
                 }
                 *out = static_cast<int64_t>(d);
                 return Status::Ok();
               }};
}

Field ObjectField(std::string_view key, std::optional<Value>* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_object()) return TypeError(v, where, "object");
                 *out = v;
                 return Status::Ok();
               }};
}

Field AnyField(std::string_view key, std::optional<Value>* out) {
  return Field{key, [out](const Value& v, const std::string&) {
                 *out = v;
                 return Status::Ok();
               }};
}

Field StringListField(std::string_view key, std::optional<std::vector<std::string>>* out) {
  return Field{key, [out](const Value& v, const std::string& where) {
                 if (!v.is_array()) return TypeError(v, where, "[]string");
                 // Items are gathered aside and moved out only after the whole list passes, so a
                 // wrong element leaves the target as it was.
                 std::vector<std::string> items;
                 for (const Value& item : v.as_array()) {
                   // A null element becomes an empty text, as decoders of lists do.
                   if (item.is_null()) {
                     items.emplace_back();
                     continue;
                   }
                   // The message names the list's field, not the element's index.
                   if (!item.is_string()) return TypeError(item, where, "string");
                   items.emplace_back(item.as_string());
                 }
                 *out = std::move(items);
                 return Status::Ok();
               }};
}

}  // namespace pw::json
