// Path joining and cleaning with POSIX rules: forward slashes, one root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace pw::platform {
namespace {

// Each ".." removes the element before it: in "/a/b/../../c" the two take away b and a, leaving
// "/c". In "a/b/../../../c" the third has nothing left to remove, so a relative path keeps it as
// "../c", while at the root it is dropped.
TEST(Paths, Clean) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a//b/", "a/b"},
      {"./a/./b/.", "a/b"},
      {"/a/b/../../c", "/c"},
      {"a/b/../../../c", "../c"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"abc/def/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << "\"" << c.in << "\"";
}

// Empty parts add no slash, so {"", "a"} stays "a" and does not become "/a". When every part is
// empty the result is "", unlike cleaning "", which gives ".".
TEST(Paths, Join) {
  const struct {
    std::vector<std::string> parts;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"", "a"}, "a"},  // an empty base stays relative
      {{"a", ""}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a/", "/b/"}, "a/b"},
      {{"/", "a"}, "/a"},
      {{"/x/y", "..", "z"}, "/x/z"},
      {{"", "AppData", "Roaming"}, "AppData/Roaming"},
      {{"/home/u/", "Quillet Browser", "Logs", "mcp.log"}, "/home/u/Quillet Browser/Logs/mcp.log"},
      {{"rel", "../../up"}, "../up"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.parts) shown += "\"" + p + "\" ";
    EXPECT_EQ(JoinPath(c.parts), c.out) << shown;
  }
}

// The directory comes back cleaned, and "a/b/" gives "a/b" because nothing follows its last slash.
TEST(Paths, DirName) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "."},
      {"mcp.log", "."},
      {"/mcp.log", "/"},
      {"Logs/mcp.log", "Logs"},
      {"/a//b/Logs/mcp.log", "/a/b/Logs"},
      {"a/b/", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirName(c.in), c.out) << "\"" << c.in << "\"";
}

}  // namespace
}  // namespace pw::platform
