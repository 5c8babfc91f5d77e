// Finding and starting the browser application: the candidates in order, the
// ones skipped and why, the wait for its pipe, and the texts of each failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bridge/duration_text.h"
#include "bridge/launcher.h"
#include "platform/platform.h"
#include "support/fake_browser.h"
#include "support/isolated_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// These tests pin exact texts: how durations are printed, and what the launcher returns and logs
// when it looks for the application. The fixture points the environment at a temporary folder and
// builds its own list of expected candidates. Each launcher test then creates files, changes a
// variable or starts a fake browser, calls the launcher, and compares the result with that list
// and the captured log. The candidates that the environment cannot move must not exist on the
// machine, so setup checks them first.
TEST(DurationText, PrintsLikeTheLogExpects) {
  const struct {
    std::chrono::milliseconds d;
    const char* text;
  } cases[] = {{2000ms, "2s"},   {10ms, "10ms"},     {1ms, "1ms"},   {0ms, "0s"},
               {1500ms, "1.5s"}, {1001ms, "1.001s"}, {90s, "1m30s"}, {3600s, "1h0m0s"}};
  // Trailing zeros of a fraction are dropped, so 1500 ms gives 1.5s while 1001 ms keeps 1.001s.
  // From a minute up the smaller units stay even when zero, as in 1h0m0s.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
}

std::vector<std::string> LauncherLines(const testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (std::string& line : log.Lines()) {
    // Searching backwards from position 0 can match only at the start, so a line that carries the
    // tag further along is left out.
    if (line.rfind("[Launcher] ", 0) == 0) lines.push_back(std::move(line));
  }
  return lines;
}

// Every environment root of the candidates points into a fresh folder, and
// the pipe lives there too.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> own = platform::OwnExecutablePath();
    ASSERT_TRUE(own.ok()) << own.message();
    own_dir_ = platform::DirName(own.value());
    // A fatal failure here keeps the test body from running, since an installed copy would change
    // both the result and the log.
    for (const std::string& path : FixedCandidates()) {
      ASSERT_FALSE(platform::PathExists(path)) << path << " would be found first; remove it";
    }
  }

  // Needs own_dir_, so it is valid only once SetUp has filled it. The first three entries are
  // always the ones around the test's own executable; the not-found test splits the list there.
  std::vector<std::string> FixedCandidates() const {
    const std::string exe = platform::BrowserExecutableName();
    std::vector<std::string> c = {platform::JoinPath({own_dir_, exe}), platform::JoinPath({own_dir_, "..", exe}),
                                  platform::JoinPath({own_dir_, "..", "..", exe})};
    for (const std::string& extra : platform::ExtraBrowserCandidates()) c.push_back(extra);
    return c;
  }

  // Candidate n (4 to 9) below the fresh folder.
  std::string Relative(int n) const {
    const std::string exe = platform::BrowserExecutableName();
    switch (n) {
      case 4: return platform::JoinPath({"local", "Programs", "Quillet Browser", exe});
      case 5: return platform::JoinPath({"local", "Programs", "quillet-browser", exe});
      case 6: return platform::JoinPath({"pf", "Quillet Browser", exe});
      case 7: return platform::JoinPath({"pf", "quillet-browser", exe});
      case 8: return platform::JoinPath({"pf86", "Quillet Browser", exe});
      // Takes 9, but also any number outside the range, which therefore does not fail.
      default: return platform::JoinPath({"pf86", "quillet-browser", exe});
    }
  }
  std::string Candidate(int n) const { return platform::JoinPath({dir_.path(), Relative(n)}); }

  std::string own_dir_;

  TempDir dir_;
  // Must stay below dir_: members are initialized in order of declaration, and this one reads the
  // folder's path.
  testing::ApplicationEnv env_{dir_.path(), testing::ApplicationEnv::ProgramFiles::kBelowRoot};
  testing::LogCapture log_;
};

