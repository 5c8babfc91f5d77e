// Generic JSON values. Numbers are carried as doubles; a number beyond the
// range of a double keeps the text it was written as, so that a value passed
// on reaches its reader unchanged, and counts as an infinity where a double
// is asked of it. Objects keep their
// members in arrival order, duplicates included, so that record decoding can
// apply "last one wins" in input order; lookups take the last match and the
// writer emits each key once (its last value) in ascending byte order.
//
// Answers of the browser application can be hundreds of megabytes of small
// values, so a value is 16 bytes: a text of up to 14 bytes (a key, 15) is
// held inside it, and an array or object is one pointer to a block that
// holds its size, its room and its elements. Elements move by their bytes
// (none of them points into itself), so a block grows with realloc: in place
// for the large ones, which the C library maps, and with little spare room.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pw::json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// Name of a kind as the decoder's messages print it ("string", "number", ...).
const char* KindName(Kind kind);

// A sequence of elements that may be moved by their bytes.
template <typename T>
class Seq {
 public:
  Seq() = default;
  Seq(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  Seq(const Seq& other) {
    reserve(other.size());
    for (const T& item : other) push_back(item);
  }
  Seq(Seq&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Seq& operator=(const Seq& other) {
    if (this != &other) *this = Seq(other);
    return *this;
  }
  Seq& operator=(Seq&& other) noexcept {
    if (this != &other) {
      Release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~Seq() { Release(); }

  std::size_t size() const { return block_ ? block_->size : 0; }
  std::size_t capacity() const { return block_ ? block_->capacity : 0; }
  bool empty() const { return size() == 0; }
  T* data() { return block_ ? Items() : nullptr; }
  const T* data() const { return block_ ? Items() : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
  std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }
  T& operator[](std::size_t i) { return Items()[i]; }
  const T& operator[](std::size_t i) const { return Items()[i]; }
  T& back() { return Items()[size() - 1]; }
  const T& back() const { return Items()[size() - 1]; }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    T item(std::forward<Args>(args)...);  // the arguments may live in this sequence
    if (size() == capacity()) Resize(Grown(capacity()));
    T* slot = Items() + block_->size;
    new (slot) T(std::move(item));
    ++block_->size;
    return *slot;
  }
  void reserve(std::size_t n) {
    if (n > capacity()) Resize(n);
  }
  // Gives back all spare room.
  void trim() {
    if (capacity() > size()) Resize(size());
  }

  friend bool operator==(const Seq& a, const Seq& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };

  // Doubling while small; past a few thousand elements an eighth more each
  // time, which realloc makes cheap (pages are moved, not copied).
  static std::size_t Grown(std::size_t capacity) {
    return capacity < 4096 ? (capacity < 2 ? 2 : capacity * 2) : capacity + capacity / 8;
  }
  T* Items() const {
    static_assert(sizeof(Block) % alignof(T) == 0);
    return reinterpret_cast<T*>(block_ + 1);
  }
  void Resize(std::size_t capacity) {
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    if (capacity == 0) {
      Release();
      return;
    }
    const std::size_t count = size();
    void* grown = std::realloc(block_, sizeof(Block) + capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    block_ = static_cast<Block*>(grown);
    block_->size = static_cast<std::uint32_t>(count);
    block_->capacity = static_cast<std::uint32_t>(capacity);
  }
  void Release() {
    if (block_ == nullptr) return;
    for (T& item : *this) item.~T();
    std::free(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

// A key: up to 15 bytes inside, longer ones in a string of their own.
class Str {
 public:
  Str() { bytes_[kTag] = 0; }
  Str(std::string_view s) { Init(s); }    // NOLINT
  Str(const char* s) { Init(s); }         // NOLINT
  Str(const std::string& s) { Init(s); }  // NOLINT
  Str(std::string&& s);                   // NOLINT
  Str(const Str& other) { Init(other.view()); }
  Str(Str&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
  }
  Str& operator=(Str other) noexcept {
    Release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
    return *this;
  }
  ~Str() { Release(); }

  std::string_view view() const {
    return bytes_[kTag] == kHeap ? std::string_view(*Heap()) : std::string_view(bytes_, bytes_[kTag]);
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return view().data(); }
  const char* end() const { return view().data() + view().size(); }

  friend bool operator==(const Str& a, const Str& b) { return a.view() == b.view(); }
  friend bool operator==(const Str& a, std::string_view b) { return a.view() == b; }
  friend bool operator<(const Str& a, const Str& b) { return a.view() < b.view(); }

 private:
  static constexpr int kTag = 15;
  static constexpr char kHeap = 16;
  void Init(std::string_view s);
  std::string* Heap() const {
    std::string* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  void Release() {
    if (bytes_[kTag] == kHeap) delete Heap();
    bytes_[kTag] = 0;
  }

  alignas(8) char bytes_[16];
};

class Value;
struct Member;
using Array = Seq<Value>;
using Object = Seq<Member>;

class Value {
 public:
  Value() { tag_() = kNullTag; }
  Value(std::nullptr_t) : Value() {}                        // NOLINT
  Value(bool b) { SetScalar(kBoolTag, &b, sizeof b); }      // NOLINT
  Value(double d) { SetScalar(kNumberTag, &d, sizeof d); }  // NOLINT
  Value(int i) : Value(static_cast<double>(i)) {}           // NOLINT
  Value(int64_t i) : Value(static_cast<double>(i)) {}       // NOLINT
  Value(std::string s);                                     // NOLINT
  Value(std::string_view s) { InitString(s); }              // NOLINT
  Value(const char* s) { InitString(s); }                   // NOLINT
  Value(Array a) {                                          // NOLINT
    tag_() = kArrayTag;
    new (bytes_) Array(std::move(a));
  }
  Value(Object o);  // NOLINT
  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.tag_() = kNullTag;
  }
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.tag_() = kNullTag;
    }
    return *this;
  }
  ~Value() { Release(); }

  static Value EmptyObject() { return Value(Object{}); }
  // A number too large in magnitude for a double, kept as `text`: a valid
  // JSON number whose value overflows.
  static Value NumberBeyondDouble(std::string_view text);

  Kind kind() const {
    const unsigned char tag = tag_();
    if (tag == kWideNumberTag) return Kind::kNumber;
    return tag >= kShortTag ? Kind::kString : static_cast<Kind>(tag);  // kLongTag is kString
  }
  bool is_null() const { return tag_() == kNullTag; }
  bool is_bool() const { return tag_() == kBoolTag; }
  bool is_number() const { return tag_() == kNumberTag || tag_() == kWideNumberTag; }
  bool is_number_beyond_double() const { return tag_() == kWideNumberTag; }
  bool is_string() const { return tag_() >= kShortTag || tag_() == kLongTag; }
  bool is_array() const { return tag_() == kArrayTag; }
  bool is_object() const { return tag_() == kObjectTag; }

  bool as_bool() const {
    bool b;
    std::memcpy(&b, bytes_, sizeof b);
    return b;
  }
  // An infinity, of the number's sign, for a number beyond a double's range.
  double as_number() const {
    if (tag_() == kWideNumberTag) return Long()->front() == '-' ? -HUGE_VAL : HUGE_VAL;
    double d;
    std::memcpy(&d, bytes_, sizeof d);
    return d;
  }
  // The text of a number beyond a double's range, as written.
  std::string_view number_text() const { return *Long(); }
  // Valid while this value is neither changed nor destroyed.
  std::string_view as_string() const {
    return tag_() == kLongTag ? std::string_view(*Long()) : std::string_view(bytes_, tag_() - kShortTag);
  }
  // The text, leaving an empty one; a long text is handed over, not copied.
  std::string TakeString();
  const Array& as_array() const { return *std::launder(reinterpret_cast<const Array*>(bytes_)); }
  Array& as_array() { return *std::launder(reinterpret_cast<Array*>(bytes_)); }
  const Object& as_object() const { return *std::launder(reinterpret_cast<const Object*>(bytes_)); }
  Object& as_object() { return *std::launder(reinterpret_cast<Object*>(bytes_)); }

  // Object member lookup; the last member of that exact key wins. nullptr when
  // this is not an object or has no such member.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  // Convenience typed lookups: absent when missing or of another kind.
  std::optional<std::string_view> FindString(std::string_view key) const;
  const Value* FindObject(std::string_view key) const;

  // Sets a member of an object (replacing the last one of that key, or
  // appending). This value must be an object.
  void Set(std::string key, Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Byte 15 is the tag; a short text holds its bytes from byte 0 and its
  // tag is kShortTag plus its length.
  static constexpr unsigned char kNullTag = 0, kBoolTag = 1, kNumberTag = 2, kLongTag = 3, kArrayTag = 4,
                                 kObjectTag = 5, kWideNumberTag = 6, kShortTag = 16;
  static constexpr std::size_t kShortMax = 14;
  static_assert(static_cast<int>(Kind::kString) == kLongTag && static_cast<int>(Kind::kArray) == kArrayTag &&
                static_cast<int>(Kind::kObject) == kObjectTag);

  unsigned char& tag_() { return reinterpret_cast<unsigned char&>(bytes_[15]); }
  unsigned char tag_() const { return static_cast<unsigned char>(bytes_[15]); }
  void SetScalar(unsigned char tag, const void* payload, std::size_t size) {
    std::memset(bytes_, 0, 8);
    std::memcpy(bytes_, payload, size);
    tag_() = tag;
  }
  void InitString(std::string_view s);
  std::string* Long() const {
    std::string* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  void Release();

  alignas(8) char bytes_[16];
};

struct Member {
  Member(Str key, Value value) : first(std::move(key)), second(std::move(value)) {}
  Str first;
  Value second;
  friend bool operator==(const Member& a, const Member& b) { return a.first == b.first && a.second == b.second; }
};

static_assert(sizeof(Value) == 16 && sizeof(Str) == 16 && sizeof(Member) == 32);

inline Value::Value(Object o) {
  tag_() = kObjectTag;
  new (bytes_) Object(std::move(o));
}

}  // namespace pw::json
