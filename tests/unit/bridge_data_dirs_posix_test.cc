// The desktop configuration folders that stand in for the Windows variables
// on POSIX systems.
#include <gtest/gtest.h>

#include <string>

#include "bridge/data_dirs.h"
#include "support/isolated_env.h"

namespace pw {
namespace {

// Sets variables one after another and never clears one, so each step shows which variable
// overrides those before it for each resolver.
class PosixDataDirsTest : public ::testing::Test {
 protected:
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

  testing::DataDirEnv env_;
};

TEST_F(PosixDataDirsTest, FallbacksApplyOnlyWhereWindowsVariablesAreEmpty) {
  const auto user_data_path = [] {
    Result<std::string> path = getUserDataPath();
    EXPECT_TRUE(path.ok()) << path.message();
    return path.ok() ? path.value() : "error: " + path.message();
  };
  SetEnv("HOME", "/home/zoe");
  EXPECT_EQ(GetUserDataDir(), "/home/zoe/.config/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/home/zoe/.config/Quillet Browser");

  // HOME is still set here, so XDG_CONFIG_HOME has to win over it, and its trailing slash must not
  // be doubled in the result.
  SetEnv("XDG_CONFIG_HOME", "/xdg/");
  EXPECT_EQ(GetUserDataDir(), "/xdg/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/xdg/Quillet Browser");

  // Only GetUserDataDir follows USERPROFILE; getUserDataPath stays on the XDG folder from the step
  // before.
  SetEnv("USERPROFILE", "/users/zoe");
  EXPECT_EQ(GetUserDataDir(), "/users/zoe/AppData/Roaming/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/xdg/Quillet Browser");
}

}  // namespace
}  // namespace pw
