// A connection over a connected stream socket, client or server end; the
// connection owns the descriptor, which must be in blocking mode.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace pw::platform {

std::unique_ptr<Connection> NewSocketConnection(int fd);

}  // namespace pw::platform
