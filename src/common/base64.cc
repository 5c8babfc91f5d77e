// Padded base64, table-driven in both directions, one code for both alphabets.
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace pw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;

using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable table{};
  for (auto& t : table) t = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr DecodeTable kDecode = MakeDecodeTable(kAlphabet);
constexpr DecodeTable kUrlDecode = MakeDecodeTable(kUrlAlphabet);

Status IllegalAt(std::size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

// Decodes `text`, which holds no line breaks, into `dst`, which has room for
// text.size() / 4 * 3 bytes and may overlap `text` from its start or before
// it: each group is read whole before its bytes are written, and they never
// reach past it. `table` is the alphabet's. `strict_bits` refuses a last
// group whose unused bits are not zero. Returns the number of bytes written.
template <const DecodeTable& table>
Result<std::size_t> DecodeCompact(std::string_view text, bool strict_bits, char* out) {
  if (text.empty()) return std::size_t{0};
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  auto* dst = reinterpret_cast<uint8_t*>(out);

  // Padding: at most two "=" and only at the very end of a full group.
  std::size_t pad = 0;
  if (n % 4 == 0) {
    if (in[n - 1] == '=') ++pad;
    if (pad == 1 && in[n - 2] == '=') ++pad;
  }
  const std::size_t size = n / 4 * 3 - pad;

  // Groups without padding; a length that is not a multiple of four fails
  // after them.
  const std::size_t full = n / 4 - (pad > 0 ? 1 : 0);
  std::size_t i = 0;
  for (std::size_t g = 0; g < full; ++g, i += 4) {
    const uint8_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
    if (((a | b | c | d) & 0xc0) != 0) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (table[in[i + k]] == kInvalid) return IllegalAt(i + k);
      }
    }
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    dst[0] = static_cast<uint8_t>(v >> 16);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v);
    dst += 3;
  }
  if (i == n) return size;

  // The last group: 2, 3 or 4 symbols followed by padding to 4.
  const std::size_t rest = n - i;
  if (rest < 4) {
    // No room for the required padding: the error is where it should start.
    for (std::size_t k = 0; k < rest; ++k) {
      if (table[in[i + k]] == kInvalid) return IllegalAt(i + k);
    }
    return IllegalAt(n);
  }
  const std::size_t symbols = 4 - pad;
  uint32_t v = 0;
  for (std::size_t k = 0; k < symbols; ++k) {
    const uint8_t s = table[in[i + k]];
    if (s == kInvalid) return IllegalAt(i + k);
    v |= uint32_t{s} << (18 - 6 * k);
  }
  dst[0] = static_cast<uint8_t>(v >> 16);
  if (symbols >= 3) dst[1] = static_cast<uint8_t>(v >> 8);
  if (symbols == 4) dst[2] = static_cast<uint8_t>(v);
  // Bits below the last whole byte must be zero for a canonical text.
  const uint32_t unused = symbols == 2 ? (v & 0xffff) : symbols == 3 ? (v & 0xff) : 0;
  if (strict_bits && unused != 0) return IllegalAt(i + symbols - 1);
  return size;
}

template <const DecodeTable& table = kDecode>
Result<std::string> DecodeToString(std::string_view text, bool strict_bits) {
  std::string out(text.size() / 4 * 3, '\0');
  Result<std::size_t> size = DecodeCompact<table>(text, strict_bits, out.data());
  if (!size.ok()) return size.status();
  out.resize(size.value());
  return out;
}

void Append(std::string& out, std::string_view bytes, const char* alphabet) {
  const std::size_t start = out.size();
  out.resize(start + Base64EncodedSize(bytes.size()));
  char* dst = out.data() + start;
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, in += 3, dst += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    dst[0] = alphabet[v >> 18];
    dst[1] = alphabet[(v >> 12) & 63];
    dst[2] = alphabet[(v >> 6) & 63];
    dst[3] = alphabet[v & 63];
  }
  if (n > 0) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (n == 2 ? uint32_t{in[1]} << 8 : 0);
    dst[0] = alphabet[v >> 18];
    dst[1] = alphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? alphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) { Append(out, bytes, kAlphabet); }

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) { return DecodeToString(text, true); }

Result<std::size_t> Base64DecodeInto(std::string_view text, char* out) {
  return DecodeCompact<kDecode>(text, true, out);
}

bool IsCanonicalBase64(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return false;
  if (n == 0) return true;
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t pad = in[n - 1] != '=' ? 0 : in[n - 2] != '=' ? 1 : 2;
  // Comparisons instead of table lookups, so that the compiler checks many
  // bytes per instruction: a screenshot is tens of megabytes.
  uint8_t bad = 0;
  for (std::size_t i = 0; i < n - pad; ++i) {
    const uint8_t c = in[i];
    const bool ok = static_cast<uint8_t>(c - 'A') < 26 || static_cast<uint8_t>(c - 'a') < 26 ||
                    static_cast<uint8_t>(c - '0') < 10 || c == '+' || c == '/';
    bad |= static_cast<uint8_t>(!ok);
  }
  if (bad != 0) return false;
  // The bits the last symbol carries beyond the last whole byte are zero.
  if (pad == 1) return (kDecode[in[n - 2]] & 0x03) == 0;
  if (pad == 2) return (kDecode[in[n - 3]] & 0x0f) == 0;
  return true;
}

Result<std::string> Base64DecodeIgnoringLineBreaks(std::string_view text) {
  // Two scans for single bytes (memchr underneath), not a set lookup per byte.
  if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
    return DecodeToString(text, false);
  }
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  return DecodeToString(compact, false);
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  Append(out, bytes, kUrlAlphabet);
  return out;
}

Result<std::string> Base64UrlDecode(std::string_view text) { return DecodeToString<kUrlDecode>(text, false); }

}  // namespace pw
