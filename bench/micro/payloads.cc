/*
 * Generates repeatable image bytes and wraps them in the messages the benchmarks share. Both
 * messages are built on first use and kept, so later calls cost only a reference.
 */
#include "payloads.h"

#include <cstdint>

#include "common/base64.h"

namespace pw::bench {

std::string ImageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The start must not be zero: shifts and XORs would keep it zero forever.
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

const std::string& SmallRequest() {
  static const std::string text =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"call_tool",)"
      R"("arguments":{"name":"word_count","params":{"text":"the quick brown fox"}},"_meta":{"progressToken":12}}})";
  return text;
}

const std::string& LargeAnswer() {
  static const std::string text = [] {
    std::string out = R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"image","mimeType":"image/png","data":")";
    AppendBase64(out, ImageBytes());
    out += R"("}]}})";
    return out;
  }();
  return text;
}

}  // namespace pw::bench
