// Padded base64, standard (alphabet A-Z a-z 0-9 + /, "=" fill) and with the
// URL alphabet (- _ for + /). Table-driven: screenshots of tens of megabytes
// pass through here, so output is sized once and no byte allocates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pw {

inline std::size_t Base64EncodedSize(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the encoding of `bytes` to `out`.
void AppendBase64(std::string& out, std::string_view bytes);
std::string Base64Encode(std::string_view bytes);

// Strict decoding: the length is a multiple of four, padding is present and
// only at the end, the unused bits of the last group are zero (so every text
// has exactly one decoding), and nothing outside the alphabet is accepted.
// Failures read "illegal base64 data at input byte %d".
Result<std::string> Base64Decode(std::string_view text);

// Decodes as Base64Decode does into `out`, which has room for
// text.size() / 4 * 3 bytes. `out` may be text.data() itself or lie before it
// in the same buffer, so that a large text is decoded where it stands.
// Returns the number of bytes written.
Result<std::size_t> Base64DecodeInto(std::string_view text, char* out);

// Whether Base64Decode accepts `text`: it is then exactly what
// Base64Encode gives for its bytes, and can be passed on as it is.
bool IsCanonicalBase64(std::string_view text);

// The same, but carriage returns and line feeds anywhere are skipped, and
// unused bits in the last group are ignored: base64 written in lines by
// scripts decodes as if it were one line.
Result<std::string> Base64DecodeIgnoringLineBreaks(std::string_view text);

// The URL alphabet, padded. Decoding refuses what Base64Decode refuses
// except that unused bits in the last group are ignored.
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace pw
