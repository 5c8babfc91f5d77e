// The presence test of the pipe and the connection under it: a missing pipe,
// a busy one, a test that leaves nothing open, and closing during a read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/presence.h"
#include "platform/platform.h"
#include "support/listener.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::TempDir;

class PresenceTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path()};
  // The runtime folder above places the pipe on POSIX systems; Windows has one fixed name.
  std::string path_ = platform::PipePath();
};

TEST_F(PresenceTest, MissingPipeFailsAtOnceNamingThePath) {
  const auto start = Clock::now();
  Result<std::string> found = FindPipePath();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(found.message(), "Electron app not running (socket not found at: " + path_ + ")");
  // The system's own text follows the path; it differs between systems.
  Result<std::unique_ptr<platform::Connection>> opened = platform::OpenPipe(path_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message().rfind("open " + path_ + ": ", 0), 0u) << opened.message();
}

TEST_F(PresenceTest, SuccessfulTestLeavesNoConnectionOpen) {
  Result<std::unique_ptr<testing::Listener>> listener = testing::Listen(path_);
  ASSERT_TRUE(listener.ok()) << listener.message();
  Result<std::string> found = FindPipePath();
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found.value(), path_);
  Result<std::unique_ptr<platform::Connection>> server = listener.value()->Accept();
  ASSERT_TRUE(server.ok());
  char byte;
  Result<std::size_t> n = server.value()->Read(&byte, 1);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(n.value(), 0u);  // the client end is already closed
}

TEST_F(PresenceTest, BusyPipeCountsAsMissingAfterTwoSeconds) {
  // A listener that never accepts, with room for one waiting client.
  Result<std::unique_ptr<testing::Listener>> listener = testing::Listen(path_, 0);
  ASSERT_TRUE(listener.ok());
  Result<std::unique_ptr<platform::Connection>> waiting = platform::OpenPipe(path_);
  ASSERT_TRUE(waiting.ok()) << waiting.message();

  const auto start = Clock::now();
  EXPECT_EQ(platform::OpenPipe(path_).message(), "i/o timeout");
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1980));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(PresenceTest, CloseWakesABlockedReadAndWritesToAGoneReaderFail) {
  Result<std::unique_ptr<testing::Listener>> listener = testing::Listen(path_);
  ASSERT_TRUE(listener.ok());
  Result<std::unique_ptr<platform::Connection>> client = platform::OpenPipe(path_);
  ASSERT_TRUE(client.ok());
  Result<std::unique_ptr<platform::Connection>> server = listener.value()->Accept();
  ASSERT_TRUE(server.ok());

  platform::Connection& conn = *client.value();
  std::thread reader([&conn] {
    char buffer[16];
    Result<std::size_t> n = conn.Read(buffer, sizeof(buffer));
    EXPECT_TRUE(!n.ok() || n.value() == 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  conn.Close();
  reader.join();
  EXPECT_FALSE(conn.Write("x").ok());

  // The peer is gone: writing fails with an error instead of a signal.
  server.value()->Close();
  Result<std::unique_ptr<platform::Connection>> second = platform::OpenPipe(path_);
  ASSERT_TRUE(second.ok());
  Result<std::unique_ptr<platform::Connection>> accepted = listener.value()->Accept();
  ASSERT_TRUE(accepted.ok());
  accepted.value()->Close();
  Status written;
  for (int i = 0; i < 100 && written.ok(); ++i) written = second.value()->Write(std::string(65536, 'x'));
  EXPECT_FALSE(written.ok());
}

}  // namespace
}  // namespace pw::bridge
