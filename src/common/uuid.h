// Random version-4 UUIDs in canonical form: 36 characters, lower-case.
#pragma once

#include <string>

#include "base/result.h"

namespace pw {

// Fails when the system's random source does; an all-zero identifier would
// name every request alike, so none is made up in its place.
Result<std::string> NewUUID();

}  // namespace pw
