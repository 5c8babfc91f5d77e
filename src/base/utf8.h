// The one UTF-8 decoder of the program: a sequence is valid only in its
// shortest form, outside the surrogates and at most U+10FFFF. The JSON
// writer, the command-line messages, the tool results and the log all judge
// text by it.
#pragma once

#include <cstddef>
#include <string_view>

namespace pw::utf8 {

// The length of the valid multi-byte sequence at text[at] and its code point;
// 0 (and `code_point` untouched) when the bytes there start none, an ASCII
// byte included.
inline std::size_t DecodeSequence(std::string_view text, std::size_t at, char32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t cp, min;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, cp = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, cp = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  *code_point = cp;
  return length;
}

}  // namespace pw::utf8
