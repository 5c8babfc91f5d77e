// The log file's set-up: its folder, appending across starts, the fall-back
// to standard error, and the first lines of every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/logging_setup.h"
#include "cli/startup.h"
#include "common/logger.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::cli {
namespace {

using ::pw::platform::JoinPath;
using ::pw::testing::ScopedEnv;
using ::pw::testing::TempDir;

// Nineteen characters of date and time and one space make up the 20 that Message() cuts off.
const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Binary mode keeps any carriage return visible in the result. A file that cannot be opened gives
// an empty list rather than an error, so callers check the number of lines or the whole content.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line without its 20-character date-and-time prefix, which must be there.
std::string Message(const std::string& line) {
  EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
  // substr(20) throws on a shorter line, so such a line is returned whole and the expectation
  // above reports it.
  return line.size() < 20 ? line : line.substr(20);
}

class LoggingTest : public ::testing::Test {
 protected:
  TempDir data_;
  ScopedEnv data_dir_{"USER_DATA_DIR", data_.path()};
  // Spelled out here instead of taken from LogPath(), so that LogPath() itself can be checked
  // against it. It needs data_ to be initialized first.
  const std::string log_path_ = JoinPath({data_.path(), "Logs", "mcp.log"});
};

TEST_F(LoggingTest, CreatesFolderAndAppendsAcrossStarts) {
  EXPECT_EQ(LogPath(), log_path_);
  ::testing::internal::CaptureStderr();
  SetUpLogging();
  logger::Log("[MCP] first run");
  // A second set-up in the same process stands for a second start. Each set-up writes its own
  // "Logging to" line, so two runs with one message each make four lines, and a file truncated on
  // opening would show only two.
  SetUpLogging();
  logger::Log("[MCP] second run");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const std::vector<std::string> lines = Lines(log_path_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Message(lines[0]), "[MCP] Logging to: " + log_path_);
  EXPECT_EQ(Message(lines[1]), "[MCP] first run");
  EXPECT_EQ(Message(lines[2]), "[MCP] Logging to: " + log_path_);
  EXPECT_EQ(Message(lines[3]), "[MCP] second run");
}

TEST_F(LoggingTest, FallsBackToStandardErrorWhenLogsIsAFile) {
  // A plain file with the folder's name makes creating the folder fail.
  data_.WriteFile("Logs", "not a folder");
  ::testing::internal::CaptureStderr();
  SetUpLogging();
  logger::Log("[MCP] later line");
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::istringstream in(err);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The system's own text follows the path; it differs between systems.
  const std::string warning = "[MCP] Warning: Failed to create log directory: mkdir " +
                              JoinPath({data_.path(), "Logs"}) + ": ";
  // rfind() with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(Message(first).rfind(warning, 0), 0u) << first;
  // Strictly longer, so the system's text after the path must not be empty.
  EXPECT_GT(Message(first).size(), warning.size()) << first;
  EXPECT_EQ(Message(second), "[MCP] later line");
}

TEST_F(LoggingTest, FallsBackToStandardErrorWhenTheFileCannotBeOpened) {
  // Creates the Logs folder as well, so the folder step succeeds and only opening the file can
  // fail.
  std::filesystem::create_directories(log_path_);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  SetUpLogging();
  logger::Log("[MCP] later line");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string warning = "[MCP] Warning: Failed to open log file: open " + log_path_ + ": ";
  // The warning must begin right after the 20-character stamp of the first line.
  EXPECT_EQ(err.find(warning), 20u) << err;
  EXPECT_GT(err.find('\n'), 20u + warning.size()) << err;  // the system's text, then the line's end
  EXPECT_NE(err.find(" [MCP] later line\n"), std::string::npos) << err;
}

TEST_F(LoggingTest, EveryRunLogsFirstAndTheServerRunLogsItsProfile) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A version run, a refused command line and a server run share one log file. The first two must
  // leave a line there too, so logging has to be set up before the arguments are judged.
  EXPECT_EQ(RunMain({"pagewright", "-v"}, [](const std::string&) {}), 0);
  EXPECT_EQ(RunMain({"pagewright", "--bad"}, [](const std::string&) {}), 2);
  EXPECT_EQ(RunMain({"pagewright", "--profile", "work"}, [](const std::string&) { logger::Log("[MCP] server ran"); }),
            0);
  // The usage text follows, so only the start is compared. The match at position 0 also shows that
  // no log line came before it on standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("flag provided but not defined: -bad\n", 0), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "pagewright version 1.0.4-beta\n");

  std::vector<std::string> messages;
  for (const std::string& line : Lines(log_path_)) messages.push_back(Message(line));
  const std::string logging_to = "[MCP] Logging to: " + log_path_;
  // One "Logging to" line from each of the three runs, then two lines from the last run alone. The
  // profile line must precede the callback's own line, so it is logged before the server starts.
  EXPECT_EQ(messages, (std::vector<std::string>{logging_to, logging_to, logging_to, "[MCP] Using default profile: work",
                                                "[MCP] server ran"}));
}

}  // namespace
}  // namespace pw::cli
