// Starting the browser application where shell scripts stand in for it and
// /proc shows what the started program inherited.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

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

// The candidates below the fresh folder are the only ones the test program's
// folders leave to be found; the pipe lives there too.
class PosixLauncherTest : public ::testing::Test {
 protected:
  std::string Relative(int n) const {
    return n == 5 ? "local/Programs/quillet-browser/quillet-browser" : "pf/quillet-browser/quillet-browser";
  }
  std::string Candidate(int n) const { return dir_.path() + "/" + Relative(n); }

  TempDir dir_;
  testing::ApplicationEnv env_{dir_.path(), testing::ApplicationEnv::ProgramFiles::kBelowRoot};
  testing::LogCapture log_;
};

// Candidate 5 is a script that waits until the launcher has logged four
// failed tests and then becomes the fake browser application.
TEST_F(PosixLauncherTest, StartsCandidateAndFindsThePipeOnTheFifthTest) {
  const std::string program = testing::FakeBrowserProgram();
  ASSERT_TRUE(platform::PathExists(program)) << program;
  WriteProgram(dir_, Relative(5),
               "#!/bin/sh\n"
               "while [ \"$(grep -c 'Socket not found' '" +
                   log_.path() +
                   "')\" -lt 4 ]; do sleep 0.01; done\n"
                   "exec '" +
                   program + "' --exit-when-missing '" + dir_.path() + "'\n");

  Result<std::string> s = EnsureBrowserRunning({30, 300ms});
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s.value(), dir_.path() + "/quillet-browser.sock") << "the path its last test found";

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
                       "[Launcher] Socket found after 5 attempts: " + dir_.path() + "/quillet-browser.sock",
                       "[Launcher] Electron started successfully",
                   }));
}

// The process identifier that the launcher logged for the program it started.
int64_t StartedPid(const testing::LogCapture& log) {
  const std::string prefix = "[Launcher] Electron process started (PID: ";
  for (const std::string& line : LauncherLines(log)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return 0;
}

// The state letter of a process ("R", "S", "Z"...), empty once it is gone.
std::string ProcessState(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(") ");
  return name_end == std::string::npos ? "" : stat.substr(name_end + 2, 1);
}

// A program that keeps running without serving the pipe is waited for to
// the end, and keeps running after it; once killed it leaves no zombie.
TEST_F(PosixLauncherTest, PipeThatNeverAppearsCostsAllTestsAndNoPauseAfterTheLast) {
  WriteProgram(dir_, Relative(5), "#!/bin/sh\nexec sleep 30\n");
  EXPECT_EQ(EnsureBrowserRunning({30, 1ms}).message(),
            "Electron started but socket not available: socket not available after 30 retries");
  const int64_t pid = StartedPid(log_);
  ASSERT_GT(pid, 1);
  EXPECT_NE(ProcessState(pid), "");
  EXPECT_NE(ProcessState(pid), "Z");
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  const std::vector<std::string> lines = LauncherLines(log_);
  ASSERT_EQ(lines.size(), 5u + 29u);
  EXPECT_EQ(lines[4], "[Launcher] Waiting for Electron to start (max 30 retries)...");
  for (int k = 1; k <= 29; ++k) {
    EXPECT_EQ(lines[4 + k], "[Launcher] Socket not found (attempt " + std::to_string(k) + "/30), waiting 1ms...");
  }
  for (int i = 0; i < 500 && ProcessState(pid) != ""; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcessState(pid), "") << "a zombie was left";
}

// A program that exits at once (a runtime too old for it, a missing
// interpreter) ends the wait at the next test, and the error says that it
// exited rather than that the socket is late.
TEST_F(PosixLauncherTest, ProgramThatExitsEndsTheWaitAtOnce) {
  WriteProgram(dir_, Relative(5), "#!/bin/sh\nexit 3\n");
  const auto begun = std::chrono::steady_clock::now();
  const std::string message = EnsureBrowserRunning({30, 200ms}).message();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s) << "30 tests would take 6 s";
  const int64_t pid = StartedPid(log_);
  ASSERT_GT(pid, 1);
  const std::string exited = "Electron (PID " + std::to_string(pid) +
                             ") exited without opening its socket; its own log may say why";
  EXPECT_EQ(message, exited);
  const std::vector<std::string> lines = LauncherLines(log_);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_LT(lines.size(), 5u + 10u);
  EXPECT_EQ(lines.back(), "[Launcher] " + exited);
  EXPECT_EQ(log_.Count("[Launcher] Electron started successfully"), 0);
}

