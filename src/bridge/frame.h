// Pipe frames: a 4-byte big-endian length, then that many bytes of sealed
// text. Frames follow one another with nothing between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/sealing.h"
#include "platform/platform.h"

namespace pw::bridge {

// The largest frame body accepted. The length field could announce 4 GiB;
// anything above this is a read failure, refused before allocating.
inline constexpr std::size_t kMaxFrameLength = std::size_t{256} << 20;

// Seals `json` and returns the whole frame, ready for one write. Sealing
// failures are returned unchanged.
Result<std::string> SealFrame(const Sealer& sealer, std::string_view json);

// How long a frame may take from its first byte to its last. A peer that
// announces a frame and then goes silent would otherwise hold the reader,
// and every caller after it, for ever.
inline constexpr std::chrono::milliseconds kFrameCompletionLimit{30000};

// Reads one frame body (the sealed text), waiting as long as it takes for
// the frame to begin and at most `limit` from then on for the rest. The
// stream ending before the frame begins is "EOF", inside it "unexpected EOF";
// read failures pass unchanged. The body's buffer grows as its bytes arrive,
// so a length that is announced but never sent costs no memory. `mid_frame`,
// when given, is true from the frame's first byte until ReadFrame returns:
// a caller whose answer is overdue can tell a peer that stalled inside a
// frame.
Result<std::string> ReadFrame(platform::Connection& conn, std::chrono::milliseconds limit = kFrameCompletionLimit,
                              std::atomic<bool>* mid_frame = nullptr);

}  // namespace pw::bridge
