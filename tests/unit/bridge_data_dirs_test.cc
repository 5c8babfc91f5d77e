// Where the browser application's data lies: the two resolvers and the
// variables each one reads, the settings file and the device identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/data_dirs.h"
#include "platform/platform.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using ::pw::platform::JoinPath;
using ::pw::testing::TempDir;

// Every variable the resolvers read, unset unless a test sets it.
class DataDirsTest : public ::testing::Test {
 protected:
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

  TempDir tmp_;
  // Declared after tmp_ and so destroyed before it.
  testing::DataDirEnv env_;
};

TEST_F(DataDirsTest, UserDataDirVariableIsTakenUnchanged) {
  SetEnv("APPDATA", tmp_.path());
  // The doubled slash, the "." part and the trailing slash would each be lost if the value were
  // normalized or joined. APPDATA is set as well, to show that this variable wins over it.
  SetEnv("USER_DATA_DIR", "some//where/./");
  EXPECT_EQ(GetUserDataDir(), "some//where/./");
}

TEST_F(DataDirsTest, FallbackPrefersTheFolderThatHasProfiles) {
  SetEnv("APPDATA", tmp_.path());
  const std::string upper = JoinPath({tmp_.path(), "Quillet Browser"});
  const std::string lower = JoinPath({tmp_.path(), "quillet-browser"});

  // Neither exists: the upper-case folder anyway.
  EXPECT_EQ(GetUserDataDir(), upper);

  // Only the lower-case one has Profiles, and a plain file counts.
  tmp_.WriteFile("quillet-browser/Profiles", "");
  EXPECT_EQ(GetUserDataDir(), lower);
  // The settings path does not follow the search for Profiles: it stays below the upper-case
  // folder even while GetUserDataDir answers with the lower-case one.
  ASSERT_TRUE(getSettingsPath().ok());
  EXPECT_EQ(getSettingsPath().value(), JoinPath({upper, "Settings.ini"}));

  // Both have one: the upper-case folder wins.
  std::filesystem::create_directories(JoinPath({upper, "Profiles"}));
  EXPECT_EQ(GetUserDataDir(), upper);
}

TEST_F(DataDirsTest, ResolversUseDifferentVariables) {
  // APPDATA stays unset, so each resolver has to use its own substitute: the fallback builds
  // AppData/Roaming below USERPROFILE, while getUserDataPath takes LOCALAPPDATA. Neither result
  // shows a trace of USER_DATA_DIR.
  SetEnv("USERPROFILE", "/users/zoe");
  SetEnv("LOCALAPPDATA", "/users/zoe/AppData/Local");
  SetEnv("USER_DATA_DIR", "/ignored/by/settings");
  EXPECT_EQ(getUserDataDirFallback(), JoinPath({"/users/zoe", "AppData", "Roaming", "Quillet Browser"}));
  ASSERT_TRUE(getUserDataPath().ok());
  EXPECT_EQ(getUserDataPath().value(), JoinPath({"/users/zoe/AppData/Local", "Quillet Browser"}));
}

TEST_F(DataDirsTest, NoBaseFolderAtAll) {
  // GetUserDataDir has no way to report an error and gives a relative path instead. The other
  // resolver fails, and its message passes unchanged through getSettingsPath and gains a prefix in
  // readDeviceID.
  EXPECT_EQ(GetUserDataDir(), JoinPath({"AppData", "Roaming", "Quillet Browser"}));
  EXPECT_EQ(getUserDataPath().message(), "APPDATA and LOCALAPPDATA not set");
  EXPECT_EQ(getSettingsPath().message(), "APPDATA and LOCALAPPDATA not set");
  EXPECT_EQ(readDeviceID().message(), "failed to get settings path: APPDATA and LOCALAPPDATA not set");
}

