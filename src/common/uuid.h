// Random version-4 UUIDs in canonical form: 36 characters, lower-case.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace pw {

// The random source a UUID is drawn from: the system's, or a test's.
using RandomSource = Status (*)(unsigned char* out, std::size_t size);

// Fails when the random source does; an all-zero identifier would name every
// request alike, so none is made up in its place.
Result<std::string> NewUuid(RandomSource random = platform::RandomBytes);

}  // namespace pw
