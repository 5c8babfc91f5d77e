// The one process-wide plain-text logger. Each call writes exactly one line,
// "YYYY/MM/DD HH:MM:SS message", with one write, under the logger's lock. Its
// output starts as standard error and is switched once to the log file.
#pragma once

#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace pw::logger {

// A line break is added unless the message already ends with one.
void Log(std::string_view message);
// Logs, then ends the process with status 1 at once.
[[noreturn]] void Fatal(std::string_view message);

// Switches the output to `file` (held for the rest of the process); nullptr
// switches back to standard error.
void SetOutput(std::unique_ptr<platform::AppendFile> file);

}  // namespace pw::logger
