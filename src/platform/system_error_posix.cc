/*
 * Joins a failed operation's subject with the system's text for its errno, and picks the status
 * kind from that same number, passed in so that later calls cannot change it.
 */
#include "platform/system_error_posix.h"

#include <cerrno>
#include <system_error>

namespace pw::platform {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

Status ErrnoError(const std::string& what, int err) {
  std::string text = what + ": " + ErrnoText(err);
  switch (err) {
    case ENOENT:
    case ENOTDIR: return Status::NotFound(std::move(text));
    case EACCES:
    case EPERM: return Status::PermissionDenied(std::move(text));
    case ETIMEDOUT: return Status::TimedOut(std::move(text));
    default: return Status::Error(std::move(text));
  }
}

}  // namespace pw::platform
