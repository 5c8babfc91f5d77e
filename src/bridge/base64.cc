#include "bridge/base64.h"

#include <array>
#include <cstdint>

namespace pw::bridge {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& t : table) t = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

Status IllegalAt(std::size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

// Decodes `text`, which holds no line breaks. `strict_bits` refuses a last
// group whose unused bits are not zero.
Result<std::string> DecodeCompact(std::string_view text, bool strict_bits) {
  if (text.empty()) return std::string();
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());

  // Padding: at most two "=" and only at the very end of a full group.
  std::size_t pad = 0;
  if (n % 4 == 0) {
    if (in[n - 1] == '=') ++pad;
    if (pad == 1 && in[n - 2] == '=') ++pad;
  }
  std::string out;
  out.resize(n / 4 * 3 - pad);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());

  // Groups without padding; a length that is not a multiple of four fails
  // after them.
  const std::size_t full = n / 4 - (pad > 0 ? 1 : 0);
  std::size_t i = 0;
  for (std::size_t g = 0; g < full; ++g, i += 4) {
    const uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                  d = kDecode[in[i + 3]];
    if (((a | b | c | d) & 0xc0) != 0) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (kDecode[in[i + k]] == kInvalid) return IllegalAt(i + k);
      }
    }
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    dst[0] = static_cast<uint8_t>(v >> 16);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v);
    dst += 3;
  }
  if (i == n) return out;

  // The last group: 2, 3 or 4 symbols followed by padding to 4.
  const std::size_t rest = n - i;
  if (rest < 4) {
    // No room for the required padding: the error is where it should start.
    for (std::size_t k = 0; k < rest; ++k) {
      if (kDecode[in[i + k]] == kInvalid) return IllegalAt(i + k);
    }
    return IllegalAt(n);
  }
  const std::size_t symbols = 4 - pad;
  uint32_t v = 0;
  for (std::size_t k = 0; k < symbols; ++k) {
    const uint8_t s = kDecode[in[i + k]];
    if (s == kInvalid) return IllegalAt(i + k);
    v |= uint32_t{s} << (18 - 6 * k);
  }
  dst[0] = static_cast<uint8_t>(v >> 16);
  if (symbols >= 3) dst[1] = static_cast<uint8_t>(v >> 8);
  if (symbols == 4) dst[2] = static_cast<uint8_t>(v);
  // Bits below the last whole byte must be zero for a canonical text.
  const uint32_t unused = symbols == 2 ? (v & 0xffff) : symbols == 3 ? (v & 0xff) : 0;
  if (strict_bits && unused != 0) return IllegalAt(i + symbols - 1);
  return out;
}

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + Base64EncodedSize(bytes.size()));
  char* dst = out.data() + start;
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, in += 3, dst += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  if (n > 0) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (n == 2 ? uint32_t{in[1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) { return DecodeCompact(text, true); }

Result<std::string> Base64DecodeIgnoringLineBreaks(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return DecodeCompact(text, false);
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  return DecodeCompact(compact, false);
}

}  // namespace pw::bridge
