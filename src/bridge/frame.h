// Pipe frames: a 4-byte big-endian length, then that many bytes of sealed
// text. Frames follow one another with nothing between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/uds_crypto.h"
#include "common/result.h"
#include "platform/platform.h"

namespace pw::bridge {

// The largest frame body accepted. The length field could announce 4 GiB;
// anything above this is a read failure, refused before allocating.
inline constexpr std::size_t kMaxFrameLength = std::size_t{256} << 20;

// Seals `json` and returns the whole frame, ready for one write. Sealing
// failures are returned unchanged.
Result<std::string> SealFrame(const UDSCrypto& crypto, std::string_view json);

// Reads one frame body (the sealed text). The stream ending before the frame
// begins is "EOF", inside it "unexpected EOF"; read failures pass unchanged.
Result<std::string> ReadFrame(platform::Connection& conn);

}  // namespace pw::bridge
