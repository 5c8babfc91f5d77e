#include "json/parse.h"

// RapidJSON's vector scans of long strings and runs of whitespace. Every
// x86-64 processor has SSE2. They read whole aligned 16-byte blocks, which
// may reach past the end of the text (never past its page); the address
// and thread sanitizers report such reads (into a freed neighbour, say), so
// their builds keep the plain loops.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define RAPIDJSON_SSE2
#endif
#else
#define RAPIDJSON_SSE2
#endif
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "json/surrogates.h"

namespace pw::json {
namespace {

// Numbers reach the builder as their text and are converted here, correctly
// rounded: RapidJSON's own conversion turns a zero with a large exponent,
// such as 0e255, into an arbitrary number. A number beyond the range of a
// double has no double value (nothing could write it back): the caller keeps
// its text. One closer to zero than the smallest double is zero.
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
  Builder() = default;
  // Reading in place from `text`: the first string of kAdoptSize bytes or
  // more is not copied but remembered, for Adopt.
  explicit Builder(const std::string* text) : text_(text) {}

  bool Null() { return Add(Value()); }
  bool Bool(bool b) { return Add(Value(b)); }
  bool Int(int i) { return Add(Value(static_cast<double>(i))); }
  bool Uint(unsigned u) { return Add(Value(static_cast<double>(u))); }
  bool Int64(int64_t i) { return Add(Value(static_cast<double>(i))); }
  bool Uint64(uint64_t u) { return Add(Value(static_cast<double>(u))); }
  bool Double(double d) { return Add(Value(d)); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    const std::string_view text = whole_number_ != nullptr ? std::string_view(*whole_number_)
                                                           : std::string_view(s, len);
    const std::optional<double> d = NumberValue(text);
    return Add(d ? Value(*d) : Value::NumberBeyondDouble(text));
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (text_ != nullptr && !adopt_ && len >= kAdoptSize) {
      adopt_ = Adoption{static_cast<std::size_t>(s - text_->data()), len, Path()};
      return Add(Value(std::string()));
    }
    return Add(Value(std::string(s, len)));
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    stack_.back().key = Str(std::string_view(s, len));
    return true;
  }
  bool StartObject() { return Open(Value(Object{})); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Value(Array{})); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // Numbers read through a NumberGuard: their whole text is `*whole_number`.
  void ReadNumbersFrom(const std::string* whole_number) { whole_number_ = whole_number; }

  bool too_deep() const { return too_deep_; }
  Value TakeRoot() { return std::move(root_); }

  // Hands the text's buffer to the remembered string, which it holds
  // decoded, so that a screenshot in a message is never copied: the string
  // is moved to the front of the buffer, which is then cut to its length.
  void Adopt(std::string* text, Value* root) {
    if (!adopt_) return;
    Value* target = root;
    for (std::size_t index : adopt_->path) {
      target = target->is_array() ? &target->as_array()[index] : &target->as_object()[index].second;
    }
    std::string buffer = std::move(*text);
    buffer.erase(0, adopt_->offset);
    buffer.resize(adopt_->size);
    *target = Value(std::move(buffer));
  }

 private:
  static constexpr std::size_t kAdoptSize = 64 * 1024;

  struct Frame {
    Value container;
    Str key;
  };
  struct Adoption {
    std::size_t offset;
    std::size_t size;
    std::vector<std::size_t> path;  // from the root: element or member indexes
  };

  // Where the next value goes, as indexes from the root.
  std::vector<std::size_t> Path() const {
    std::vector<std::size_t> path;
    for (const Frame& frame : stack_) {
      path.push_back(frame.container.is_array() ? frame.container.as_array().size()
                                                : frame.container.as_object().size());
    }
    return path;
  }

  bool Open(Value container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(Frame{std::move(container), Str()});
    return true;
  }

