// Lone surrogate escapes, found and rewritten before the JSON reader sees them.
#include "json/surrogates.h"

#include <cstring>

namespace pw::json {
namespace {

// The value of four hexadecimal digits, or -1.
int Hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t MendLoneSurrogates(char* text, std::size_t size, bool at_end) {
  std::size_t i = 0;
  for (;;) {
    // Backslashes appear only inside strings in valid JSON, and each one
    // starts an escape whose second byte is skipped with it ("\\" included),
    // so every backslash found this way starts an escape.
    const void* hit = std::memchr(text + i, '\\', size - i);
    if (hit == nullptr) return size;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
    if (i + 6 > size) {
      // An escape cut short; "\x" with x other than u is two bytes and whole.
      if (i + 1 < size && text[i + 1] != 'u') {
        i += 2;
        continue;
      }
      return at_end ? size : i;
    }
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int unit = Hex4(text + i + 2);
    if (!IsHigh(unit) && !IsLow(unit)) {
      i += unit < 0 ? 2 : 6;  // a bad escape is the reader's to refuse
      continue;
    }
    if (IsHigh(unit)) {
      const std::size_t next = i + 6;
      const std::size_t left = size - next;
      if (left >= 6 && text[next] == '\\' && text[next + 1] == 'u' && IsLow(Hex4(text + next + 2))) {
        i = next + 6;  // a whole pair
        continue;
      }
      // The low half may still be on its way.
      if (!at_end && left < 6 && (left == 0 || text[next] == '\\') && (left < 2 || text[next + 1] == 'u')) {
        return i;
      }
    }
    std::memcpy(text + i + 2, "fffd", 4);
    i += 6;
  }
}

}  // namespace pw::json
