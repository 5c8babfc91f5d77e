// A connection over a connected stream socket, client or server end; the
// connection owns the descriptor, which must be in blocking mode. And the
// rule behind the socket's address.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pw::platform {

std::unique_ptr<Connection> NewSocketConnection(int fd);

// The socket's address: in `runtime_dir` (XDG_RUNTIME_DIR) when not empty;
// else in `user_runtime_dir` (/run/user/<uid>) when that is a folder owned by
// `uid`; else /tmp/quillet-browser-<uid>.sock.
std::string PipePathFrom(std::string_view runtime_dir, const std::string& user_runtime_dir, uid_t uid);

}  // namespace pw::platform
