#include "common/logger.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace pw::logger {
namespace {

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}

// The opened log file, held for the rest of the process once set.
std::unique_ptr<platform::AppendFile>& Output() {
  static auto* file = new std::unique_ptr<platform::AppendFile>();
  return *file;
}

}  // namespace

void Log(std::string_view message) {
  std::string line = platform::LocalTimestamp();
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(Mutex());
  if (Output()) {
    (void)Output()->Write(line);  // a failed log write is ignored
  } else {
    platform::WriteStderr(line);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  std::_Exit(1);
}

void SetOutput(std::unique_ptr<platform::AppendFile> file) {
  std::lock_guard<std::mutex> lock(Mutex());
  Output() = std::move(file);
}

}  // namespace pw::logger
