// The named-pipe client against a real named-pipe server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "bridge/presence.h"
#include "platform/platform.h"
#include "support/listener.h"

namespace pw::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string PrivatePipePath() { return "\\\\.\\pipe\\pw-test-" + std::to_string(std::random_device()()); }

// Reads until `size` bytes came or the stream ended.
std::string ReadAtLeast(Connection& connection, std::size_t size) {
  std::string data;
  std::string buffer(64 * 1024, '\0');
  while (data.size() < size) {
    Result<std::size_t> n = connection.Read(buffer.data(), buffer.size());
    // An error and the end of the stream both stop the loop, and the caller gets what came so far.
    // A short result therefore shows up in the caller's comparison.
    if (!n.ok() || n.value() == 0) break;
    data.append(buffer.data(), n.value());
  }
  return data;
}

TEST(WindowsPipe, MissingPipeFailsAtOnceNamingThePipe) {
  EXPECT_EQ(PipePath(), "\\\\.\\pipe\\quillet-browser");
  const auto start = Clock::now();
  Result<std::unique_ptr<Connection>> connection = OpenPipe(PipePath());
  // A missing pipe must not go through the two-second wait that a busy one gets.
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  ASSERT_FALSE(connection.ok());
  const std::string prefix = "open \\\\.\\pipe\\quillet-browser: ";
  EXPECT_EQ(connection.message().substr(0, prefix.size()), prefix);
  EXPECT_GT(connection.message().size(), prefix.size()) << "the system's message follows";

  Result<std::string> found = bridge::FindPipePath();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.message(), "Electron app not running (socket not found at: \\\\.\\pipe\\quillet-browser)");
}

TEST(WindowsPipe, BusyPipeIsAbsentAfterTwoSeconds) {
  Result<std::unique_ptr<pw::testing::Listener>> listener = pw::testing::Listen(PipePath(), 1);
  ASSERT_TRUE(listener.ok()) << listener.message();
  // The one waiting instance takes this client and is not accepted.
  Result<std::unique_ptr<Connection>> holder = OpenPipe(PipePath());
  ASSERT_TRUE(holder.ok()) << holder.message();

  auto start = Clock::now();
  Result<std::unique_ptr<Connection>> busy = OpenPipe(PipePath());
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(busy.ok());
  // Here the message stands alone, without the "open <path>: " that a missing pipe gets.
  EXPECT_EQ(busy.message(), "i/o timeout");
  // The bounds sit around a wait of two seconds: 100 ms less for coarse timers, and up to two
  // seconds more for a slow machine.
  EXPECT_GE(elapsed, milliseconds(1900));
  EXPECT_LT(elapsed, milliseconds(4000));

  start = Clock::now();
  // The probe waits just as long as a plain open before it gives up.
  EXPECT_FALSE(bridge::ProbePipe(PipePath()).ok());
  elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(1900));
  EXPECT_LT(elapsed, milliseconds(4000));

  // Accepting the waiting client frees an instance for the next one.
  Result<std::unique_ptr<Connection>> accepted = listener.value()->Accept();
  ASSERT_TRUE(accepted.ok()) << accepted.message();
  EXPECT_TRUE(bridge::ProbePipe(PipePath()).ok());
  listener.value()->Close();
}

TEST(WindowsPipe, CarriesLargeWritesBothWaysAndEndsCleanly) {
  const std::string path = PrivatePipePath();
  Result<std::unique_ptr<pw::testing::Listener>> listener = pw::testing::Listen(path);
  ASSERT_TRUE(listener.ok()) << listener.message();
  Result<std::unique_ptr<Connection>> client = OpenPipe(path);
  ASSERT_TRUE(client.ok()) << client.message();
  Result<std::unique_ptr<Connection>> server = listener.value()->Accept();
  ASSERT_TRUE(server.ok()) << server.message();

  // Far more than the pipe's buffer, in one write, with a line feed that
  // must stay one byte.
  std::string big(20 * 1024 * 1024, 'x');
  big[12345] = '\n';
  // The reader has to be running before the write starts. 20 MiB do not fit in the pipe's buffer,
  // so one thread doing both would block in Write with nobody to empty the pipe.
  auto received = std::async(std::launch::async, [&] { return ReadAtLeast(*client.value(), big.size()); });
  ASSERT_TRUE(server.value()->Write(big).ok());
  // EXPECT_TRUE on the comparison keeps a failure from printing both 20 MiB strings.
  EXPECT_TRUE(received.get() == big);

  ASSERT_TRUE(client.value()->Write("hello\n").ok());
  EXPECT_EQ(ReadAtLeast(*server.value(), 6), "hello\n");

  // The client leaving is the end of the stream for the server.
  client.value()->Close();
  char byte;
  Result<std::size_t> end = server.value()->Read(&byte, 1);
  ASSERT_TRUE(end.ok()) << end.message();
  // The end of the stream is a successful read of zero bytes, not an error.
  EXPECT_EQ(end.value(), 0u);
  listener.value()->Close();
}

TEST(WindowsPipe, CloseWakesABlockedRead) {
  const std::string path = PrivatePipePath();
  Result<std::unique_ptr<pw::testing::Listener>> listener = pw::testing::Listen(path);
  ASSERT_TRUE(listener.ok()) << listener.message();
  Result<std::unique_ptr<Connection>> client = OpenPipe(path);
  ASSERT_TRUE(client.ok()) << client.message();
  Result<std::unique_ptr<Connection>> server = listener.value()->Accept();
  ASSERT_TRUE(server.ok()) << server.message();

  // Nobody writes: the read blocks until Close.
  auto blocked = std::async(std::launch::async, [&] {
    char byte;
    Result<std::size_t> n = client.value()->Read(&byte, 1);
    // Either an error or an end of stream counts as woken; the test does not fix which.
    return !n.ok() || n.value() == 0;
  });
  // Still waiting after 200 ms shows that the read really blocks, so that the Close below is what
  // ends it.
  EXPECT_EQ(blocked.wait_for(milliseconds(200)), std::future_status::timeout);
  client.value()->Close();
  ASSERT_EQ(blocked.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  // After Close the connection refuses writes as well.
  EXPECT_FALSE(client.value()->Write("late").ok());
  listener.value()->Close();
}

TEST(WindowsPipe, ClosedListenerWakesAcceptAndRemovesThePipe) {
  const std::string path = PrivatePipePath();
  Result<std::unique_ptr<pw::testing::Listener>> listener = pw::testing::Listen(path);
  ASSERT_TRUE(listener.ok()) << listener.message();
  auto accepting = std::async(std::launch::async, [&] { return listener.value()->Accept().ok(); });
  // Gives the other thread time to get into Accept before the listener closes.
  std::this_thread::sleep_for(milliseconds(100));
  listener.value()->Close();
  ASSERT_EQ(accepting.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_FALSE(accepting.get());
  // The listener object still exists here, so it is Close, not its destructor, that takes the
  // pipe's name away.
  EXPECT_FALSE(OpenPipe(path).ok());
}

}  // namespace
}  // namespace pw::platform
