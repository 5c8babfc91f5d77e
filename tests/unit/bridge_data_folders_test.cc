// Where the browser application's data lies: the two resolvers and the
// variables each one reads, the settings file and the device identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/data_folders.h"
#include "platform/platform.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using ::pw::platform::JoinPath;
using ::pw::testing::TempDir;

// Every variable the resolvers read, unset unless a test sets it.
class DataFoldersTest : public ::testing::Test {
 protected:
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

  // A real folder on disk, needed because the choice between candidate folders depends on what
  // exists in them.
  TempDir tmp_;
  testing::DataDirEnv env_;
};

TEST_F(DataFoldersTest, UserDataDirVariableIsTakenUnchanged) {
  SetEnv("APPDATA", tmp_.path());
  // The doubled slash and the "/./" would be lost by any path clean-up, so equality proves that
  // the text is passed through as it is. APPDATA is set as well to show that it does not win.
  SetEnv("USER_DATA_DIR", "some//where/./");
  EXPECT_EQ(DataFolderPath(), "some//where/./");
}

TEST_F(DataFoldersTest, FallbackPrefersTheFolderThatHasProfiles) {
  SetEnv("APPDATA", tmp_.path());
  const std::string upper = JoinPath({tmp_.path(), "Quillet Browser"});
  const std::string lower = JoinPath({tmp_.path(), "quillet-browser"});

  // Neither exists: the upper-case folder anyway.
  EXPECT_EQ(DataFolderPath(), upper);

  // Only the lower-case one has Profiles, and a plain file counts.
  tmp_.WriteFile("quillet-browser/Profiles", "");
  EXPECT_EQ(DataFolderPath(), lower);
  // At this point the data folder is the lower-case one, yet the settings file stays under the
  // upper-case name: the search for Profiles does not affect it.
  ASSERT_TRUE(SettingsFilePath().ok());
  EXPECT_EQ(SettingsFilePath().value(), JoinPath({upper, "Settings.ini"}));

  // Both have one: the upper-case folder wins.
  std::filesystem::create_directories(JoinPath({upper, "Profiles"}));
  EXPECT_EQ(DataFolderPath(), upper);
}

TEST_F(DataFoldersTest, ResolversUseDifferentVariables) {
  SetEnv("USERPROFILE", "/users/zoe");
  SetEnv("LOCALAPPDATA", "/users/zoe/AppData/Local");
  // Set only to show that it leaves both results alone: the default folder is built from
  // USERPROFILE and the settings folder from LOCALAPPDATA.
  SetEnv("USER_DATA_DIR", "/ignored/by/settings");
  EXPECT_EQ(DefaultDataFolderPath(), JoinPath({"/users/zoe", "AppData", "Roaming", "Quillet Browser"}));
  ASSERT_TRUE(SettingsFolderPath().ok());
  EXPECT_EQ(SettingsFolderPath().value(), JoinPath({"/users/zoe/AppData/Local", "Quillet Browser"}));
}

TEST_F(DataFoldersTest, NoBaseFolderAtAll) {
  // With no base the data folder is still answered, as a relative path, whereas the settings
  // resolver reports an error. Callers of the first cannot rely on a failure to notice an empty
  // environment.
  EXPECT_EQ(DataFolderPath(), JoinPath({"AppData", "Roaming", "Quillet Browser"}));
  EXPECT_EQ(SettingsFolderPath().message(), "APPDATA and LOCALAPPDATA not set");
  EXPECT_EQ(SettingsFilePath().message(), "APPDATA and LOCALAPPDATA not set");
  // The resolver's message is kept whole behind a prefix that names the step that failed.
  EXPECT_EQ(ReadDeviceId().message(), "failed to get settings path: APPDATA and LOCALAPPDATA not set");
}

