// The pipe's frame reader and opener: the input is what the browser
// application's side of the pipe sends, handed over in reads of a size taken
// from the first byte. Every frame either opens or is refused, the stream's
// end or a bad length stops reading, and whatever opens seals and opens again
// unchanged. The key is the one the seed corpus was sealed with (device
// identifier "fuzz-device").
//
// A frame announcing up to 256 MiB is allocated before its bytes arrive; so
// that each run stays fast, a length within the bound but far beyond the
// input is shortened to just past the input's end (the frame is still cut
// short). Lengths above the bound are kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/frame.h"
#include "bridge/sealing.h"
#include "platform/platform.h"

namespace {

class MemoryConnection final : public pw::platform::Connection {
 public:
  MemoryConnection(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  pw::platform::Transfer ReadSome(char* buffer, std::size_t size, pw::platform::Deadline) override {
    const size_t n = std::min({size, chunk_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    pw::platform::Transfer t;
    t.bytes = n;
    return t;
  }
  pw::platform::Transfer WriteAll(std::string_view bytes, pw::platform::Deadline) override {
    pw::platform::Transfer t;
    t.bytes = bytes.size();
    return t;
  }
  void Close() override {}
  bool PeerEnded() override { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  size_t chunk_;
};

// Walks the frames of `stream` and shortens lengths as described above.
void ShortenUnreachableLengths(std::string& stream) {
  size_t at = 0;
  while (stream.size() - at >= 4) {
    auto* p = reinterpret_cast<unsigned char*>(stream.data() + at);
    const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    const size_t left = stream.size() - at - 4;
    if (n > pw::bridge::kMaxFrameLength) return;
    if (n <= left) {
      at += 4 + n;
      continue;
    }
    const uint32_t shorter = static_cast<uint32_t>(std::min<size_t>(n, left + 1 + n % 64));
    p[0] = static_cast<unsigned char>(shorter >> 24);
    p[1] = static_cast<unsigned char>(shorter >> 16);
    p[2] = static_cast<unsigned char>(shorter >> 8);
    p[3] = static_cast<unsigned char>(shorter);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const pw::bridge::Sealer crypto(pw::bridge::DeriveSealingKey("fuzz-device"));
  const size_t chunk = data[0] == 0 ? size : data[0];
  std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  ShortenUnreachableLengths(stream);
  MemoryConnection conn(stream, chunk);

  for (;;) {
    pw::Result<std::string> body = pw::bridge::ReadFrame(conn);
    if (!body.ok()) break;
    if (body.value().size() > pw::bridge::kMaxFrameLength) std::abort();
    pw::Result<std::string> plaintext = crypto.Open(body.value());
    if (!plaintext.ok()) continue;

    pw::Result<std::string> frame = pw::bridge::SealFrame(crypto, plaintext.value());
    if (!frame.ok()) std::abort();
    MemoryConnection again(frame.value(), frame.value().size());
    pw::Result<std::string> reread = pw::bridge::ReadFrame(again);
    if (!reread.ok()) std::abort();
    pw::Result<std::string> reopened = crypto.Open(reread.value());
    if (!reopened.ok() || reopened.value() != plaintext.value()) std::abort();
  }
  return 0;
}
