// Writing and reading length-prefixed frames on the pipe.
#include "bridge/frame.h"

#include <algorithm>

#include "bridge/duration_text.h"

namespace pw::bridge {
namespace {

// The first piece of a large body's buffer; the buffer doubles as bytes fill
// it, so a frame costs at most twice what has arrived of it.
constexpr std::size_t kFirstPiece = std::size_t{1} << 20;

// Reads into `buffer` until `size` bytes are there. `*deadline` is the end of
// the frame's time, kNoDeadline until its first byte came; `got_before`
// counts the frame's earlier bytes, for the texts. `mid_frame` (may be null)
// is set when the first byte comes.
Status ReadFull(platform::Connection& conn, char* buffer, std::size_t size, std::size_t got_before,
                platform::Deadline* deadline, std::chrono::milliseconds limit, const std::string& whole,
                std::atomic<bool>* mid_frame) {
  std::size_t got = 0;
  while (got < size) {
    platform::Transfer t = conn.ReadSome(buffer + got, size - got, *deadline);
    if (t.status.IsTimedOut()) {
      return Status::Error("frame incomplete after " + FormatDuration(limit) + ": " + std::to_string(got_before + got) +
                           " of " + whole + " received");
    }
    if (!t.ok()) return t.status;
    if (t.bytes == 0) return Status::Error(got_before + got > 0 ? "unexpected EOF" : "EOF");
    if (*deadline == platform::kNoDeadline) {
      *deadline = std::chrono::steady_clock::now() + limit;
      if (mid_frame != nullptr) *mid_frame = true;
    }
    got += t.bytes;
  }
  return Status::Ok();
}

}  // namespace

Result<std::string> SealFrame(const Sealer& sealer, std::string_view json) {
  std::string frame(4, '\0');
  if (Status s = sealer.SealTo(json, &frame); !s.ok()) return s;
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

Result<std::string> ReadFrame(platform::Connection& conn, std::chrono::milliseconds limit,
                              std::atomic<bool>* mid_frame) {
  struct FrameOver {
    std::atomic<bool>* flag;
    ~FrameOver() {
      if (flag != nullptr) *flag = false;
    }
  } over{mid_frame};
  platform::Deadline deadline = platform::kNoDeadline;
  unsigned char header[4];
  if (Status s = ReadFull(conn, reinterpret_cast<char*>(header), 4, 0, &deadline, limit, "its 4 length bytes",
                          mid_frame);
      !s.ok()) {
    return s;
  }
  const uint32_t n = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
  if (n > kMaxFrameLength) {
    return Status::Error("frame length " + std::to_string(n) + " exceeds the limit of " +
                         std::to_string(kMaxFrameLength) + " bytes");
  }
  const std::string whole = std::to_string(std::size_t{4} + n) + " bytes";
  std::string body;
  std::size_t got = 0;
  while (got < n) {
    // The length is the peer's word only: memory follows the bytes that
    // really came. Each new piece is advised before it is written, for a
    // screenshot's frame of tens of megabytes.
    const std::size_t size = std::min<std::size_t>(n, std::max(kFirstPiece, 2 * got));
    body.reserve(size);
    platform::AdviseLargeBuffer(body.data() + got, size - got);
    body.resize(size);
    if (Status s = ReadFull(conn, body.data() + got, size - got, 4 + got, &deadline, limit, whole, mid_frame);
        !s.ok()) {
      return s;
    }
    got = size;
  }
  return body;
}

}  // namespace pw::bridge
