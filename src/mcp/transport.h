// The byte stream the protocol layer runs on: the process's standard input
// and output in the program, memory in the tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace pw::mcp {

struct Transport {
  std::function<std::ptrdiff_t(char* buffer, std::size_t size)> read;  // 0 at end, <0 on failure
  std::function<Status(std::string_view bytes)> write;
  std::function<void()> close;  // closes both directions once the connection ended
};

}  // namespace pw::mcp
