// The program's start-up sequence: logging, flags, then help, version or the
// MCP server. main() passes the arguments and the server run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pw::cli {

// Runs the MCP server for the given default profile until the MCP connection
// ends, which is the server's normal end: logs "[MCP] Starting MCP server in
// stdio mode...", builds the server, logs "[MCP] MCP server initialized,
// starting..." and serves.
using RunServerFn = std::function<void(const std::string& profile)>;

// `args` is the whole argument list, the program path included. Returns the
// exit status: 0 after help, version or the end of the server; 2 for a
// rejected command line (message and usage on standard error).
int RunMain(const std::vector<std::string>& args, const RunServerFn& run_server);

}  // namespace pw::cli