  bool Close() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    // A finished container keeps no spare room.
    if (done.is_array()) {
      done.as_array().trim();
    } else {
      done.as_object().trim();
    }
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
  const std::string* text_ = nullptr;
  const std::string* whole_number_ = nullptr;
  std::optional<Adoption> adopt_;
};

constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                            rapidjson::kParseNumbersAsStringsFlag;

template <unsigned Flags = kFlags, typename Stream>
Result<Value> ParseOne(Stream& stream, Builder& builder) {
  rapidjson::Reader reader;
  const rapidjson::ParseResult r = reader.Parse<Flags>(stream, builder);
  if (builder.too_deep()) return Status::Error("exceeded max depth");
  if (r.IsError()) {
    return Status::Error(std::string(rapidjson::GetParseError_En(r.Code())) + " at offset " +
                         std::to_string(r.Offset()));
  }
  return builder.TakeRoot();
}

// The digits of an integer part that the guard starts to hide from the reader.
constexpr std::size_t kLongDigitRun = 300;

// RapidJSON refuses a valid number whose exponent goes past 308, or whose
// integer part has more than 308 digits, even when it hands numbers over as
// their text. Between it and the stream, the guard shows it such a number cut
// short (at most kShownIntegerDigits of the integer part, kShownExponentDigits
// of the exponent), which it still checks for the grammar, and keeps the whole
// text for the builder. It follows the text's strings so as to know a number
// when one begins.
template <typename Stream>
class NumberGuard {
 public:
  using Ch = char;
  explicit NumberGuard(Stream& stream) : stream_(stream) {}

  Ch Peek() {
    SkipHidden();
    return stream_.Peek();
  }
  Ch Take() {
    SkipHidden();
    const Ch c = stream_.Take();
    Track(c);
    return c;
  }
  size_t Tell() const { return stream_.Tell(); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // The whole text of the number taken last.
  const std::string* whole_number() const { return &number_; }

 private:
  static constexpr int kShownIntegerDigits = static_cast<int>(kLongDigitRun);
  static constexpr int kShownExponentDigits = 2;
  enum class State { kOther, kString, kEscape, kInteger, kFraction, kExponentSign, kExponent };

  static bool IsDigit(Ch c) { return c >= '0' && c <= '9'; }

  // Digits beyond those shown are taken here, unseen by the reader.
  void SkipHidden() {
    const bool hide = (state_ == State::kInteger && digits_ >= kShownIntegerDigits) ||
                      (state_ == State::kExponent && digits_ >= kShownExponentDigits);
    if (!hide) return;
    while (IsDigit(stream_.Peek())) number_.push_back(stream_.Take());
  }

  void Track(Ch c) {
    switch (state_) {
      case State::kString:
        if (c == '\\') state_ = State::kEscape;
        if (c == '"') state_ = State::kOther;
        return;
      case State::kEscape: state_ = State::kString; return;
      case State::kOther: break;
      default:
        if (ContinuesNumber(c)) {
          number_.push_back(c);
          return;
        }
        state_ = State::kOther;
        break;
    }
    if (c == '"') {
      state_ = State::kString;
    } else if (c == '-' || IsDigit(c)) {
      number_.assign(1, c);
      state_ = State::kInteger;
      digits_ = c == '-' ? 0 : 1;
    }
  }

  bool ContinuesNumber(Ch c) {
    if (IsDigit(c)) {
      if (state_ == State::kExponentSign) {
        state_ = State::kExponent;
        digits_ = 0;
      }
      ++digits_;
      return true;
    }
    if (c == '.' && state_ == State::kInteger) {
      state_ = State::kFraction;
      return true;
    }
    if ((c == 'e' || c == 'E') && (state_ == State::kInteger || state_ == State::kFraction)) {
      state_ = State::kExponentSign;
      return true;
    }
    return (c == '+' || c == '-') && state_ == State::kExponentSign && number_.back() != '+' && number_.back() != '-';
  }

  Stream& stream_;
  State state_ = State::kOther;
  int digits_ = 0;
  std::string number_;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the string that opens at `open` (a '"') ends: just after its closing
// quote, the first one not escaped by an odd run of backslashes; nullptr when
// the string is not closed.
const char* AfterString(const char* open, const char* end) {
  const char* quote = open + 1;
  for (;;) {
    quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<std::size_t>(end - quote)));
    if (quote == nullptr) return nullptr;
    const char* run = quote;
    while (run > open + 1 && run[-1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote + 1;
    ++quote;
  }
}

// Whether the text may hold a number that only the guarded reading takes: an
// exponent of three digits or more, or a run of digits as long as those the
// guard cuts short. String contents are passed over a block at a time (a
// screenshot's base64 holds "e" and digits anywhere); a string is told from
// the rest exactly as the reader tells it, up to the first fault, after which
// the reading fails either way.
bool MayHoldLongNumber(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t digits = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = AfterString(p, end);
      if (p == nullptr) return false;  // not closed: the text is no JSON
      digits = 0;
      continue;
    }
    ++p;
    if (c >= '0' && c <= '9') {
      if (++digits >= kLongDigitRun) return true;
      continue;
    }
    digits = 0;
    if (c != 'e' && c != 'E') continue;
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    const char* const first = q;
    while (q < end && q - first < 3 && *q >= '0' && *q <= '9') ++q;
    if (q - first == 3) return true;
  }
  return false;
}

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
  // Lone surrogate escapes are mended in a copy, which then goes through the
  // same guarded reading as any text, so that a number beyond a double's range
  // is read whether or not the text holds an escape.
  std::string mended;
  if (std::memchr(text.data(), '\\', text.size()) != nullptr) {
    mended.assign(text);
    MendLoneSurrogates(mended.data(), mended.size(), true);
    text = mended;
  }
  MemoryStream stream{text.data(), text.data(), text.data() + text.size()};
  NumberGuard<MemoryStream> guarded(stream);
  Builder builder;
  builder.ReadNumbersFrom(guarded.whole_number());
  Result<Value> value = ParseOne(guarded, builder);
  if (!value.ok()) return value;
  while (stream.cur != stream.end && IsSpace(*stream.cur)) ++stream.cur;
  if (stream.cur != stream.end) {
    return Status::Error("invalid character after top-level value at offset " + std::to_string(stream.Tell()));
  }
  return value;
}

