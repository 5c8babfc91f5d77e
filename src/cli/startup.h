// The program's start-up sequence: logging, flags, then help, version or the
// MCP server. main() passes the arguments and the server run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pw::cli {

// Runs the MCP server for the given default profile until the MCP connection
// ends: logs "[MCP] Starting MCP server in stdio mode...", builds the server
// (ending the process itself if that fails), logs "[MCP] MCP server
// initialized, starting...", and returns what Start returned.
using RunServerFn = std::function<Status(const std::string& profile)>;

// `args` is the whole argument list, the program path included. Returns the
// exit status: 0 after help, version or a normal end of the server; 2 for a
// rejected command line (message and usage on standard error). When the
// server run fails the process ends with status 1 through the fatal log line
// "[MCP] Failed to start MCP server: ..." and this never returns.
int RunMain(const std::vector<std::string>& args, const RunServerFn& run_server);

}  // namespace pw::cli
