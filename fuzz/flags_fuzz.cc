// The command-line flag parser with the program's own flags. The input is the
// argument list, arguments separated by NUL bytes. Whatever the arguments,
// parsing either succeeds or explains itself, and a quoted value shows no raw
// control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/quote.h"
#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }

  bool help = false, h = false, version = false, v = false;
  std::string profile = "default";
  pw::cli::FlagSet flags;
  flags.Bool("help", &help, "Show help message");
  flags.Bool("h", &h, "Show help message");
  flags.Bool("version", &version, "Show version information");
  flags.Bool("v", &v, "Show version information");
  flags.String("profile", &profile, "Default profile to use for operations");

  pw::Status parsed = flags.Parse(args);
  if (!parsed.ok() && parsed.message().empty()) std::abort();
  (void)flags.Usage(args[0]);
  const std::string quoted = pw::QuoteVisible(args.back());
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
