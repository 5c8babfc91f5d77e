// The kinds of the system's errors: what is not there fails as NotFound,
// whichever operation met it, with the system's text after the operation.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::platform {
namespace {

TEST(SystemErrors, WhatIsNotThereIsNotFound) {
  testing::TempDir dir;
  const std::string missing = JoinPath({dir.path(), "missing"});
  const std::string below_a_file = JoinPath({dir.WriteFile("file", "x"), "inside"});
  const struct {
    const char* what;
    Status status;
    std::string prefix;
  } cases[] = {
      {"read", ReadFile(missing).status(), "open " + missing + ": "},
      {"list", ListDir(missing).status(), "open " + missing + ": "},
      {"pipe", OpenPipe(missing).status(), "open " + missing + ": "},
      {"read below a file", ReadFile(below_a_file).status(), "open " + below_a_file + ": "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.status.IsNotFound()) << c.what << ": " << c.status.message();
    EXPECT_EQ(c.status.message().rfind(c.prefix, 0), 0u) << c.what << ": " << c.status.message();
    EXPECT_GT(c.status.message().size(), c.prefix.size()) << c.what;
  }
}

}  // namespace
}  // namespace pw::platform
