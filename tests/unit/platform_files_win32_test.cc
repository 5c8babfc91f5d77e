// Environment, files and folders through the wide-character API: names with
// letters beyond ASCII survive the round trip, and files keep their bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::platform {
namespace {

using ::pw::testing::ScopedEnv;
using ::pw::testing::TempDir;

// Drives the environment, folder and file calls with a folder name of accented and Japanese
// letters, written as UTF-8 bytes. The file tests work inside a temporary folder, build paths with
// JoinPath, then read back through ReadFile or ListDir what was made there. Failures are checked
// by how their message begins, since the rest comes from the system.
const std::string kUserFolder = "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC";  // "Zoë 日本"

TEST(WindowsFiles, EnvironmentIsUtf8) {
  ScopedEnv set("PW_TEST_FOLDER", "C:\\Users\\" + kUserFolder);
  EXPECT_EQ(GetEnv("PW_TEST_FOLDER"), "C:\\Users\\" + kUserFolder);
  ScopedEnv unset("PW_TEST_FOLDER", "");
  // A variable set to the empty string reads as empty.
  EXPECT_EQ(GetEnv("PW_TEST_FOLDER"), "");
  EXPECT_EQ(DesktopConfigHome(), "");
}

TEST(WindowsFiles, LogFileUnderNonAsciiFolderKeepsLineFeeds) {
  TempDir tmp;
  const std::string logs = JoinPath({tmp.path(), kUserFolder, "AppData", "Roaming", "Quillet Browser", "Logs"});
  ASSERT_TRUE(MakeDirs(logs, 0755).ok());
  ASSERT_TRUE(MakeDirs(logs, 0755).ok()) << "an existing folder is no error";
  EXPECT_TRUE(PathExists(logs));

  const std::string log = JoinPath({logs, "mcp.log"});
  for (const char* line : {"one\n", "two\n"}) {
    Result<std::unique_ptr<AppendFile>> file = OpenAppendFile(log, 0644);
    ASSERT_TRUE(file.ok()) << file.message();
    ASSERT_TRUE(file.value()->Write(line).ok());
  }
  Result<std::string> content = ReadFile(log);
  ASSERT_TRUE(content.ok()) << content.message();
  EXPECT_EQ(content.value(), "one\ntwo\n");

  Result<std::vector<DirEntry>> entries = ListDir(logs);
  ASSERT_TRUE(entries.ok()) << entries.message();
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0].name, "mcp.log");
  EXPECT_FALSE(entries.value()[0].is_dir);
  EXPECT_TRUE(entries.value()[0].info_ok);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(entries.value()[0].mtime_seconds - now), 120);
}

TEST(WindowsFiles, ListsNonAsciiNamesInOrder) {
  TempDir tmp;
  tmp.WriteFile("Scripts/" + kUserFolder + ".mjs", "");
  tmp.WriteFile("Scripts/a.mjs", "");
  tmp.WriteFile("Scripts/sub/x.mjs", "");
  Result<std::vector<DirEntry>> entries = ListDir(JoinPath({tmp.path(), "Scripts"}));
  ASSERT_TRUE(entries.ok()) << entries.message();
  // Three entries, because x.mjs lies a level deeper and ListDir does not descend.
  ASSERT_EQ(entries.value().size(), 3u);
  // The order goes by byte value: "Z" (0x5a) comes before "a" (0x61). Ignoring case would put
  // a.mjs first. The folder gets no place of its own ahead of files.
  EXPECT_EQ(entries.value()[0].name, kUserFolder + ".mjs");
  EXPECT_EQ(entries.value()[1].name, "a.mjs");
  EXPECT_EQ(entries.value()[2].name, "sub");
  EXPECT_TRUE(entries.value()[2].is_dir);
}

TEST(WindowsFiles, FailuresCarryTheOperationPathAndSystemText) {
  TempDir tmp;
  const std::string blocker = tmp.WriteFile("Logs", "a file where a folder should be");
  // A folder cannot be made below a plain file, which forces the failure.
  Status made = MakeDirs(JoinPath({blocker, "deeper"}), 0755);
  ASSERT_FALSE(made.ok());
  // rfind with position 0 finds the text only at the very start, so this is a test for a prefix.
  EXPECT_EQ(made.message().rfind("mkdir ", 0), 0u) << made.message();

  const std::string missing = JoinPath({tmp.path(), "Settings.ini"});
  Result<std::string> read = ReadFile(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message().rfind("open " + missing + ": ", 0), 0u) << read.message();
  // Only the length is compared, as the system's wording can differ with its language.
  EXPECT_GT(read.message().size(), ("open " + missing + ": ").size());

  EXPECT_FALSE(ListDir(missing).ok());
  EXPECT_FALSE(PathExists(missing));
}

TEST(WindowsFiles, TimestampShape) {
  const std::string stamp = LocalTimestamp();
  ASSERT_EQ(stamp.size(), 19u);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    // The shape is "2024/01/31 12:34:56", 19 characters; '0' here stands for any digit.
    const char expected = i == 4 || i == 7 ? '/' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (expected == '0') {
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    } else {
      EXPECT_EQ(stamp[i], expected) << stamp;
    }
  }
}

}  // namespace
}  // namespace pw::platform
