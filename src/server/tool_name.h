// Tool names given to call_tool, the built-in dispatch or a batch entry may
// carry a prefix ending in ":" ("srv:my_tool"); everything up to the last ":"
// is cut before the name is used.
#pragma once

#include <string>

namespace pw::server {

inline std::string CutPrefix(const std::string& name) {
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace pw::server