// A program whose runtime is missing says so: the stand-in started with a
// PATH that lacks node (env exits with 127), and a script whose interpreter
// does not exist (exec itself fails).
TEST_F(PosixLauncherTest, ProgramWhoseRuntimeIsMissingSaysSo) {
  const std::string empty_bin = dir_.path() + "/empty-bin";
  std::filesystem::create_directories(empty_bin);
  testing::ScopedEnv path("PATH", empty_bin);
  WriteProgram(dir_, Relative(5), "#!/usr/bin/env node\nimport './main.mjs';\n");
  const auto begun = std::chrono::steady_clock::now();
  const std::string message = EnsureBrowserRunning({30, 200ms}).message();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  const int64_t pid = StartedPid(log_);
  ASSERT_GT(pid, 1);
  const std::string exited = "Electron (PID " + std::to_string(pid) +
                             ") exited with status 127 before opening its socket: the runtime it needs was not "
                             "found (started " +
                             Candidate(5) + R"(, whose first line runs "/usr/bin/env node"; PATH is ")" + empty_bin +
                             "\")";
  EXPECT_EQ(message, exited);
  EXPECT_EQ(LauncherLines(log_).back(), "[Launcher] " + exited);

  std::filesystem::remove(Candidate(5));
  WriteProgram(dir_, Relative(7), "#!/nonexistent/pw-runtime --flag\n");
  EXPECT_EQ(EnsureBrowserRunning({30, 200ms}).message(),
            "failed to launch Electron: failed to start Electron: " + Candidate(7) +
                R"(: the runtime it needs was not found: its first line runs "/nonexistent/pw-runtime --flag", )"
                "and /nonexistent/pw-runtime does not exist");
}

// While watched, a started program's end is seen with its exit status; a
// killed one has none.
TEST_F(PosixLauncherTest, StartedProcessTellsHowItEnded) {
  const struct {
    const char* script;
    bool killed;
    std::optional<int> status;
  } cases[] = {
      {"#!/bin/sh\nexit 3\n", false, 3}, {"#!/bin/sh\nexit 0\n", false, 0}, {"#!/bin/sh\nexec sleep 30\n", true, {}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string program = WriteProgram(dir_, "p" + std::to_string(++n), c.script);
    Result<std::unique_ptr<platform::StartedProcess>> started = platform::StartDetachedProcess(program);
    ASSERT_TRUE(started.ok()) << started.message();
    platform::StartedProcess& process = *started.value();
    EXPECT_EQ(process.path(), program);
    if (c.killed) {
      EXPECT_FALSE(process.Ended().ended);
      ::kill(static_cast<pid_t>(process.pid()), SIGKILL);
    }
    for (int i = 0; i < 500 && !process.Ended().ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process.Ended().ended);
    EXPECT_EQ(process.Ended().exit_status, c.status);
  }
}

TEST_F(PosixLauncherTest, CandidateThatIsNotExecutable) {
  dir_.WriteFile(Relative(7), "#!/bin/sh\n");
  EXPECT_EQ(EnsureBrowserRunning({}).message(),
            "failed to launch Electron: failed to start Electron: " + Candidate(7) + ": Permission denied");
  EXPECT_EQ(log_.Count("[Launcher] Electron process started"), 0);
}

// The install rules put the stand-in at <prefix>/lib/pagewright/quillet-browser
// beside <prefix>/bin/pagewright; it is looked for there, after every
// system-wide place.
TEST_F(PosixLauncherTest, InstalledStandInIsTheLastPlaceLookedAt) {
  Result<std::string> own = platform::OwnExecutablePath();
  ASSERT_TRUE(own.ok()) << own.message();
  const std::string prefix = platform::DirName(platform::DirName(own.value()));
  EXPECT_THAT(FindBrowserExecutable().message(),
              ::testing::EndsWith(" /usr/bin/quillet-browser " + prefix + "/lib/pagewright/quillet-browser]"));
}

// What another local user could have planted or could swap is never
// started. Each case builds its own tree; candidate 7 is the only one it
// can find. Paths below are relative to the case's folder.
TEST_F(PosixLauncherTest, CandidatesAnotherUserCouldChangeAreSkipped) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  const auto chown = [](const std::string& path) { return ::lchown(path.c_str(), 65534, 65534) == 0; };
  const auto mode = [](const std::string& path, int bits) {
    fs::permissions(path, static_cast<fs::perms>(bits), fs::perm_options::replace);
  };
  const std::string exe = "pf/quillet-browser/quillet-browser";
  const std::string folder = "pf/quillet-browser";
  const struct {
    const char* name;
    bool needs_root;
    // Builds the case below `r` (its folder, ending in "/"); the candidate is r + exe.
    std::function<void(const TempDir&, const std::string& r)> build;
    std::string refusal;  // "" when the candidate is started; "<r>" stands for the case's folder
  } cases[] = {
      {"a file of this user, writable by nobody else", false,
       [&](const TempDir& d, const std::string& r) { mode(WriteProgram(d, r + exe, ""), 0755); }, ""},
      {"group-writable file", false,
       [&](const TempDir& d, const std::string& r) { mode(WriteProgram(d, r + exe, ""), 0775); },
       "it is writable by group or others (mode 0775)"},
      {"file in a folder anyone may write, like /tmp", false,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + exe, "");
         mode(d.path() + "/" + r + folder, 01777);
       },
       "folder <r>pf/quillet-browser is writable by group or others (mode 1777)"},
      {"file of another user", true,
       [&](const TempDir& d, const std::string& r) { ASSERT_TRUE(chown(WriteProgram(d, r + exe, ""))); },
       "it is owned by uid 65534, not by this user or root"},
      {"folder of another user", true,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + exe, "");
         ASSERT_TRUE(chown(d.path() + "/" + r + folder));
       },
       "folder <r>pf/quillet-browser is owned by uid 65534, not by this user or root"},
      {"a folder, not a file", false,
       [&](const TempDir& d, const std::string& r) { fs::create_directories(d.path() + "/" + r + exe); },
       "it is not a regular file"},
      {"link to a good file", false,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + "good/quillet-browser", "");
         fs::create_directories(d.path() + "/" + r + folder);
         fs::create_symlink("../../good/quillet-browser", d.path() + "/" + r + exe);
       },
       ""},
      {"link to a file in a folder anyone may write", false,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + "open/quillet-browser", "");
         mode(d.path() + "/" + r + "open", 0777);
         fs::create_directories(d.path() + "/" + r + folder);
         fs::create_symlink(d.path() + "/" + r + "open/quillet-browser", d.path() + "/" + r + exe);
       },
       "folder <r>open is writable by group or others (mode 0777)"},
      {"link in a folder anyone may write, to a good file", false,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + "good/quillet-browser", "");
         fs::create_directories(d.path() + "/" + r + folder);
         mode(d.path() + "/" + r + folder, 0777);
         fs::create_symlink(d.path() + "/" + r + "good/quillet-browser", d.path() + "/" + r + exe);
       },
       "folder <r>pf/quillet-browser is writable by group or others (mode 0777)"},
      // The kernel resolves "sub/.." through the linked folder: the target is
      // <r>x, not the harmless pf/quillet-browser/x beside the link.
      {"link whose target climbs out of a linked folder", false,
       [&](const TempDir& d, const std::string& r) {
         WriteProgram(d, r + folder + "/x", "");
         mode(WriteProgram(d, r + "x", ""), 0775);
         fs::create_directory_symlink(d.path() + "/" + r + "elsewhere", d.path() + "/" + r + folder + "/sub");
         fs::create_directories(d.path() + "/" + r + "elsewhere");
         fs::create_symlink("sub/../x", d.path() + "/" + r + exe);
       },
       "its link target <r>x is writable by group or others (mode 0775)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // only root can give a file away
    const std::string r = "case" + std::to_string(++n) + "/";
    const std::string case_dir = dir_.path() + "/" + r;
    ScopedEnv pf("ProgramFiles", case_dir + "pf");
    ScopedEnv local("LOCALAPPDATA", "");
    c.build(dir_, r);
    const std::string candidate = case_dir + exe;
    Result<std::string> found = FindBrowserExecutable();
    std::string refusal = c.refusal;
    if (std::size_t at = refusal.find("<r>"); at != std::string::npos) refusal.replace(at, 3, case_dir);
    if (refusal.empty()) {
      ASSERT_TRUE(found.ok()) << found.message();
      EXPECT_EQ(found.value(), candidate);
      EXPECT_EQ(log_.Count("[Launcher] Skipping Electron candidate " + candidate), 0);
    } else {
      EXPECT_EQ(found.message().rfind("Electron executable not found. Searched in: [", 0), 0u) << found.message();
      EXPECT_NE(found.message().find(candidate), std::string::npos) << "a refused candidate was searched";
      EXPECT_EQ(log_.Count("[Launcher] Skipping Electron candidate " + candidate + ": " + refusal), 1)
          << ::testing::PrintToString(log_.Lines());
    }
  }
}

