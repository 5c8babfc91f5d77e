/*
 * Points the process-wide logger at a file in a temporary folder and answers questions about it by
 * reading that file again on each call. Nothing is cached, so lines logged between two calls are
 * seen by the second.
 */
#include "support/log_capture.h"

#include <thread>

#include "common/logger.h"
#include "platform/platform.h"

namespace pw::testing {

namespace {
constexpr std::size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS "
}  // namespace

LogCapture::LogCapture() : path_(dir_.path() + "/test.log") {
  Result<std::unique_ptr<platform::AppendFile>> file = platform::OpenAppendFile(path_, 0600);
  if (file.ok()) logger::SetOutput(std::move(file.value()));
}

// Runs before the members are destroyed, so logging has moved away by the time dir_ removes the
// folder.
LogCapture::~LogCapture() { logger::SetOutput(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  Result<std::string> text = platform::ReadFile(path_);
  if (!text.ok()) return lines;
  std::size_t start = 0;
  const std::string& t = text.value();
  while (start < t.size()) {
    std::size_t end = t.find('\n', start);
    // A last line without its newline still counts, so a line may be seen half written.
    if (end == std::string::npos) end = t.size();
    const std::string_view line(t.data() + start, end - start);
    // A line too short to hold a stamp is kept whole.
    lines.emplace_back(line.size() >= kStampSize ? line.substr(kStampSize) : line);
    start = end + 1;
  }
  return lines;
}

int LogCapture::Count(std::string_view text) const {
  int n = 0;
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool LogCapture::WaitFor(std::string_view text, int count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Counts before looking at the clock, so lines already there satisfy even a limit of zero.
  while (Count(text) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pw::testing
