// Decoding JSON objects into records. A record is described by its fields;
// members match fields by key, an exact match preferred over one that differs
// only in letter case. Members are applied in arrival order, so for repeated
// keys the last one wins. JSON null leaves a field as it was (absent).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace pw::json {

struct Field {
  std::string_view key;
  // Called with a non-null value; returns an error for a value of the wrong
  // kind. `where` names the field for the message ("Record.key").
  std::function<Status(const Value& v, const std::string& where)> assign;
};

enum class UnknownMembers { kRefuse, kIgnore };

// `record` names the record in messages. A value that is neither an object nor
// null is refused; null decodes to an untouched record.
Status DecodeRecord(const Value& v, std::string_view record, const std::vector<Field>& fields, UnknownMembers unknown);

// Field assigners for the value types records use.
Field StringField(std::string_view key, std::string* out);
Field OptionalStringField(std::string_view key, std::optional<std::string>* out);
Field BoolField(std::string_view key, bool* out);
Field OptionalBoolField(std::string_view key, std::optional<bool>* out);
// An integer: a number with a fraction, or outside the 64-bit range, is refused.
Field OptionalIntField(std::string_view key, std::optional<int64_t>* out);
// A JSON object (any members); absent stays std::nullopt.
Field ObjectField(std::string_view key, std::optional<Value>* out);
// Any JSON value, kept as it came; absent or null stays std::nullopt.
Field AnyField(std::string_view key, std::optional<Value>* out);
Field StringListField(std::string_view key, std::optional<std::vector<std::string>>* out);

// The decoder's message for a value of the wrong kind.
Status TypeError(const Value& v, const std::string& where, std::string_view want);

}  // namespace pw::json
