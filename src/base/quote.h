// The two ways messages show a text the user or a peer gave, double-quoted
// so that its bounds and odd characters can be seen: as a JSON string (the
// tool results' error texts, which clients read as JSON) and with every
// invisible character escaped (the command line's messages).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/utf8.h"

namespace pw {

// A JSON string with the fewest escapes: '"', '\\', line feed, carriage
// return and tab by name, other control bytes as \u00XX; every other byte,
// invalid UTF-8 included, as it is.
inline std::string QuoteJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (u < 0x20) {
          out.append("\\u00");
          out.push_back(kHexDigits[u >> 4]);
          out.push_back(kHexDigits[u & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// A double-quoted text in which nothing invisible stays raw: C escapes for
// the usual controls, \xXX for other control bytes and for bytes that are not
// UTF-8, \uXXXX for C1 controls, the soft hyphen, the line and paragraph
// separators and the byte order mark; other characters as they are.
inline std::string QuoteVisible(std::string_view text) {
  const auto append_hex = [](std::string* out, const char* prefix, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
    out->append(buffer);
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            append_hex(&out, "\\x", c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = utf8::DecodeSequence(text, i, &rune);
    if (length == 0) {
      append_hex(&out, "\\x", c, 2);
      ++i;
      continue;
    }
    const bool invisible = rune <= 0x9f || rune == 0xad || rune == 0x2028 || rune == 0x2029 || rune == 0xfeff;
    if (invisible) {
      append_hex(&out, "\\u", static_cast<unsigned>(rune), 4);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace pw
