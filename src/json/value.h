// Generic JSON values. Numbers are carried as doubles. Objects keep their
// members in arrival order, duplicates included, so that record decoding can
// apply "last one wins" in input order; lookups take the last match and the
// writer emits each key once (its last value) in ascending byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pw::json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// Name of a kind as the decoder's messages print it ("string", "number", ...).
const char* KindName(Kind kind);

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : data_(b) {}  // NOLINT
  Value(double d) : data_(d) {}  // NOLINT
  Value(int i) : data_(static_cast<double>(i)) {}  // NOLINT
  Value(int64_t i) : data_(static_cast<double>(i)) {}  // NOLINT
  Value(std::string s) : data_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT
  Value(Array a) : data_(std::move(a)) {}  // NOLINT
  Value(Object o) : data_(std::move(o)) {}  // NOLINT

  static Value EmptyObject() { return Value(Object{}); }
  static Value EmptyArray() { return Value(Array{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  bool as_bool() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Object member lookup; the last member of that exact key wins. nullptr when
  // this is not an object or has no such member.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  // Convenience typed lookups: nullptr when absent or of another kind.
  const std::string* FindString(std::string_view key) const;
  const Value* FindObject(std::string_view key) const;

  // Sets a member of an object (replacing the last one of that key, or
  // appending). This value must be an object.
  void Set(std::string key, Value value);

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> data_;
};

}  // namespace pw::json
