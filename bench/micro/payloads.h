// Messages the in-process benchmarks share: a small client request and the
// browser application's answer to a call_tool carrying a 20 MB image
// (27 MB of base64), as they travel.
#pragma once

#include <cstddef>
#include <string>

namespace pw::bench {

inline constexpr std::size_t kImageBytes = 20'000'000;

// Deterministic bytes that do not compress into a pattern.
std::string ImageBytes(std::size_t size = kImageBytes);

// {"jsonrpc":"2.0","id":7,"method":"tools/call","params":{...}}
const std::string& SmallRequest();

// {"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"image",...}]}}
const std::string& LargeAnswer();

}  // namespace pw::bench
