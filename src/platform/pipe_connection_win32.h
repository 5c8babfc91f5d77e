// A connection over an open named-pipe handle, client or server end. The
// handle must have been opened for overlapped I/O; the connection owns it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace pw::platform {

// `path` names the pipe in error texts.
std::unique_ptr<Connection> NewPipeConnection(HANDLE pipe, std::string path);

}  // namespace pw::platform
