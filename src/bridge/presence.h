// Whether the browser application is running: its pipe accepts a connection.
// Every test is a full connect and disconnect that the application sees.
#pragma once

#include <string>

#include "base/result.h"

namespace pw::bridge {

// Connects and closes again at once; false on any failure to connect. A
// listener of another user is no browser application of ours either: false,
// with `refusal` (when given) set to the reason.
bool PipeIsPresent(const std::string& path, Status* refusal = nullptr);

// The pipe path when the pipe is there, else
// "Electron app not running (socket not found at: <path>)", or, when another
// user's listener holds the address, the refusal that names it and its user,
// with *foreign set: nothing may then be started or sent. Logs nothing.
Result<std::string> FindPipePath(bool* foreign = nullptr);

}  // namespace pw::bridge
