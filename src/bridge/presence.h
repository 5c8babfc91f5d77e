// Whether the browser application is running: its pipe accepts a connection.
// Every test is a full connect and disconnect that the application sees.
#pragma once

#include <string>

#include "base/result.h"

namespace pw::bridge {

// Connects and closes again at once: ok when the pipe accepted, else the
// failure to connect. A listener of another user is no browser application of
// ours either: ForeignListener, with the reason.
Status ProbePipe(const std::string& path);

// The pipe path when the pipe is there, else
// "Electron app not running (socket not found at: <path>)", or, when another
// user's listener holds the address, the ForeignListener refusal that names
// it and its user: nothing may then be started or sent. Logs nothing.
Result<std::string> FindPipePath();

}  // namespace pw::bridge
