// Base64 both ways: any bytes encode and decode back unchanged; any text that
// decodes strictly is the one encoding of what it decodes to; decoding that
// skips line breaks never yields more than the text can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string encoded = pw::Base64Encode(bytes);
  if (encoded.size() != pw::Base64EncodedSize(size)) std::abort();
  pw::Result<std::string> back = pw::Base64Decode(encoded);
  if (!back.ok() || back.value() != bytes) std::abort();

  if (pw::Result<std::string> strict = pw::Base64Decode(bytes); strict.ok()) {
    if (pw::Base64Encode(strict.value()) != bytes) std::abort();
  }
  if (pw::Result<std::string> lax = pw::Base64DecodeIgnoringLineBreaks(bytes); lax.ok()) {
    if (lax.value().size() > size / 4 * 3) std::abort();
    pw::Result<std::string> again = pw::Base64Decode(pw::Base64Encode(lax.value()));
    if (!again.ok() || again.value() != lax.value()) std::abort();
  }
  return 0;
}
