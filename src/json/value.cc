// The JSON value: its storage of texts and numbers, copying, comparison and member lookup.
#include "json/value.h"

#include <algorithm>

namespace pw::json {

// Builds, copies, frees, compares and searches 16-byte values whose last byte, the tag, says how
// to read the rest: as a scalar, a short text, or a pointer to owned heap storage. Constructors
// write the payload and then a matching tag, Release frees by that tag, and copying, comparison
// and lookup recurse or branch on it.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

// The tag of an inline key is its length, which stays below kHeap (16), so view() can't mistake it
// for a heap key.
void Str::Init(std::string_view s) {
  if (s.size() < kTag) {
    std::copy(s.begin(), s.end(), bytes_);  // an empty text may have no data pointer
    bytes_[kTag] = static_cast<char>(s.size());
    return;
  }
  auto* heap = new std::string(s);
  std::memcpy(bytes_, &heap, sizeof heap);
  bytes_[kTag] = kHeap;
}

Str::Str(std::string&& s) {
  if (s.size() < kTag) {
    Init(s);
    return;
  }
  auto* heap = new std::string(std::move(s));
  std::memcpy(bytes_, &heap, sizeof heap);
  bytes_[kTag] = kHeap;
}

// Overwrites the bytes without freeing what they held, so a value that owns storage must be
// released first. A 5-byte text gets tag 16 + 5 = 21.
void Value::InitString(std::string_view s) {
  if (s.size() <= kShortMax) {
    std::copy(s.begin(), s.end(), bytes_);  // an empty text may have no data pointer
    tag_() = static_cast<unsigned char>(kShortTag + s.size());
    return;
  }
  auto* heap = new std::string(s);
  std::memcpy(bytes_, &heap, sizeof heap);
  tag_() = kLongTag;
}

Value::Value(std::string s) {
  if (s.size() <= kShortMax) {
    InitString(s);
    return;
  }
  auto* heap = new std::string(std::move(s));
  std::memcpy(bytes_, &heap, sizeof heap);
  tag_() = kLongTag;
}

// Goes to the heap even when short, such as "1e999", because number_text() and as_number() read
// through the pointer. The text must not be empty: as_number() looks at its first character for
// the sign.
Value Value::NumberBeyondDouble(std::string_view text) {
  Value v;
  auto* heap = new std::string(text);
  std::memcpy(v.bytes_, &heap, sizeof heap);
  v.tag_() = kWideNumberTag;
  return v;
}

Value::Value(const Value& other) {
  switch (other.tag_()) {
    case kLongTag: InitString(other.as_string()); return;
    case kWideNumberTag: {
      auto* heap = new std::string(other.number_text());
      std::memcpy(bytes_, &heap, sizeof heap);
      tag_() = kWideNumberTag;
      return;
    }
    case kArrayTag:
      tag_() = kArrayTag;
      new (bytes_) Array(other.as_array());
      return;
    case kObjectTag:
      tag_() = kObjectTag;
      new (bytes_) Object(other.as_object());
      return;
    // Scalars and short texts own nothing, so their bytes are the whole value.
    default: std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  }
}

void Value::Release() {
  switch (tag_()) {
    case kLongTag:
    case kWideNumberTag: delete Long(); break;
    case kArrayTag: as_array().~Array(); break;
    case kObjectTag: as_object().~Object(); break;
    default: break;
  }
  // With the tag back at null, a later Release, such as the destructor's, frees nothing twice.
  tag_() = kNullTag;
}

// Call only on a string: as_string() takes the length from the tag.
std::string Value::TakeString() {
  std::string out;
  if (tag_() == kLongTag) {
    out = std::move(*Long());
  } else {
    out = std::string(as_string());
  }
  Release();
  InitString(std::string_view());
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull: return true;
    case Kind::kBool: return a.as_bool() == b.as_bool();
    case Kind::kNumber:
      if (a.is_number_beyond_double() || b.is_number_beyond_double()) {
        // Compared as written, so 1e400 and 10e399 differ, and neither equals an ordinary
        // infinity.
        return a.is_number_beyond_double() && b.is_number_beyond_double() && a.number_text() == b.number_text();
      }
      return a.as_number() == b.as_number();
    case Kind::kString: return a.as_string() == b.as_string();
    case Kind::kArray: return a.as_array() == b.as_array();
    // Member order and duplicates count here.
    case Kind::kObject: return a.as_object() == b.as_object();
  }
  return false;
}

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->Find(key)); }

// Only the last match is judged: for {"a":"x","a":1} the result is absent.
std::optional<std::string_view> Value::FindString(std::string_view key) const {
  const Value* v = Find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

const Value* Value::FindObject(std::string_view key) const {
  const Value* v = Find(key);
  return v && v->is_object() ? v : nullptr;
}

void Value::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  // Appending may move the block, so pointers from earlier Find calls no longer hold.
  as_object().emplace_back(Str(std::move(key)), std::move(value));
}

}  // namespace pw::json
