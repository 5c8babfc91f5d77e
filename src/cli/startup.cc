#include "cli/startup.h"

#include "cli/flags.h"
#include "cli/help.h"
#include "cli/logging_setup.h"
#include "common/logger.h"
#include "platform/platform.h"

namespace pw::cli {

int RunMain(const std::vector<std::string>& args, const RunServerFn& run_server) {
  // Logging comes before the flags, so every run, a rejected one included,
  // leaves its line in the log file.
  SetUpLogging();

  bool help = false, h = false, version = false, v = false;
  std::string profile = "default";
  FlagSet flags;
  flags.Bool("help", &help, "Show help message");
  flags.Bool("h", &h, "Show help message");
  flags.Bool("version", &version, "Show version information");
  flags.Bool("v", &v, "Show version information");
  flags.String("profile", &profile, "Default profile to use for operations");

  const std::string program = args.empty() ? std::string(kProgramName) : args[0];
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  Status parsed = flags.Parse(rest);
  if (!parsed.ok()) {
    platform::WriteStderr(parsed.message() + "\n" + flags.Usage(program));
    return 2;
  }

  if (help || h) {
    ShowHelp();
    return 0;
  }
  if (version || v) {
    (void)platform::WriteStdout(VersionLine());  // as for the help text
    return 0;
  }

  logger::Log("[MCP] Using default profile: " + profile);
  run_server(profile);
  return 0;
}

}  // namespace pw::cli
