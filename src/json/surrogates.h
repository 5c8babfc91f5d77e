// Lone surrogate escapes. "\ud800" without a low half after it, or "\udc00"
// without a high half before it, is valid JSON grammar, and the JSON writers
// of Node and Python produce it for text holding a lone surrogate; RapidJSON
// refuses the first and turns the second into bytes that are not UTF-8. Both
// are rewritten here, before the reader sees them, as the escape "\ufffd",
// which has the same length, so offsets in error messages stay true.
#pragma once

#include <cstddef>

namespace pw::json {

// Rewrites every lone surrogate escape in text[0, size) as "\ufffd" and
// returns how much of the text is settled. When `at_end` is false, the text
// may be the front of a longer one: an escape cut at its end (or a high half
// whose low half may follow) is left for the caller to hand over again at the
// front of the next piece, and the returned size stops before it. When
// `at_end` is true the whole text is settled.
std::size_t MendLoneSurrogates(char* text, std::size_t size, bool at_end);

}  // namespace pw::json