Result<Value> ParseInPlace(std::string* text) {
  // RapidJSON's in-place reading cannot go through the number guard (its
  // block scanning of strings needs its own stream), so the rare text that
  // may hold such a number is read as a copy would be.
  if (MayHoldLongNumber(*text)) return Parse(*text);
  MendLoneSurrogates(text->data(), text->size(), true);
  // Strings without escapes stay where they are; the stream ends at the
  // terminating NUL that std::string keeps after its bytes.
  rapidjson::InsituStringStream stream(text->data());
  Builder builder(text);
  Result<Value> value = ParseOne<kFlags | rapidjson::kParseInsituFlag>(stream, builder);
  if (!value.ok()) return value;
  std::size_t offset = stream.Tell();
  while (offset < text->size() && IsSpace((*text)[offset])) ++offset;
  if (offset != text->size()) {
    return Status::Error("invalid character after top-level value at offset " + std::to_string(offset));
  }
  builder.Adopt(text, &value.value());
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
  // Hands out the bytes read so far, lone surrogate escapes mended; an
  // escape cut at the end of a read waits, at most 11 bytes of it, for the
  // next read to complete it (a message cannot end inside a string).
  bool Fill() {
    for (;;) {
      std::memmove(buffer_.data(), buffer_.data() + len_, held_);
      pos_ = 0;
      len_ = 0;
      if (eof_) {
        if (held_ == 0) return false;
        len_ = MendLoneSurrogates(buffer_.data(), held_, true);
        held_ = 0;
        return true;
      }
      const std::ptrdiff_t n = read_(buffer_.data() + held_, buffer_.size() - held_);
      if (n <= 0) {
        eof_ = true;
        read_failed_ = n < 0;
        continue;
      }
      const size_t total = held_ + static_cast<size_t>(n);
      len_ = MendLoneSurrogates(buffer_.data(), total, false);
      held_ = total - len_;
      if (len_ > 0) return true;
    }
  }

  ReadFn read_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t held_ = 0;  // bytes after len_ that wait for the next read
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
  NumberGuard<Source> guarded(*source_);
  Builder builder;
  builder.ReadNumbersFrom(guarded.whole_number());
  Result<Value> parsed = ParseOne(guarded, builder);
  if (!parsed.ok()) {
    *error = parsed.message();
    return Outcome::kError;
  }
  *value = std::move(parsed).value();
  return Outcome::kValue;
}

}  // namespace pw::json
