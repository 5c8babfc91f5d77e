// The one process-wide plain-text logger. Each call writes exactly one line,
// "YYYY/MM/DD HH:MM:SS message", with one write, under the logger's lock. Its
// output starts as standard error and is switched once to the log file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.h"
#include "platform/platform.h"

namespace pw::logger {

// A line break is added unless the message already ends with one.
void Log(std::string_view message);

// How much of one value from outside a log line keeps.
inline constexpr std::size_t kOutsideLimit = 1024;

// Text from outside the program (the client, the browser application) made
// fit for a log line: control characters, and the Unicode line and paragraph
// separators, are escaped ("\n", "\x1b", "\u2028"), so that no such text can
// start a line of its own; and what is longer than kOutsideLimit bytes is cut
// there, followed by "... [cut: N bytes in all]". Every call site that puts an
// outside value into a log line passes it through here; the program's own
// format texts keep their line breaks.
std::string Outside(std::string_view text);
// The same for a JSON value, written as JSON text first, with the value of
// every member that names a secret written as "[redacted]" (redaction.h).
std::string OutsideJson(const json::Value& value);

// Switches the output to `file` (held for the rest of the process); nullptr
// switches back to standard error.
void SetOutput(std::unique_ptr<platform::AppendFile> file);

}  // namespace pw::logger