TEST_F(DataDirsTest, ReadDeviceID) {
  SetEnv("APPDATA", tmp_.path());
  SetEnv("USER_DATA_DIR", tmp_.path() + "/elsewhere");  // never consulted for settings
  const std::string settings = JoinPath({tmp_.path(), "Quillet Browser", "Settings.ini"});

  // The system's own text follows the prefix; it differs between systems.
  Result<std::string> missing = readDeviceID();
  ASSERT_FALSE(missing.ok());
  const std::string kMissing = "failed to read settings (Electron must run first): open " + settings + ": ";
  // rfind with position 0 can match only at the start, which makes it a prefix test. The size
  // check below then proves that some system text follows.
  EXPECT_EQ(missing.message().rfind(kMissing, 0), 0u) << missing.message();
  EXPECT_GT(missing.message().size(), kMissing.size());

  const std::string kNotFound = "deviceId not found in settings (Electron must run first to initialize)";
  const std::string kParse = "failed to parse settings: ";
  // An empty error marks a case that must succeed. An identifier keeps its surrounding spaces; an
  // empty, null or absent one counts as not found, and so does a file holding just null. A number
  // as identifier, another top-level type, or text that is not JSON, the empty file included, is a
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
    // Each case overwrites the same file, so the loop passes only if readDeviceID reads the file
    // again on every call.
    tmp_.WriteFile("Quillet Browser/Settings.ini", c.content);
    Result<std::string> id = readDeviceID();
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << c.content << ": " << id.message();
      EXPECT_EQ(id.value(), c.value);
    } else if (c.error == kParse) {
      EXPECT_EQ(id.message().rfind(kParse, 0), 0u) << c.content << ": " << id.message();
      EXPECT_GT(id.message().size(), kParse.size()) << c.content;
    } else {
      EXPECT_EQ(id.message(), c.error) << c.content;
    }
  }
}

// Sets the time explicitly, so that the order under test does not depend on how fast the files are
// written or how finely the file system keeps time. The conversion is needed because file_clock
// may count from another epoch than the system clock.
void SetModified(const std::string& path, int64_t unix_seconds) {
  using std::chrono::file_clock;
  const std::chrono::sys_seconds when{std::chrono::seconds(unix_seconds)};
  std::filesystem::last_write_time(path, file_clock::from_sys(when));
}

TEST_F(DataDirsTest, ProfileToolsNewestFirst) {
  const std::string scripts = "Profiles/work/Scripts/";
  SetModified(tmp_.WriteFile(scripts + "a.mjs", "export {}"), 100);
  SetModified(tmp_.WriteFile(scripts + "B.MJS", "export {}"), 300);
  SetModified(tmp_.WriteFile(scripts + "c.Mjs", "export {}"), 200);  // name order differs
  // The entries that must be left out would show up if they were let in: notes.txt (500) and mjs
  // (600) are newer than every real tool, so they would come before B.MJS (300). The name mjs has
  // no dot and therefore no extension, and x.mjs is a folder.
  SetModified(tmp_.WriteFile(scripts + "notes.txt", ""), 500);
  SetModified(tmp_.WriteFile(scripts + "mjs", ""), 600);
  std::filesystem::create_directories(tmp_.path() + "/" + scripts + "x.mjs");

  ProfileService service = NewProfileService(tmp_.path());
  EXPECT_EQ(service.GetProfileTools("work"), (std::vector<std::string>{"B.MJS", "c.Mjs", "a.mjs"}));
  // An unknown profile and a missing data folder both give an empty list.
  EXPECT_TRUE(service.GetProfileTools("nobody").empty());
  EXPECT_TRUE(NewProfileService(tmp_.path() + "/missing").GetProfileTools("work").empty());
}

TEST_F(DataDirsTest, LogPath) {
  // Unlike the USER_DATA_DIR value, the folder given here comes out with its doubled and trailing
  // slashes removed. A relative folder stays relative.
  ProfileService service = NewProfileService("/data//dir/");
  EXPECT_EQ(service.GetLogDir(), JoinPath({"/data", "dir", "Logs"}));
  EXPECT_EQ(service.GetLogPath(), JoinPath({"/data", "dir", "Logs", "mcp.log"}));
  EXPECT_EQ(NewProfileService("rel").GetLogPath(), JoinPath({"rel", "Logs", "mcp.log"}));
}

}  // namespace
}  // namespace pw
