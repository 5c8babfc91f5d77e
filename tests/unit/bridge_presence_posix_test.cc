// Where the pipe lives on POSIX systems: in the runtime folder, else in the
// user's own /run/user folder, else in /tmp under the user's number; and
// whose listener is accepted there.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "bridge/launcher.h"
#include "bridge/presence.h"
#include "platform/pipe_connection_posix.h"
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

// A stock client passes no XDG_RUNTIME_DIR; the application of the desktop
// session listens in /run/user/<uid> all the same.
TEST(PipePath, FallsBackToTheUsersOwnRuntimeFolder) {
  testing::TempDir dir;
  const uid_t self = ::getuid();
  const std::string tmp_path = "/tmp/quillet-browser-" + std::to_string(self) + ".sock";
  dir.WriteFile("a-file", "");
  EXPECT_EQ(platform::PipePathFrom("", dir.path(), self), dir.path() + "/quillet-browser.sock");
  EXPECT_EQ(platform::PipePathFrom("/elsewhere", dir.path(), self), "/elsewhere/quillet-browser.sock");
  EXPECT_EQ(platform::PipePathFrom("", dir.path() + "/missing", self), tmp_path);
  EXPECT_EQ(platform::PipePathFrom("", dir.path() + "/a-file", self), tmp_path);
  EXPECT_EQ(platform::PipePathFrom("", dir.path(), self + 1),
            "/tmp/quillet-browser-" + std::to_string(self + 1) + ".sock")
      << "a folder of another user";
}

// A listener in a child process running as `uid`: for each connection it
// reports, on a pipe, how many bytes arrived before the client closed it.
class ForeignListener {
 public:
  ForeignListener(const std::string& path, uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(report_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(report_[0]);
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) _exit(4);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        const int conn = ::accept(fd, nullptr, nullptr);
        if (conn < 0) _exit(5);
        int64_t bytes = 0;
        char buffer[4096];
        for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) bytes += n;
        ::close(conn);
        (void)!::write(report_[1], &bytes, sizeof bytes);
      }
    }
    ::close(ready[1]);
    ::close(report_[1]);
    char byte;
    listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_[0]);
  }
  bool listening() const { return listening_; }
  // Bytes received on each connection closed so far, waiting up to 2 s for
  // `count` of them.
  std::vector<int64_t> Connections(std::size_t count) {
    std::vector<int64_t> received;
    pollfd p{report_[0], POLLIN, 0};
    while (received.size() < count && ::poll(&p, 1, 2000) == 1) {
      int64_t bytes;
      if (::read(report_[0], &bytes, sizeof bytes) != sizeof bytes) break;
      received.push_back(bytes);
    }
    return received;
  }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  bool listening_ = false;
};

// A socket that another local user made in a shared runtime folder is not
// the browser application: every way of opening it fails at once with the
// same text naming it and its user, and it is sent nothing.
TEST(ForeignListener, IsRefusedBeforeAnyByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a listener as another user needs root";
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string shared = dir.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", shared);
  const std::string path = platform::PipePath();
  ForeignListener listener(path, 65534);
  ASSERT_TRUE(listener.listening());

  const std::regex refusal("listener at " + shared +
                           "/quillet-browser\\.sock runs as another user: "
                           "([^ ]+ \\()?uid 65534\\)?, not ([^ ]+ \\()?uid 0\\)?");
  Result<std::unique_ptr<platform::Connection>> opened = platform::OpenPipe(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.status().IsForeignListener());
  EXPECT_TRUE(std::regex_match(opened.message(), refusal)) << opened.message();

  EXPECT_TRUE(bridge::ProbePipe(path).IsForeignListener());
  Result<std::string> found = bridge::FindPipePath();
  EXPECT_TRUE(found.status().IsForeignListener());
  EXPECT_EQ(found.message(), opened.message());
  // The launcher neither starts an application that could not take the
  // address nor waits for one.
  EXPECT_EQ(bridge::EnsureBrowserRunning({30, std::chrono::milliseconds(1)}).message(), opened.message());
  EXPECT_EQ(bridge::WaitForPipe(30, std::chrono::milliseconds(1)).message(), opened.message());

  EXPECT_EQ(listener.Connections(5), (std::vector<int64_t>{0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace pw::bridge
