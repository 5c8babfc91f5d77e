// The MCP input stream: the input is what a client writes to standard input,
// read in pieces of a size taken from the first byte, served by the protocol
// layer with two tools (one answers with its arguments, one fails). Whatever
// arrives, the layer ends cleanly and every line it wrote is one JSON value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "json/parse.h"
#include "json/write.h"
#include "mcp/server.h"

namespace {

pw::mcp::Server& TheServer() {
  static pw::mcp::Server* server = [] {
    auto* s = new pw::mcp::Server(pw::mcp::Identity{"fuzz", "1", "instructions"});
    std::vector<pw::mcp::Tool> tools;
    tools.push_back(pw::mcp::Tool{"echo", "answers with its arguments", R"({"type":"object"})",
                                  [](const pw::mcp::ToolCall& call) -> pw::Result<pw::mcp::ToolResult> {
                                    return pw::mcp::TextResult(
                                        call.arguments ? pw::json::Marshal(*call.arguments) : "none");
                                  }});
    tools.push_back(pw::mcp::Tool{"fail", "always fails", R"({"type":"object"})",
                                  [](const pw::mcp::ToolCall&) -> pw::Result<pw::mcp::ToolResult> {
                                    return pw::Status::Error("failed on purpose");
                                  }});
    s->AddTools(std::move(tools));
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = data[0] == 0 ? size : data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string output;

  // Held by every copy of the transport; once the layer has dropped all of
  // them (its reader thread may outlive Run by a moment), the input is done.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  pw::mcp::Transport transport{
      [alive, &input, chunk](char* buffer, std::size_t n) -> std::ptrdiff_t {
        n = std::min({n, chunk, input.size()});
        std::memcpy(buffer, input.data(), n);
        input.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      [alive, &output](std::string_view bytes) {
        output.append(bytes);
        return pw::Status::Ok();
      },
      [alive] {},
  };
  alive.reset();
  if (!TheServer().Run(transport).ok()) std::abort();
  transport = pw::mcp::Transport{};
  while (!watch.expired()) std::this_thread::yield();

  std::string_view lines = output;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos) std::abort();
    if (!pw::json::Parse(lines.substr(0, end)).ok()) std::abort();
    lines.remove_prefix(end + 1);
  }
  return 0;
}
