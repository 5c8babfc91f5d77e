// The command line: help and version texts, the choice between them and the
// server, and the command lines refused with their exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/help.h"
#include "cli/startup.h"
#include "support/temp_dir.h"

namespace pw::cli {
namespace {

using ::pw::testing::ScopedEnv;
using ::pw::testing::TempDir;

// A one-letter boolean flag has its text on the same line after a tab; the others have it on the
// next line. The program path is the one that StartupTest::Run() passes as the first argument.
const char kUsage[] =
    "Usage of /opt/pw/pagewright:\n"
    "  -h\tShow help message\n"
    "  -help\n"
    "    \tShow help message\n"
    "  -profile string\n"
    "    \tDefault profile to use for operations (default \"default\")\n"
    "  -v\tShow version information\n"
    "  -version\n"
    "    \tShow version information\n";

// Compared byte for byte with HelpText(). Unlike the usage text it names the program without a
// path, whatever the first argument was.
const char kHelp[] =
    "pagewright - MCP Server for Tessaly\n"
    "\n"
    "Usage:\n"
    "  pagewright                   Start MCP server\n"
    "  pagewright --help            Show this help message\n"
    "  pagewright --version         Show version information\n"
    "  pagewright --profile=<id>    Start with specific profile (default: \"default\")\n"
    "\n"
    "Description:\n"
    "  Runs an MCP server that communicates via standard input/output (stdio mode).\n"
    "  This is designed for local clients like Claude Desktop.\n"
    "\n"
    "Flags:\n"
    "  --help, -h           Show this help message\n"
    "  --version, -v        Show version information\n"
    "  --profile=<id>       Default profile ID to use (default: \"default\")\n"
    "\n"
    "Examples:\n"
    "  # Start the MCP server with default profile\n"
    "  pagewright\n"
    "\n"
    "  # Start with a specific profile\n"
    "  pagewright --profile=my-profile\n"
    "\n"
    "  # Show version\n"
    "  pagewright --version\n"
    "\n"
    "The server runs in stdio mode by default for MCP communication.\n"
    "The main Electron application (tsly) should be run separately.\n";

struct Outcome {
  // Neither status the tests expect, 0 or 2, so a result that was never set cannot pass.
  int status = -1;
  std::string out, err;
  // Being optional, it tells a server run with an empty profile, as after "--profile=", from no
  // server run at all.
  std::optional<std::string> served_profile;  // set when the server ran
};

class StartupTest : public ::testing::Test {
 protected:
  // Takes the arguments without the program name and puts that in front. The callback stands in
  // for the server: it records the profile and returns at once, so RunMain() comes back with its
  // status. Both captures are ended before returning, which the next Run() in the same test relies
  // on.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/pw/pagewright");
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    o.status = RunMain(args, [&](const std::string& profile) { o.served_profile = profile; });
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }

