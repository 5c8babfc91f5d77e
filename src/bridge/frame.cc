#include "bridge/frame.h"

namespace pw::bridge {
namespace {

// Fills `size` bytes; `started` tells whether bytes of this frame came before.
Status ReadFull(platform::Connection& conn, char* buffer, std::size_t size, bool started) {
  std::size_t got = 0;
  while (got < size) {
    Result<std::size_t> n = conn.Read(buffer + got, size - got);
    if (!n.ok()) return n.status();
    if (n.value() == 0) return Status::Error(started || got > 0 ? "unexpected EOF" : "EOF");
    got += n.value();
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> SealFrame(const UDSCrypto& crypto, std::string_view json) {
  std::string frame(4, '\0');
  if (Status s = crypto.EncryptTo(json, &frame); !s.ok()) return s;
  const std::size_t n = frame.size() - 4;
  // A longer text would wrap the length field and corrupt the stream.
  if (n > UINT32_MAX) {
    return Status::Error("message of " + std::to_string(n) + " bytes does not fit in a frame");
  }
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

Result<std::string> ReadFrame(platform::Connection& conn) {
  unsigned char header[4];
  if (Status s = ReadFull(conn, reinterpret_cast<char*>(header), 4, false); !s.ok()) return s;
  const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                     (uint32_t{header[2]} << 8) | header[3];
  if (n > kMaxFrameLength) {
    return Status::Error("frame length " + std::to_string(n) + " exceeds the limit of " +
                         std::to_string(kMaxFrameLength) + " bytes");
  }
  // Allocated first and advised before it is written: a screenshot's frame
  // is tens of megabytes.
  std::string body;
  body.reserve(n);
  platform::AdviseLargeBuffer(body.data(), n);
  body.resize(n);
  if (Status s = ReadFull(conn, body.data(), n, true); !s.ok()) return s;
  return body;
}

}  // namespace pw::bridge
