// Whether the browser application is running: its pipe accepts a connection.
// Every test is a full connect and disconnect that the application sees.
#pragma once

#include <string>

#include "common/result.h"

namespace pw::bridge {

// Connects and closes again at once; false on any failure to connect.
bool checkPipeExists(const std::string& path);

// The pipe path when the pipe is there, else
// "Electron app not running (socket not found at: <path>)". Logs nothing.
Result<std::string> findSocketPath();

}  // namespace pw::bridge
