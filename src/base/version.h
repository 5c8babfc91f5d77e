// The program's version: printed by --version and sent to the client as the
// MCP server version.
#pragma once

namespace pw {

inline constexpr char kProgramVersion[] = "1.0.4-beta";

}  // namespace pw
