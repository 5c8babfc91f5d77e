// Durations as log lines print them: "2s", "10ms", "1.5s", "1m30s", "0s".
#pragma once

#include <chrono>
#include <string>

namespace pw::bridge {

std::string FormatDuration(std::chrono::milliseconds d);

}  // namespace pw::bridge
