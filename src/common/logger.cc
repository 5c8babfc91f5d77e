// The process-wide logger and the escaping of outside text for its lines.
#include "common/logger.h"

#include <algorithm>
#include <string>

#include "base/hex.h"
#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "common/redaction.h"

namespace pw::logger {
namespace {

// Where lines go: the log file once set, else standard error. Never
// destroyed, so that a thread still logging while the process exits finds
// it intact.
struct Sink {
  Mutex mu;
  std::unique_ptr<platform::AppendFile> file GUARDED_BY(mu);
};

Sink& TheSink() {
  static auto* sink = new Sink();
  return *sink;
}

// The length of the UTF-8 sequence at `at`; 1 for a byte that starts none
// (which is then judged alone), so that a line feed after a stray lead byte
// is still seen and escaped.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  char32_t code_point;
  return std::max<std::size_t>(1, utf8::DecodeSequence(text, at, &code_point));
}

// The escape of one character, or empty when it is kept as it is.
std::string EscapeOf(std::string_view character) {
  const auto b0 = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) {
    switch (b0) {
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default:
        if (b0 < 0x20 || b0 == 0x7f) return std::string{'\\', 'x', kHexDigits[b0 >> 4], kHexDigits[b0 & 0xf]};
        return {};
    }
  }
  const auto b1 = static_cast<unsigned char>(character[1]);
  // C1 controls (U+0080 to U+009F; U+0085 is a line break to some readers).
  if (character.size() == 2 && b0 == 0xc2 && b1 <= 0x9f) {
    return std::string{'\\', 'u', '0', '0', kHexDigits[b1 >> 4], kHexDigits[b1 & 0xf]};
  }
  // U+2028 and U+2029, the line and paragraph separators.
  if (character.size() == 3 && b0 == 0xe2 && b1 == 0x80) {
    const auto b2 = static_cast<unsigned char>(character[2]);
    if (b2 == 0xa8) return "\\u2028";
    if (b2 == 0xa9) return "\\u2029";
  }
  return {};
}

}  // namespace

std::string Outside(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kOutsideLimit) + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = SequenceLength(text, i);
    const std::string_view character = text.substr(i, length);
    const std::string escape = EscapeOf(character);
    const std::string_view piece = escape.empty() ? character : std::string_view(escape);
    // Cut before a character or escape that would cross the limit, never inside it.
    if (out.size() + piece.size() > kOutsideLimit) break;
    out.append(piece);
    i += length;
  }
  if (i < text.size()) out += "... [cut: " + std::to_string(text.size()) + " bytes in all]";
  return out;
}

std::string OutsideJson(const json::Value& value) { return Outside(RedactedJson(value)); }

void Log(std::string_view message) {
  std::string line = platform::LocalTimestamp();
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  Sink& sink = TheSink();
  MutexLock lock(&sink.mu);
  if (sink.file) {
    (void)sink.file->Write(line);  // a failed log write is ignored
  } else {
    platform::WriteStderr(line);
  }
}

void SetOutput(std::unique_ptr<platform::AppendFile> file) {
  Sink& sink = TheSink();
  MutexLock lock(&sink.mu);
  sink.file = std::move(file);
}

}  // namespace pw::logger
