// Version-4 UUIDs from a random source.
#include "common/uuid.h"

#include "base/hex.h"

namespace pw {

// Turns 16 random bytes into a version-4 UUID in hex; when the source fails, its wrapped error is
// returned instead.
Result<std::string> NewUuid(RandomSource random) {
  unsigned char b[16] = {};
  if (Status s = random(b, sizeof b); !s.ok()) return s.Wrap("failed to generate UUID: ");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[b[i] >> 4]);
    out.push_back(kHexDigits[b[i] & 0xf]);
  }
  return out;
}

}  // namespace pw
