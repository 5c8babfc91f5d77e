#include "json/parse.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace pw::json {
namespace {

// Numbers reach the builder as their text and are converted here, correctly
// rounded: RapidJSON's own conversion turns a zero with a large exponent,
// such as 0e255, into an arbitrary number. A number beyond the range of a
// double has no value (nothing could write it back); one closer to zero than
// the smallest double is zero.
std::optional<double> NumberValue(std::string_view text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && end == text.data() + text.size()) return d;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  d = std::strtod(std::string(text).c_str(), nullptr);  // tells overflow from underflow
  if (std::isinf(d)) return std::nullopt;
  return d;
}

// SAX handler that builds a Value, refusing nesting beyond kMaxDepth.
class Builder {
 public:
  bool Null() { return Add(Value()); }
  bool Bool(bool b) { return Add(Value(b)); }
  bool Int(int i) { return Add(Value(static_cast<double>(i))); }
  bool Uint(unsigned u) { return Add(Value(static_cast<double>(u))); }
  bool Int64(int64_t i) { return Add(Value(static_cast<double>(i))); }
  bool Uint64(uint64_t u) { return Add(Value(static_cast<double>(u))); }
  bool Double(double d) { return Add(Value(d)); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    const std::optional<double> d = NumberValue(std::string_view(s, len));
    if (!d) {
      too_big_ = true;
      return false;
    }
    return Add(Value(*d));
  }
  bool String(const char* s, rapidjson::SizeType len, bool) { return Add(Value(std::string(s, len))); }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    stack_.back().key.assign(s, len);
    return true;
  }
  bool StartObject() { return Open(Value(Object{})); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Value(Array{})); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return too_deep_; }
  bool too_big() const { return too_big_; }
  Value TakeRoot() { return std::move(root_); }

 private:
  struct Frame {
    Value container;
    std::string key;
  };

  bool Open(Value container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(Frame{std::move(container), std::string()});
    return true;
  }

  bool Close() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    return Add(std::move(done));
  }

  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.container.is_array()) {
      top.container.as_array().push_back(std::move(v));
    } else {
      top.container.as_object().emplace_back(std::move(top.key), std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Value root_;
  bool too_deep_ = false;
  bool too_big_ = false;
};

constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                            rapidjson::kParseNumbersAsStringsFlag;

template <typename Stream>
Result<Value> ParseOne(Stream& stream) {
  rapidjson::Reader reader;
  Builder builder;
  const rapidjson::ParseResult r = reader.Parse<kFlags>(stream, builder);
  if (builder.too_deep()) return Status::Error("exceeded max depth");
  if (builder.too_big()) {
    return Status::Error(std::string(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig)) +
                         " at offset " + std::to_string(r.Offset()));
  }
  if (r.IsError()) {
    return Status::Error(std::string(rapidjson::GetParseError_En(r.Code())) + " at offset " +
                         std::to_string(r.Offset()));
  }
  return builder.TakeRoot();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A RapidJSON input stream over memory; '\0' marks the end.
struct MemoryStream {
  using Ch = char;
  const char* begin;
  const char* cur;
  const char* end;
  Ch Peek() const { return cur == end ? '\0' : *cur; }
  Ch Take() { return cur == end ? '\0' : *cur++; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  MemoryStream stream{text.data(), text.data(), text.data() + text.size()};
  Result<Value> value = ParseOne(stream);
  if (!value.ok()) return value;
  while (stream.cur != stream.end && IsSpace(*stream.cur)) ++stream.cur;
  if (stream.cur != stream.end) {
    return Status::Error("invalid character after top-level value at offset " +
                         std::to_string(stream.Tell()));
  }
  return value;
}

// A RapidJSON input stream that refills from a ReadFn; '\0' marks the end.
class StreamReader::Source {
 public:
  using Ch = char;
  explicit Source(ReadFn read) : read_(std::move(read)), buffer_(64 * 1024) {}

  Ch Peek() {
    if (pos_ == len_ && !Fill()) return '\0';
    return buffer_[pos_];
  }
  Ch Take() {
    if (pos_ == len_ && !Fill()) return '\0';
    ++consumed_;
    return buffer_[pos_++];
  }
  size_t Tell() const { return consumed_; }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  bool read_failed() const { return read_failed_; }
  bool at_end() { return pos_ == len_ && !Fill(); }

 private:
  bool Fill() {
    if (eof_) return false;
    for (;;) {
      const std::ptrdiff_t n = read_(buffer_.data(), buffer_.size());
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
      }
      eof_ = true;
      read_failed_ = n < 0;
      return false;
    }
  }

  ReadFn read_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t consumed_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
};

StreamReader::StreamReader(ReadFn read) : source_(std::make_unique<Source>(std::move(read))) {}
StreamReader::~StreamReader() = default;

StreamReader::Outcome StreamReader::Next(Value* value, std::string* error) {
  while (!source_->at_end() && IsSpace(source_->Peek())) source_->Take();
  if (source_->at_end()) {
    if (source_->read_failed()) {
      *error = "read failed";
      return Outcome::kError;
    }
    return Outcome::kEnd;
  }
  Result<Value> parsed = ParseOne(*source_);
  if (!parsed.ok()) {
    *error = parsed.message();
    return Outcome::kError;
  }
  *value = std::move(parsed).value();
  return Outcome::kValue;
}

}  // namespace pw::json
