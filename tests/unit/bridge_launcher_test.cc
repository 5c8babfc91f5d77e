#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "bridge/duration_text.h"
#include "bridge/launcher.h"
#include "platform/platform.h"
#include "support/fake_browser.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(DurationText, PrintsLikeTheLogExpects) {
  const struct {
    std::chrono::milliseconds d;
    const char* text;
  } cases[] = {{2000ms, "2s"},  {10ms, "10ms"},    {1ms, "1ms"},     {0ms, "0s"},
               {1500ms, "1.5s"}, {1001ms, "1.001s"}, {90s, "1m30s"}, {3600s, "1h0m0s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
}

std::vector<std::string> LauncherLines(const testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (std::string& line : log.Lines()) {
    if (line.rfind("[Launcher] ", 0) == 0) lines.push_back(std::move(line));
  }
  return lines;
}

// Writes an executable file.
std::string WriteProgram(const TempDir& dir, const std::string& relative, const std::string& text) {
  const std::string path = dir.WriteFile(relative, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Every environment root of the candidates points into a fresh folder, and
// the pipe lives there too.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& path : FixedCandidates()) {
      ASSERT_FALSE(platform::PathExists(path)) << path << " would be found first; remove it";
    }
  }

  std::vector<std::string> FixedCandidates() const {
    const std::string own = platform::DirName(platform::OwnExecutablePath().value());
    std::vector<std::string> c = {platform::JoinPath({own, "quillet-browser"}),
                                  platform::JoinPath({own, "..", "quillet-browser"}),
                                  platform::JoinPath({own, "..", "..", "quillet-browser"})};
    for (const std::string& extra : platform::ExtraBrowserCandidates()) c.push_back(extra);
    return c;
  }

  std::string Candidate(int n) const {
    switch (n) {
      case 4: return dir_.path() + "/local/Programs/Quillet Browser/quillet-browser";
      case 5: return dir_.path() + "/local/Programs/quillet-browser/quillet-browser";
      case 6: return dir_.path() + "/pf/Quillet Browser/quillet-browser";
      case 7: return dir_.path() + "/pf/quillet-browser/quillet-browser";
      case 8: return dir_.path() + "/pf86/Quillet Browser/quillet-browser";
      default: return dir_.path() + "/pf86/quillet-browser/quillet-browser";
    }
  }

  std::string PipeFile() const { return dir_.path() + "/quillet-browser.sock"; }

  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path()};
  ScopedEnv appdata_{"APPDATA", dir_.path() + "/appdata"};
  ScopedEnv local_{"LOCALAPPDATA", dir_.path() + "/local"};
  ScopedEnv pf_{"ProgramFiles", dir_.path() + "/pf"};
  ScopedEnv pf86_{"ProgramFiles(x86)", dir_.path() + "/pf86"};
  testing::LogCapture log_;
};

TEST_F(LauncherTest, NotFoundListsTheCandidatesInOrder) {
  std::vector<std::string> fixed = FixedCandidates();
  std::vector<std::string> expected(fixed.begin(), fixed.begin() + 3);
  for (int n = 4; n <= 9; ++n) expected.push_back(Candidate(n));
  expected.insert(expected.end(), fixed.begin() + 3, fixed.end());
  auto list = [](const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += (text.empty() ? "" : " ") + p;
    return "Electron executable not found. Searched in: [" + text + "]";
  };
  EXPECT_EQ(findElectronExecutable().message(), list(expected));

  // A variable that is not set leaves its candidates out.
  ScopedEnv unset("ProgramFiles", "");
  expected.erase(expected.begin() + 5, expected.begin() + 7);
  EXPECT_EQ(findElectronExecutable().message(), list(expected));
  EXPECT_TRUE(LauncherLines(log_).empty());
}

TEST_F(LauncherTest, FirstExistingCandidateWins) {
  dir_.WriteFile(Candidate(9).substr(dir_.path().size() + 1), "");
  dir_.WriteFile(Candidate(5).substr(dir_.path().size() + 1), "");
  EXPECT_EQ(findElectronExecutable().value(), Candidate(5));
  // A folder counts as well as a file.
  std::filesystem::create_directories(Candidate(4));
  EXPECT_EQ(findElectronExecutable().value(), Candidate(4));
  EXPECT_EQ(LauncherLines(log_), (std::vector<std::string>{
                                     "[Launcher] Found Electron executable at: " + Candidate(5),
                                     "[Launcher] Found Electron executable at: " + Candidate(4)}));
}