// What the started program inherits, read from /proc.
TEST_F(PosixLauncherTest, StartedProcessIsDetachedWithNullStreamsOnly) {
  if (!platform::PathExists("/proc/self/fd")) GTEST_SKIP() << "no /proc";
  // A descriptor without close-on-exec must still not reach the program.
  std::FILE* open_file = std::fopen((dir_.path() + "/held").c_str(), "w");
  ASSERT_NE(open_file, nullptr);
  const std::string program = WriteProgram(dir_, "bin/quillet-browser", "#!/bin/sh\nexec sleep 15\n");
  Result<std::unique_ptr<platform::StartedProcess>> started = platform::StartDetachedProcess(program);
  std::fclose(open_file);
  ASSERT_TRUE(started.ok()) << started.message();
  const int64_t pid = started.value()->pid();
  // No longer watched: the program runs on, tied to nothing of ours.
  started.value().reset();
  const std::string proc = "/proc/" + std::to_string(pid);

  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  for (int i = 0; i < 1000 && read(proc + "/cmdline").rfind("sleep", 0) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(read(proc + "/cmdline").rfind("sleep", 0), 0u);

  // Just after exec the loader holds a library open for a moment; a leaked
  // descriptor stays, so the set is read until it settles.
  const std::set<std::string> null_streams = {"0", "1", "2"};
  std::set<std::string> fds;
  for (int i = 0; i < 500; ++i) {
    fds.clear();
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
      fds.insert(entry.path().filename().string());
    }
    if (fds == null_streams) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fds, null_streams);
  for (const std::string& fd : fds) {
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + fd).string(), "/dev/null") << fd;
  }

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