TEST_F(LauncherTest, NotFoundListsTheCandidatesInOrder) {
  std::vector<std::string> fixed = FixedCandidates();
  // The search order is three fixed paths, then candidates 4 to 9, then the platform's extra ones.
  std::vector<std::string> expected(fixed.begin(), fixed.begin() + 3);
  for (int n = 4; n <= 9; ++n) expected.push_back(Candidate(n));
  expected.insert(expected.end(), fixed.begin() + 3, fixed.end());
  auto list = [](const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += (text.empty() ? "" : " ") + p;
    return "Electron executable not found. Searched in: [" + text + "]";
  };
  EXPECT_EQ(FindBrowserExecutable().message(), list(expected));

  // A variable that is not set leaves its candidates out.
  ScopedEnv unset("ProgramFiles", "");
  // Candidate 4 sits at index 3, so the two ProgramFiles entries, 6 and 7, are at indexes 5 and 6;
  // the end of the range is exclusive.
  expected.erase(expected.begin() + 5, expected.begin() + 7);
  EXPECT_EQ(FindBrowserExecutable().message(), list(expected));
  EXPECT_TRUE(LauncherLines(log_).empty());
}

TEST_F(LauncherTest, FirstExistingCandidateWins) {
  const auto found = [] {
    Result<std::string> path = FindBrowserExecutable();
    return path.ok() ? path.value() : "error: " + path.message();
  };
  // The later candidate is written first, so the result shows the order of the list and not of
  // creation.
  dir_.WriteFile(Relative(9), "");
  dir_.WriteFile(Relative(5), "");
  EXPECT_EQ(found(), Candidate(5));
  // A better candidate that appears between two searches is picked up, so an earlier result must
  // not be kept.
  dir_.WriteFile(Relative(4), "");
  EXPECT_EQ(found(), Candidate(4));
  EXPECT_EQ(LauncherLines(log_),
            (std::vector<std::string>{"[Launcher] Found Electron executable at: " + Candidate(5),
                                      "[Launcher] Found Electron executable at: " + Candidate(4)}));
}

// A relative value would be looked up from the working folder, where
// anything may lie: its candidates are skipped and logged, not searched.
TEST_F(LauncherTest, CandidatesFromARelativeVariableAreSkipped) {
  const std::filesystem::path before = std::filesystem::current_path();
  // From here the relative path below leads to a real file, so a search that tried it would
  // succeed.
  std::filesystem::current_path(dir_.path());
  ScopedEnv relative("ProgramFiles", "rel");
  dir_.WriteFile(platform::JoinPath({"rel", "Quillet Browser", platform::BrowserExecutableName()}), "");
  Result<std::string> found = FindBrowserExecutable();
  // The working folder belongs to the whole process, so it is put back before any check.
  std::filesystem::current_path(before);

  EXPECT_EQ(found.message().rfind("Electron executable not found. Searched in: [", 0), 0u) << found.message();
  EXPECT_EQ(found.message().find(platform::JoinPath({"rel", "Quillet Browser"})), std::string::npos) << found.message();
  EXPECT_EQ(
      LauncherLines(log_),
      (std::vector<std::string>{"[Launcher] Skipping Electron candidate " +
                                    platform::JoinPath({"rel", "Quillet Browser", platform::BrowserExecutableName()}) +
                                    ": ProgramFiles is not an absolute path",
                                "[Launcher] Skipping Electron candidate " +
                                    platform::JoinPath({"rel", "quillet-browser", platform::BrowserExecutableName()}) +
                                    ": ProgramFiles is not an absolute path"}));
}

TEST_F(LauncherTest, RunningApplicationIsNotStartedAgain) {
  testing::FakeBrowser browser;
  ASSERT_TRUE(browser.Start().ok());
  Result<std::string> found = EnsureBrowserRunning({});
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found.value(), platform::PipePath());
  EXPECT_EQ(LauncherLines(log_), std::vector<std::string>{"[Launcher] Electron already running (socket found)"});
  EXPECT_TRUE(browser.WaitForConnections(1, 2s));
  // Leaves time for an unwanted second connection to show up before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(browser.Connections(), 1);
}

TEST_F(LauncherTest, NothingToStart) {
  // Only the start is compared, because the list of paths after it depends on the machine.
  EXPECT_EQ(EnsureBrowserRunning({}).message().rfind(
                "failed to launch Electron: Electron executable not found. Searched in: [", 0),
            0u);
  EXPECT_EQ(log_.Count("[Launcher] Electron process started"), 0);
}

}  // namespace
}  // namespace pw::bridge
