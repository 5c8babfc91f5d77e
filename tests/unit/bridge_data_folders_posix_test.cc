// The desktop configuration folders that stand in for the Windows variables
// on POSIX systems.
#include <gtest/gtest.h>

#include <string>

#include "bridge/data_folders.h"
#include "support/isolated_env.h"

namespace pw::bridge {
namespace {

// All lookups here go through env_, so each step sees only the variables set so far; later values
// are added on top of earlier ones, which are not cleared.
class PosixDataFoldersTest : public ::testing::Test {
 protected:
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

  testing::DataDirEnv env_;
};

TEST_F(PosixDataFoldersTest, FallbacksApplyOnlyWhereWindowsVariablesAreEmpty) {
  // Turns a failure into text, so a comparison shows the message and value() is not called on a
  // failed result.
  const auto user_data_path = [] {
    Result<std::string> path = SettingsFolderPath();
    EXPECT_TRUE(path.ok()) << path.message();
    return path.ok() ? path.value() : "error: " + path.message();
  };
  SetEnv("HOME", "/home/zoe");
  EXPECT_EQ(DataFolderPath(), "/home/zoe/.config/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/home/zoe/.config/Quillet Browser");

  // HOME is still set, so this shows which one wins; the trailing slash must not be doubled in the
  // joined path.
  SetEnv("XDG_CONFIG_HOME", "/xdg/");
  EXPECT_EQ(DataFolderPath(), "/xdg/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/xdg/Quillet Browser");

  // Only the data folder moves, because the settings resolver does not read USERPROFILE and stays
  // with XDG_CONFIG_HOME.
  SetEnv("USERPROFILE", "/users/zoe");
  EXPECT_EQ(DataFolderPath(), "/users/zoe/AppData/Roaming/Quillet Browser");
  EXPECT_EQ(user_data_path(), "/xdg/Quillet Browser");
}

}  // namespace
}  // namespace pw::bridge
