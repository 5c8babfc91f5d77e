/*
 * Builds the JSON text of an error answer, escaping the message byte by byte so that no quote in
 * it ends the string early.
 */
#include "server/tool_errors.h"

namespace pw::server {

std::string Quoted(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size() + 2);
  out.push_back('"');
  for (char c : message) {
    // Where char is signed, a UTF-8 byte such as 0xE2 is negative and would pass for a control
    // character below 0x20.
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
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string ErrorJson(std::string_view message) { return "{\"error\": " + Quoted(message) + "}"; }

}  // namespace pw::server