TEST_F(LauncherTest, RunningApplicationIsNotStartedAgain) {
  testing::FakeBrowser browser;
  ASSERT_TRUE(browser.Start().ok());
  EXPECT_TRUE(ensureElectronRunning({}).ok());
  EXPECT_EQ(LauncherLines(log_),
            std::vector<std::string>{"[Launcher] Electron already running (socket found)"});
  EXPECT_TRUE(browser.WaitForConnections(1, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(browser.Connections(), 1);
}

// Candidate 5 is a script that waits until the launcher has logged four
// failed tests and then becomes the fake browser application.
TEST_F(LauncherTest, StartsCandidateAndFindsThePipeOnTheFifthTest) {
  const std::string program = testing::FakeBrowserProgram();
  ASSERT_TRUE(platform::PathExists(program)) << program;
  WriteProgram(dir_, Candidate(5).substr(dir_.path().size() + 1),
               "#!/bin/sh\n"
               "while [ \"$(grep -c 'Socket not found' '" + log_.path() + "')\" -lt 4 ]; do sleep 0.01; done\n"
               "exec '" + program + "' --exit-when-missing '" + dir_.path() + "'\n");

  Status s = ensureElectronRunning({30, 300ms});
  ASSERT_TRUE(s.ok()) << s.message();

  std::vector<std::string> lines = LauncherLines(log_);
  ASSERT_EQ(lines.size(), 11u);
  const std::string pid_prefix = "[Launcher] Electron process started (PID: ";
  ASSERT_EQ(lines[3].rfind(pid_prefix, 0), 0u) << lines[3];
  EXPECT_GT(std::stoll(lines[3].substr(pid_prefix.size())), 1);
  lines[3] = pid_prefix + "N)";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Launcher] Electron not running, attempting to start it...",
                       "[Launcher] Found Electron executable at: " + Candidate(5),
                       "[Launcher] Starting Electron application: " + Candidate(5),
                       pid_prefix + "N)",
                       "[Launcher] Waiting for Electron to start (max 30 retries)...",
                       "[Launcher] Socket not found (attempt 1/30), waiting 300ms...",
                       "[Launcher] Socket not found (attempt 2/30), waiting 300ms...",
                       "[Launcher] Socket not found (attempt 3/30), waiting 300ms...",
                       "[Launcher] Socket not found (attempt 4/30), waiting 300ms...",
                       "[Launcher] Socket found after 5 attempts: " + PipeFile(),
                       "[Launcher] Electron started successfully",
                   }));
}

TEST_F(LauncherTest, PipeThatNeverAppearsCostsAllTestsAndNoPauseAfterTheLast) {
  WriteProgram(dir_, Candidate(5).substr(dir_.path().size() + 1), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(ensureElectronRunning({30, 1ms}).message(),
            "Electron started but socket not available: socket not available after 30 retries");
  const std::vector<std::string> lines = LauncherLines(log_);
  ASSERT_EQ(lines.size(), 5u + 29u);
  EXPECT_EQ(lines[4], "[Launcher] Waiting for Electron to start (max 30 retries)...");
  for (int k = 1; k <= 29; ++k) {
    EXPECT_EQ(lines[4 + k], "[Launcher] Socket not found (attempt " + std::to_string(k) +
                                "/30), waiting 1ms...");
  }
}

TEST_F(LauncherTest, StartFailures) {
  EXPECT_EQ(ensureElectronRunning({}).message().rfind(
                "failed to launch Electron: Electron executable not found. Searched in: [", 0),
            0u);
  // Present but not executable.
  dir_.WriteFile(Candidate(7).substr(dir_.path().size() + 1), "#!/bin/sh\n");
  EXPECT_EQ(ensureElectronRunning({}).message(),
            "failed to launch Electron: failed to start Electron: " + Candidate(7) +
                ": Permission denied");
  EXPECT_EQ(log_.Count("[Launcher] Electron process started"), 0);
}

// What the started program inherits, read from /proc.
TEST_F(LauncherTest, StartedProcessIsDetachedWithNullStreamsOnly) {
  if (!platform::PathExists("/proc/self/fd")) GTEST_SKIP() << "no /proc";
  // A descriptor without close-on-exec must still not reach the program.
  std::FILE* open_file = std::fopen((dir_.path() + "/held").c_str(), "w");
  ASSERT_NE(open_file, nullptr);
  const std::string program =
      WriteProgram(dir_, "bin/quillet-browser", "#!/bin/sh\nexec sleep 3\n");
  Result<int64_t> pid = platform::StartDetachedProcess(program);
  std::fclose(open_file);
  ASSERT_TRUE(pid.ok()) << pid.message();
  const std::string proc = "/proc/" + std::to_string(pid.value());

  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  for (int i = 0; i < 200 && read(proc + "/cmdline").rfind("sleep", 0) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(read(proc + "/cmdline").rfind("sleep", 0), 0u);

  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    fds.insert(entry.path().filename().string());
    EXPECT_EQ(std::filesystem::read_symlink(entry.path()).string(), "/dev/null") << entry.path();
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));

  // Fields after the command name: state, ppid, pgrp, session.
  auto fields = [&](const std::string& stat) {
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::vector<long long> v(4);
    std::string state;
    in >> state >> v[1] >> v[2] >> v[3];
    return v;
  };
  const std::vector<long long> child = fields(read(proc + "/stat"));
  const std::vector<long long> self = fields(read("/proc/self/stat"));
  const long long self_pid = std::stoll(read("/proc/self/stat"));
  EXPECT_NE(child[1], self_pid);  // not our child: no zombie left with us
  EXPECT_NE(child[3], self[3]);   // another session
}

}  // namespace
}  // namespace pw::bridge
