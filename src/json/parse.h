// Reading JSON text into generic values. Nothing that comes from outside can
// crash the reader: nesting deeper than kMaxDepth is refused, and any byte
// sequence either yields a value or an error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace pw::json {

inline constexpr int kMaxDepth = 10000;

// Exactly one JSON value, optionally surrounded by whitespace.
Result<Value> Parse(std::string_view text);
// The same for a text the caller gives up: strings are decoded inside it, a
// long string is scanned a block at a time, and the first string of 64 KiB
// or more takes over the text's buffer instead of being copied. `text` is
// left unspecified. For large messages.
Result<Value> ParseInPlace(std::string* text);

// Reads successive JSON values from a byte source, such as standard input.
// Values may be separated by whitespace or follow one another directly.
class StreamReader {
 public:
  // Fills the buffer; returns the number of bytes read, 0 at the end of the
  // input, or a negative number on a read failure.
  using ReadFn = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

  explicit StreamReader(ReadFn read);
  ~StreamReader();

  enum class Outcome { kValue, kEnd, kError };
  // kValue fills `value`; kError fills `error`; kEnd is a clean end of input
  // between values.
  Outcome Next(Value* value, std::string* error);

 private:
  class Source;
  std::unique_ptr<Source> source_;
};

}  // namespace pw::json
