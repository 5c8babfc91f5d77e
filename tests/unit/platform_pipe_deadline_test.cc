// Reads and writes on a pipe connection with a deadline: what the client's
// bounded frame writes, its frame reads and its second attempt on a
// connection found closed rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "support/listener.h"
#include "support/temp_dir.h"

namespace pw::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<testing::Listener>> listener = testing::Listen(PipePath());
    ASSERT_TRUE(listener.ok()) << listener.message();
    listener_ = std::move(listener.value());
    Result<std::unique_ptr<Connection>> client = OpenPipe(PipePath());
    ASSERT_TRUE(client.ok()) << client.message();
    client_ = std::move(client.value());
    Result<std::unique_ptr<Connection>> server = listener_->Accept();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(server.value());
  }

  testing::TempDir dir_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path()};
  std::unique_ptr<testing::Listener> listener_;
  std::unique_ptr<Connection> client_;
  std::unique_ptr<Connection> server_;
};

TEST_F(DeadlineTest, AWriteToAPeerThatDoesNotReadEndsByItsDeadline) {
  const std::string big(8 << 20, 'x');
  const auto start = Clock::now();
  const Transfer t = client_->WriteAll(big, start + 300ms);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(t.status.IsTimedOut());
  EXPECT_FALSE(t.status.IsClosed());
  EXPECT_NE(t.status.message().find("i/o timeout"), std::string::npos) << t.status.message();
  // The system took what fits in its buffers, and says how much: on POSIX
  // part of it, on Windows none (a pipe write that is cut short is taken
  // back whole).
  EXPECT_LT(t.bytes, big.size());

  // The peer reads that much, then a write within the deadline passes whole.
  std::string got(t.bytes, '\0');
  for (std::size_t n = 0; n < got.size();) n += server_->Read(got.data() + n, got.size() - n).value();
  const Transfer small = client_->WriteAll("hello", Clock::now() + 1s);
  EXPECT_TRUE(small.ok()) << small.status.message();
  EXPECT_EQ(small.bytes, 5u);
}

TEST_F(DeadlineTest, AReadEndsByItsDeadlineAndStillReadsWhatComesWithin) {
  char buffer[16];
  const auto start = Clock::now();
  Transfer t = client_->ReadSome(buffer, sizeof(buffer), start + 200ms);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_TRUE(t.status.IsTimedOut());
  EXPECT_EQ(t.bytes, 0u);
  EXPECT_NE(t.status.message().find("i/o timeout"), std::string::npos) << t.status.message();

  ASSERT_TRUE(server_->Write("abc").ok());
  t = client_->ReadSome(buffer, sizeof(buffer), Clock::now() + 1s);
  ASSERT_TRUE(t.ok()) << t.status.message();
  EXPECT_EQ(std::string(buffer, t.bytes), "abc");
}

// The peer closed first: the write fails, marked closed, with nothing sent,
// with or without a deadline. So does a write after Close here.
TEST_F(DeadlineTest, AWriteAfterTheConnectionEndedSendsNothingAndSaysSo) {
  server_->Close();
  char byte;
  ASSERT_EQ(client_->Read(&byte, 1).value(), 0u);  // the peer's end arrived
  for (const Deadline deadline : {kNoDeadline, Clock::now() + 1s}) {
    const Transfer t = client_->WriteAll("request", deadline);
    EXPECT_FALSE(t.ok());
    EXPECT_TRUE(t.status.IsClosed()) << t.status.message();
    EXPECT_EQ(t.bytes, 0u);
  }
  client_->Close();
  const Transfer t = client_->WriteAll("request", kNoDeadline);
  EXPECT_TRUE(t.status.IsClosed());
  EXPECT_EQ(t.bytes, 0u);
}

}  // namespace
}  // namespace pw::platform
