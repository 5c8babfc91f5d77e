/*
 * The position in the tool list travels inside the cursor itself, so no paging state is kept
 * between requests. EncodeCursor packs the marker and the name three bytes to four characters;
 * DecodeCursor reverses that and yields a name only when length, alphabet, padding and marker all
 * pass.
 */
#include "mcp/cursor.h"

#include <algorithm>
#include <string_view>

namespace pw::mcp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kMarker = "tools-after:";

int Sextet(char c) {
  for (int i = 0; i < 64; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  return -1;
}

}  // namespace

std::string EncodeCursor(const std::string& last_name) {
  const std::string in = std::string(kMarker) + last_name;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The marker's 12 bytes fill four groups exactly, so the name starts a fresh one: for "ab" the
    // last group has n = 2 and becomes "YWI=".
    const size_t n = std::min<size_t>(3, in.size() - i);
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::optional<std::string> DecodeCursor(const std::string& cursor) {
  if (cursor.empty() || cursor.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < cursor.size(); i += 4) {
    const bool last = i + 4 == cursor.size();
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = cursor[i + k];
      // Padding counts only in the last two places of the final group; elsewhere '=' reaches
      // Sextet, which rejects it.
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      s[k] = Sextet(c);
      if (s[k] < 0) return std::nullopt;
    }
    const unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  // A text shorter than the marker compares unequal here, while a bare marker gives an empty name,
  // not a failure.
  if (out.compare(0, kMarker.size(), kMarker) != 0) return std::nullopt;
  return out.substr(kMarker.size());
}

}  // namespace pw::mcp
