// Durations written for log lines.
#include "bridge/duration_text.h"

namespace pw::bridge {

std::string FormatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms < 1000) return sign + std::to_string(ms) + "ms";

  // Seconds with the fraction's trailing zeros dropped, after whole hours and
  // minutes: 90s is "1m30s", an hour is "1h0m0s".
  std::string seconds = std::to_string(ms / 1000 % 60);
  if (const int64_t frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    seconds += "." + digits;
  }
  const int64_t minutes = ms / 60000;
  if (minutes == 0) return sign + seconds + "s";
  const int64_t hours = minutes / 60;
  if (hours == 0) return sign + std::to_string(minutes) + "m" + seconds + "s";
  return sign + std::to_string(hours) + "h" + std::to_string(minutes % 60) + "m" + seconds + "s";
}

}  // namespace pw::bridge
