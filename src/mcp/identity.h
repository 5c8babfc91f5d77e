// What the server tells a client about itself in the answer to initialize.
#pragma once

#include <string>

namespace pw::mcp {

struct Identity {
  std::string name;
  std::string version;
  std::string instructions;
};

}  // namespace pw::mcp
