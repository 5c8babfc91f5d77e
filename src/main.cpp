// pagewright: an MCP server on standard input and output that forwards tool
// operations to the browser application.
#include <cstdio>
#include <cstdlib>

#include "bridge/pipe_client.h"
#include "cli/startup.h"
#include "common/logger.h"
#include "platform/platform.h"
#include "server/tool_server.h"

namespace {

void RunServer(const std::string& profile) {
  pw::logger::Log("[MCP] Starting MCP server in stdio mode...");
  // The server lives until the process exits; nothing is torn down.
  auto* server = new pw::server::ToolServer(profile, pw::bridge::NewPipeClient());
  pw::logger::Log("[MCP] MCP server initialized, starting...");
  server->Serve(pw::mcp::Transport{
      pw::platform::ReadStdin,
      pw::platform::WriteStdout,
      [] {
        pw::platform::CloseStdin();
        pw::platform::CloseStdout();
      },
  });
}

}  // namespace

int main(int argc, char** argv) {
  pw::platform::ReturnLargeBlocksWhenFreed();
  pw::platform::PrepareStdio();
  const int status = pw::cli::RunMain(pw::platform::Arguments(argc, argv), RunServer);
  std::fflush(nullptr);
  // Threads still blocked on the pipe or on standard input end with the
  // process; no destructor runs under them.
  std::_Exit(status);
}
