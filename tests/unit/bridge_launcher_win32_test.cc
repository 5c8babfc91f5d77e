// What counts as a found browser application on Windows, where folders carry
// access lists instead of owner and mode bits: anything that exists.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/launcher.h"
#include "platform/platform.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(WindowsLauncher, AFolderCountsAsWellAsAFile) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path());
  ScopedEnv pf("ProgramFiles", "");
  ScopedEnv pf86("ProgramFiles(x86)", "");
  testing::LogCapture log;
  const std::string folder = platform::JoinPath({dir.path(), "Programs", "Quillet Browser", "quillet-browser.exe"});
  std::filesystem::create_directories(folder);
  Result<std::string> found = FindBrowserExecutable();
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found.value(), folder);
}

}  // namespace
}  // namespace pw::bridge
