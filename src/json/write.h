// The JSON writer of everything the server emits: compact, generic object
// members in ascending byte order of their keys (one per key, the last value),
// '<' '>' '&' U+2028 U+2029 escaped, invalid UTF-8 as U+FFFD, numbers in
// shortest round-trip form (3 not 3.0, 1e+21, 0.000001, 1e-7).
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace pw::json {

void AppendString(std::string& out, std::string_view s);
// False (and nothing appended) for NaN and infinities, which JSON cannot hold.
bool AppendNumber(std::string& out, double d);
// False when the value holds a number JSON cannot hold; `out` is then partial.
bool AppendValue(std::string& out, const Value& v);

// The whole value as JSON text; empty when it cannot be written.
std::string Marshal(const Value& v);

// Writes a record: members in the order the caller adds them. Omit-when-empty
// rules are the caller's, expressed by not adding the member.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter& String(std::string_view key, std::string_view value);
  ObjectWriter& Bool(std::string_view key, bool value);
  ObjectWriter& Number(std::string_view key, double value);
  ObjectWriter& Value(std::string_view key, const json::Value& value);
  // `value` must need no escaping (base64, for instance): it is copied as is,
  // which matters for payloads of tens of megabytes.
  ObjectWriter& PlainString(std::string_view key, std::string_view value);
  // `json_text` must already be valid JSON.
  ObjectWriter& Raw(std::string_view key, std::string_view json_text);
  void End() { out_.push_back('}'); }

 private:
  void Key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

}  // namespace pw::json
