// The system's text for an errno value, and the status of an operation that
// failed with one, of the kind callers test for where one fits: NotFound,
// PermissionDenied or TimedOut, else a plain error.
#pragma once

#include <string>

#include "base/result.h"

namespace pw::platform {

// strerror's text, without its shared buffer.
std::string ErrnoText(int err);
// "<what>: <system text>".
Status ErrnoError(const std::string& what, int err);

}  // namespace pw::platform
