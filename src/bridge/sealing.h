// Sealing of pipe messages. A sealed text is three padded base64 fields joined
// by ":": the 12-byte nonce, the 16-byte GCM tag, and the ciphertext (as long
// as the plaintext). The tag comes before the ciphertext: the browser
// application writes and reads exactly this order.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::bridge {

using SealingKey = std::array<unsigned char, 32>;

// SHA-256 of the identifier followed by the lower-case hex of SHA-256 of the
// identifier. The identifier's bytes are used exactly as read.
SealingKey DeriveSealingKey(std::string_view device_id);

class Sealer {
 public:
  explicit Sealer(const SealingKey& key) : key_(key) {}

  Result<std::string> Seal(std::string_view plaintext) const;
  // Appends the sealed text to `out`, so that a frame can be built without
  // copying a large message again.
  Status SealTo(std::string_view plaintext, std::string* out) const;
  Result<std::string> Open(std::string_view sealed) const;
  // Open for a sealed text the caller owns: `message` is replaced by the
  // plaintext (and left unspecified on failure), so that a screenshot of
  // tens of megabytes is not copied once more on its way.
  Status OpenInPlace(std::string* message) const;

 private:
  SealingKey key_;
};

}  // namespace pw::bridge
