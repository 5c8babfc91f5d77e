// The lower-case hexadecimal digits, for every text that writes bytes or code
// units in hexadecimal (escapes, UUIDs, key material).
#pragma once

namespace pw {

inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace pw
