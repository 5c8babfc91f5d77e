// Random version-4 UUIDs in canonical form: 36 characters, lower-case.
#pragma once

#include <string>

namespace pw {

std::string NewUUID();

}  // namespace pw
