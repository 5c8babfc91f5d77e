// The one server object of the process: the protocol layer with the server's
// tools registered in it, each from its definition in the catalogue (what the
// client is told and how it runs, server/catalogue.h).
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "bridge/pipe_client.h"
#include "mcp/server.h"
#include "mcp/transport.h"
#include "server/tools.h"

namespace pw::server {

class ToolServer {
 public:
  // Builds the server; connects nothing. `pipe` is the pipe client to use.
  ToolServer(std::string default_profile, std::unique_ptr<bridge::PipeClient> pipe);

  // Runs the protocol on the given transport until the connection ends.
  void Serve(const mcp::Transport& transport);

 private:
  void RegisterTools();

  mcp::Server protocol_;
  Tools tools_;
};

}  // namespace pw::server
