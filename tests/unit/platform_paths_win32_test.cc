// Path joining and cleaning with Windows rules: backslashes, drive letters,
// UNC and device prefixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace pw::platform {
namespace {

TEST(WindowsPaths, Clean) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "."},
      {"a/b/c", "a\\b\\c"},
      {"a\\\\b\\.\\c\\", "a\\b\\c"},
      {"..\\..\\a", "..\\..\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/Users//Zo\xC3\xAB/./AppData/", "C:\\Users\\Zo\xC3\xAB\\AppData"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"\\a\\..\\..\\b", "\\b"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"//host/share/a/../../b", "\\\\host\\share\\b"},
      {"\\\\.\\pipe\\quillet-browser", "\\\\.\\pipe\\quillet-browser"},
      {"\\\\?\\UNC\\host\\share\\x\\..", "\\\\?\\UNC\\host\\share\\"},
      {"x\\..\\c:", ".\\c:"},  // never a drive letter out of a relative path
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << "\"" << c.in << "\"";
}

// Only a path that names its drive (or share) and starts at its root is
// absolute; the rest depend on the current drive or folder.
TEST(WindowsPaths, Absolute) {
  const struct {
    std::string path;
    bool absolute;
  } cases[] = {
      {"C:\\Program Files", true},
      {"c:/x", true},
      {"\\\\host\\share\\x", true},
      {"\\\\?\\C:\\x", true},
      {"C:", false},
      {"C:rel", false},
      {"\\rel", false},
      {"rel", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << "\"" << c.path << "\"";
}

TEST(WindowsPaths, Join) {
  const struct {
    std::vector<std::string> parts;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"", "AppData", "Roaming"}, "AppData\\Roaming"},
      {{"C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming", "Quillet Browser", "Logs", "mcp.log"},
       "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\Quillet Browser\\Logs\\mcp.log"},
      {{"C:\\Program Files\\pagewright", "..", "quillet-browser.exe"}, "C:\\Program Files\\quillet-browser.exe"},
      {{"C:\\", "..", "..", "quillet-browser.exe"}, "C:\\quillet-browser.exe"},
      {{"C:", "x"}, "C:x"},  // relative to the drive's current folder
      {{"C:\\", "\\x"}, "C:\\x"},
      {{"\\", "\\host", "share"}, "\\host\\share"},  // never a UNC path out of parts that are not one
      {{"\\\\host\\share", "Programs", "quillet-browser", "quillet-browser.exe"},
       "\\\\host\\share\\Programs\\quillet-browser\\quillet-browser.exe"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.parts) shown += "\"" + p + "\" ";
    EXPECT_EQ(JoinPath(c.parts), c.out) << shown;
  }
}

TEST(WindowsPaths, DirName) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"mcp.log", "."},
      {"C:\\pagewright.exe", "C:\\"},
      {"C:pagewright.exe", "C:."},
      {"C:\\Tools\\pagewright\\pagewright.exe", "C:\\Tools\\pagewright"},
      {"C:/Tools//pagewright/", "C:\\Tools\\pagewright"},
      {"\\\\host\\share\\pagewright.exe", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirName(c.in), c.out) << "\"" << c.in << "\"";
}

}  // namespace
}  // namespace pw::platform