TEST_F(DataFoldersTest, ReadDeviceID) {
  SetEnv("APPDATA", tmp_.path());
  SetEnv("USER_DATA_DIR", tmp_.path() + "/elsewhere");  // never consulted for settings
  const std::string settings = JoinPath({tmp_.path(), "Quillet Browser", "Settings.ini"});

  // The system's own text follows the prefix; it differs between systems.
  Result<std::string> missing = ReadDeviceId();
  ASSERT_FALSE(missing.ok());
  const std::string kMissing = "failed to read settings (Electron must run first): open " + settings + ": ";
  // rfind with position 0 can match only at the very start, so this is a starts-with test that
  // does not scan the rest.
  EXPECT_EQ(missing.message().rfind(kMissing, 0), 0u) << missing.message();
  // Something must follow the prefix, or the system's reason was dropped.
  EXPECT_GT(missing.message().size(), kMissing.size());

  const std::string kNotFound = "deviceId not found in settings (Electron must run first to initialize)";
  const std::string kParse = "failed to parse settings: ";
  // An empty error marks a case that must succeed. A JSON null, for the whole document or for the
  // identifier, counts as not found, while a number, an array, a bare string or an empty file is a
  // parse error.
  const struct {
    std::string content;
    std::string value;  // expected identifier, or
    std::string error;  // expected error (a prefix when it ends with ": ")
  } cases[] = {
      {R"({"theme":"dark","deviceId":" 5f0c-A1 ","window":{"w":800}})", " 5f0c-A1 ", ""},
      {R"({"deviceId":""})", "", kNotFound},
      {R"({"deviceId":null})", "", kNotFound},
      {R"({"theme":"dark"})", "", kNotFound},
      {"null", "", kNotFound},
      {"[General]\ndeviceId=abc\n", "", kParse},
      {R"({"deviceId":42})", "", kParse},
      {R"(["deviceId"])", "", kParse},
      {R"("abc")", "", kParse},
      {"", "", kParse},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the identifier has to be read afresh on every call; a
    // cached one would fail the second case.
    tmp_.WriteFile("Quillet Browser/Settings.ini", c.content);
    Result<std::string> id = ReadDeviceId();
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << c.content << ": " << id.message();
      // The spaces around the identifier in the first case must survive; it is not trimmed.
      EXPECT_EQ(id.value(), c.value);
    } else if (c.error == kParse) {
      // The parser's own wording is left open: only the prefix and the presence of some detail
      // after it are checked.
      EXPECT_EQ(id.message().rfind(kParse, 0), 0u) << c.content << ": " << id.message();
      EXPECT_GT(id.message().size(), kParse.size()) << c.content;
    } else {
      EXPECT_EQ(id.message(), c.error) << c.content;
    }
  }
}

// Sets explicit times, because files written one after another may get equal time stamps and then
// have no certain order.
void SetModified(const std::string& path, int64_t unix_seconds) {
  using std::chrono::file_clock;
  const std::chrono::sys_seconds when{std::chrono::seconds(unix_seconds)};
  // The file clock may count from another epoch than the Unix one, so the seconds are converted
  // rather than passed as they are.
  std::filesystem::last_write_time(path, file_clock::from_sys(when));
}

TEST_F(DataFoldersTest, ProfileToolsNewestFirst) {
  const std::string scripts = "Profiles/work/Scripts/";
  // Times 100, 300 and 200 give the order B, c, a, which neither the order of writing nor that of
  // the names would give. The mixed case of the extensions shows that it is ignored.
  SetModified(tmp_.WriteFile(scripts + "a.mjs", "export {}"), 100);
  SetModified(tmp_.WriteFile(scripts + "B.MJS", "export {}"), 300);
  SetModified(tmp_.WriteFile(scripts + "c.Mjs", "export {}"), 200);  // name order differs
  SetModified(tmp_.WriteFile(scripts + "notes.txt", ""), 500);
  // This name has the letters but no dot, so it has no extension. Its time of 600 would put it
  // ahead of the three tools if it were listed.
  SetModified(tmp_.WriteFile(scripts + "mjs", ""), 600);
  // A folder with a matching name must be left out too; its time is the present, so it would come
  // first.
  std::filesystem::create_directories(tmp_.path() + "/" + scripts + "x.mjs");

  const DataFolder folder(tmp_.path());
  EXPECT_EQ(folder.ProfileTools("work"), (std::vector<std::string>{"B.MJS", "c.Mjs", "a.mjs"}));
  // An unknown profile and a missing data folder both give an empty list, not an error.
  EXPECT_TRUE(folder.ProfileTools("nobody").empty());
  EXPECT_TRUE(DataFolder(tmp_.path() + "/missing").ProfileTools("work").empty());
}

TEST_F(DataFoldersTest, LogPath) {
  const DataFolder folder("/data//dir/");
  // The doubled and the trailing slash disappear in the join, while a relative folder below stays
  // relative.
  EXPECT_EQ(folder.LogFolder(), JoinPath({"/data", "dir", "Logs"}));
  EXPECT_EQ(folder.LogFilePath(), JoinPath({"/data", "dir", "Logs", "mcp.log"}));
  EXPECT_EQ(DataFolder("rel").LogFilePath(), JoinPath({"rel", "Logs", "mcp.log"}));
}

}  // namespace
}  // namespace pw::bridge
