// Sends the process-wide log to a temporary file for the life of the object,
// so that tests can read back the lines they expect.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace pw::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // back to standard error

  // The lines so far, without their date and time.
  std::vector<std::string> Lines() const;
  // How many lines contain `text`.
  int Count(std::string_view text) const;
  // Waits until `count` lines contain `text`; false after `limit`.
  bool WaitFor(std::string_view text, int count, std::chrono::milliseconds limit) const;
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace pw::testing