  // Must stay ahead of data_dir_, whose initializer reads its path; members are initialized in the
  // order they are declared.
  TempDir data_;
  ScopedEnv data_dir_{"USER_DATA_DIR", data_.path()};  // keeps the log out of stderr
};

TEST(Help, TextAndVersionLine) {
  EXPECT_EQ(HelpText(), kHelp);
  EXPECT_EQ(VersionLine(), "pagewright version 1.0.4-beta\n");
}

TEST_F(StartupTest, ChoosesHelpVersionOrServer) {
  const std::string kVersion = "pagewright version 1.0.4-beta\n";
  // Help wins over version whatever their order, and either one keeps the server from running. One
  // dash and two mean the same. In {"-help", "false"} the flag is already true when "false", a
  // plain argument, ends the parsing.
  const struct {
    std::vector<std::string> args;
    std::string out;                     // help or version text
    std::optional<std::string> profile;  // the server's profile when it runs
  } cases[] = {
      {{}, "", "default"},
      {{"--help", "--version"}, kHelp, std::nullopt},
      {{"-h=true", "-version"}, kHelp, std::nullopt},
      {{"--h"}, kHelp, std::nullopt},
      {{"-help", "false"}, kHelp, std::nullopt},  // a separate value is not taken
      {{"--help=false", "--version"}, kVersion, std::nullopt},
      {{"-v"}, kVersion, std::nullopt},
      {{"--version=T", "-help=0"}, kVersion, std::nullopt},
      {{"--version=1", "--version=FALSE"}, "", "default"},  // the last value wins
      {{"-h=f", "-v=False", "-help=F", "-version=false"}, "", "default"},
      {{"--profile", "work", "--help"}, kHelp, std::nullopt},
      {{"--profile=work"}, "", "work"},
      {{"-profile", "a", "--profile=b"}, "", "b"},
      {{"--profile="}, "", ""},
      {{"--profile", "--help"}, "", "--help"},  // the next argument, whatever it is
      {{"--profile=x=y"}, "", "x=y"},
      {{"work", "--help"}, "", "default"},  // parsing stops at the first plain argument
      {{"-", "--help"}, "", "default"},
      {{"--", "--help"}, "", "default"},
      {{"--profile=p", "--", "-v"}, "", "p"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The cases have no names, so the joined arguments label a failure.
    for (const auto& a : c.args) shown += a + " ";
    Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 0) << shown;
    EXPECT_EQ(o.out, c.out) << shown;
    EXPECT_EQ(o.err, "") << shown;
    // An empty optional equals only another empty one, so this also checks that the server did not
    // run for help or version.
    EXPECT_EQ(o.served_profile, c.profile) << shown;
  }
}

TEST_F(StartupTest, RejectedCommandLines) {
  // The whole line is parsed before anything is acted on, so a bad flag after "--help" is still
  // refused. Messages name an unknown flag with one dash, however many were typed, but repeat a
  // badly formed argument whole. Rejected values are quoted: control characters, the invalid byte
  // ff and the line separator U+2028 come out escaped, while the valid two-byte character c3 a9
  // stays as it is.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-verbose=1", "--help"}, "flag provided but not defined: -verbose"},
      {{"--help", "--nope"}, "flag provided but not defined: -nope"},
      {{"--profile"}, "flag needs an argument: -profile"},
      {{"--help=yes"}, "invalid boolean value \"yes\" for -help: parse error"},
      {{"-h="}, "invalid boolean value \"\" for -h: parse error"},
      {{"-v=on"}, "invalid boolean value \"on\" for -v: parse error"},
      {{"--version=tRUE"}, "invalid boolean value \"tRUE\" for -version: parse error"},
      {{"-h=a\"b\\\t\n\x01"}, "invalid boolean value \"a\\\"b\\\\\\t\\n\\x01\" for -h: parse error"},
      {{"-h=\xff\xc3\xa9\xe2\x80\xa8"}, "invalid boolean value \"\\xff\xc3\xa9\\u2028\" for -h: parse error"},
      {{"---help"}, "bad flag syntax: ---help"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "") << c.message;
    // The message comes first on standard error, followed by the full usage text; standard output
    // stays empty.
    EXPECT_EQ(o.err, c.message + "\n" + kUsage);
    EXPECT_FALSE(o.served_profile.has_value()) << c.message;
  }
}

TEST(FlagSet, UsageListsFlagsInLexicalOrder) {
  // The starting values serve as the defaults in the usage text. False and the empty string are
  // left unmentioned, while true and "x y" are shown, the string in quotes.
  bool b1 = false, b2 = true;
  std::string empty, text = "x y";
  FlagSet flags;
  // Registered out of order on purpose: zeta, b, s, alpha must be listed as alpha, b, s, zeta. Of
  // the one-letter flags only the boolean b keeps its text on the same line; s is followed by its
  // type, and its text moves to the next line.
  flags.String("zeta", &empty, "Z");
  flags.Bool("b", &b2, "B");
  flags.String("s", &text, "S");
  flags.Bool("alpha", &b1, "A");
  EXPECT_EQ(flags.Usage("prog"),
            "Usage of prog:\n"
            "  -alpha\n    \tA\n"
            "  -b\tB (default true)\n"
            "  -s string\n    \tS (default \"x y\")\n"
            "  -zeta string\n    \tZ\n");
}

}  // namespace
}  // namespace pw::cli
