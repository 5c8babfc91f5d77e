// Where the pipe lives on POSIX systems: in the runtime folder, or in /tmp
// under the user's number.
#include <gtest/gtest.h>

#include <regex>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using testing::ScopedEnv;

TEST(PipePath, FollowsTheRuntimeFolder) {
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234/");
    EXPECT_EQ(platform::PipePath(), "/run/user/1234/quillet-browser.sock");
  }
  ScopedEnv unset("XDG_RUNTIME_DIR", "");
  EXPECT_TRUE(std::regex_match(platform::PipePath(), std::regex("/tmp/quillet-browser-[0-9]+\\.sock")))
      << platform::PipePath();
}

}  // namespace
}  // namespace pw::bridge
