// Closing standard input while the reading thread is still blocked on it, as
// the server does when its client stops reading its answers.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pw::platform {
namespace {

TEST(Stdio, ClosingStdinUnderABlockedReaderKeepsItsNumberTaken) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);

  std::ptrdiff_t got = -2;
  char buffer[16];
  std::thread reader([&] { got = ReadStdin(buffer, sizeof buffer); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block
  CloseStdin();

  // The number stays taken: a file opened now cannot become standard input
  // under the reader.
  const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_NE(opened, STDIN_FILENO);
  ::close(opened);

  ::close(fds[1]);  // the blocked read ends, at the end of the old stream
  reader.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ReadStdin(buffer, sizeof buffer), 0);  // the null device from now on
}

TEST(Stdio, ClosingStdoutEndsTheStreamForItsReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  ::close(fds[1]);

  ASSERT_TRUE(WriteStdout("last words").ok());
  CloseStdout();
  char buffer[32];
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 10);
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 0) << "the reader sees the end";
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "the number stays taken";

  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[0]);
}

}  // namespace
}  // namespace pw::platform
