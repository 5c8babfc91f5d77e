// Starting a program: the test program copies itself to a folder whose name
// has spaces and letters beyond ASCII, starts the copy, and the copy (running
// only its probe test, chosen through the inherited environment) reports what
// it sees.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::platform {
namespace {

using ::pw::testing::ScopedEnv;
using ::pw::testing::TempDir;

std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Runs only inside the started copy.
TEST(WindowsProcessProbe, ReportsWhatTheStartedProgramSees) {
  const std::string out = GetEnv("PW_PROBE_OUT");
  if (out.empty()) GTEST_SKIP() << "runs only in a started program";
  std::string report;
  Result<std::string> own = OwnExecutablePath();
  report += "own=" + (own.ok() ? own.value() : own.message()) + "\n";
  report += "args=" + std::to_string(::testing::internal::GetArgvs().size()) + "\n";
  char byte;
  report += "stdin=" + std::to_string(ReadStdin(&byte, 1)) + "\n";
  report += std::string("stdout=") + (WriteStdout("probe\n").ok() ? "ok" : "failed") + "\n";
  Result<std::unique_ptr<AppendFile>> file = OpenAppendFile(out + ".part", 0644);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file.value()->Write(report).ok());
  file.value().reset();
  std::filesystem::rename(Utf8Path(out + ".part"), Utf8Path(out));
}

TEST(WindowsProcess, StartsTheProgramDetachedOnTheNullDevice) {
  TempDir tmp;
  Result<std::string> own = OwnExecutablePath();
  ASSERT_TRUE(own.ok()) << own.message();
  const std::string folder = JoinPath({tmp.path(), "Programs", "Zo\xC3\xAB Browser"});
  ASSERT_TRUE(MakeDirs(folder, 0755).ok());
  const std::string copy = JoinPath({folder, BrowserExecutableName()});
  std::filesystem::copy_file(Utf8Path(own.value()), Utf8Path(copy));

  const std::string report_path = JoinPath({tmp.path(), "probe.txt"});
  Result<std::unique_ptr<StartedProcess>> started = [&] {
    ScopedEnv out("PW_PROBE_OUT", report_path);
    ScopedEnv filter("GTEST_FILTER", "WindowsProcessProbe.*");
    return StartDetachedProcess(copy);
  }();
  ASSERT_TRUE(started.ok()) << started.message();
  StartedProcess& process = *started.value();
  EXPECT_GT(process.pid(), 0);
  EXPECT_EQ(process.path(), copy);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!PathExists(report_path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Result<std::string> report = ReadFile(report_path);
  ASSERT_TRUE(report.ok()) << report.message();
  EXPECT_EQ(report.value(), "own=" + copy + "\nargs=1\nstdin=0\nstdout=ok\n");
  // The copy ends once it has reported, and then counts as ended, with the
  // exit status of a test program that passed.
  while (!process.Ended().ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(process.Ended().ended);
  EXPECT_EQ(process.Ended().exit_status, 0);
  EXPECT_FALSE(ExitStatusMeansRuntimeMissing(0));
  EXPECT_TRUE(ExitStatusMeansRuntimeMissing(static_cast<int>(0xC0000135u)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // lets the copy end before its folder goes
}

TEST(WindowsProcess, FailureNamesThePathAndTheSystemText) {
  TempDir tmp;
  const std::string missing = JoinPath({tmp.path(), BrowserExecutableName()});
  Result<std::unique_ptr<StartedProcess>> started = StartDetachedProcess(missing);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message().rfind(missing + ": ", 0), 0u) << started.message();
  EXPECT_GT(started.message().size(), missing.size() + 2);
}

TEST(WindowsProcess, BrowserCandidates) {
  EXPECT_EQ(BrowserExecutableName(), "quillet-browser.exe");
  EXPECT_TRUE(ExtraBrowserCandidates().empty());
}

}  // namespace
}  // namespace pw::platform
