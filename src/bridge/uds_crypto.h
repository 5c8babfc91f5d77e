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

using UDSKey = std::array<unsigned char, 32>;

// SHA-256 of the identifier followed by the lower-case hex of SHA-256 of the
// identifier. The identifier's bytes are used exactly as read.
UDSKey getUDSEncryptionKey(std::string_view device_id);

class UDSCrypto {
 public:
  explicit UDSCrypto(const UDSKey& key) : key_(key) {}

  Result<std::string> Encrypt(std::string_view plaintext) const;
  // Appends the sealed text to `out`, so that a frame can be built without
  // copying a large message again.
  Status EncryptTo(std::string_view plaintext, std::string* out) const;
  Result<std::string> Decrypt(std::string_view sealed) const;
  // Decrypt for a sealed text the caller owns: `message` is replaced by the
  // plaintext (and left unspecified on failure), so that a screenshot of
  // tens of megabytes is not copied once more on its way.
  Status OpenInPlace(std::string* message) const;

 private:
  UDSKey key_;
};

}  // namespace pw::bridge
