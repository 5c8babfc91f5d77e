// The protocol layer's connection: ordering, cancellation, batches, and the
// messages that end a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "json/parse.h"
#include "mcp/server.h"

namespace pw::mcp {
namespace {

using namespace std::chrono_literals;

// Standard input and output of a client, in memory.
class Pipes {
 public:
  void Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    input_ += bytes;
    cv_.notify_all();
  }
  void CloseInput() {
    std::lock_guard<std::mutex> lock(mu_);
    input_closed_ = true;
    cv_.notify_all();
  }
  // Waits for the next output line.
  std::string NextLine() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, 5s, [&] { return !output_.empty(); })) return "<none>";
    std::string line = output_.front();
    output_.pop_front();
    return line;
  }
  bool NoMoreOutput() {
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(mu_);
    return output_.empty();
  }

  Transport transport() {
    return Transport{
        [this](char* buf, size_t size) -> std::ptrdiff_t {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [&] { return !input_.empty() || input_closed_; });
          if (input_.empty()) return 0;
          const size_t n = std::min(size, input_.size());
          std::memcpy(buf, input_.data(), n);
          input_.erase(0, n);
          return static_cast<std::ptrdiff_t>(n);
        },
        [this](std::string_view bytes) {
          std::lock_guard<std::mutex> lock(mu_);
          std::string text(bytes);
          if (!text.empty() && text.back() == '\n') text.pop_back();
          output_.push_back(text);
          cv_.notify_all();
          return Status::Ok();
        },
        nullptr,
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string input_;
  bool input_closed_ = false;
  std::deque<std::string> output_;
};

// A server with one tool, "wait", whose handler runs until its request is
// cancelled (or 5 s pass) and reports which.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tool wait{"wait", "waits", "{}", [this](const ToolCall& call) -> Result<ToolResult> {
                ++started_;
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                while (!call.ctx.cancelled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
                return TextResult(call.ctx.cancelled() ? "cancelled" : "timed out");
              }};
    server_.AddTools({wait});
    runner_ = std::thread([this] { server_.Run(pipes_.transport()); });
    pipes_.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n");
    ASSERT_NE(pipes_.NextLine(), "<none>");
  }
  void TearDown() override {
    pipes_.CloseInput();
    runner_.join();
  }

  void WaitUntilStarted(int n) {
    while (started_ < n) std::this_thread::sleep_for(1ms);
  }

  std::atomic<int> started_{0};
  Server server_{Identity{"test", "1", "use it"}};
  Pipes pipes_;
  std::thread runner_;
};

std::string CallWait(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"wait"}})" "\n";
}

std::string Cancel(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}\n";
}

TEST_F(ConnectionTest, CancellationOvertakesTheQueue) {
  pipes_.Send(CallWait(1) + CallWait(2));
  WaitUntilStarted(1);
  pipes_.Send(Cancel(2) + Cancel(1));
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"cancelled"}]}})");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":2,"error":{"code":0,"message":"context canceled"}})");
}

TEST_F(ConnectionTest, ARequestReusingAnActiveIdGetsNoAnswer) {
  pipes_.Send(CallWait(1) + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  WaitUntilStarted(1);
  pipes_.Send(Cancel(1));
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"cancelled"}]}})");
  EXPECT_TRUE(pipes_.NoMoreOutput());
  // Once answered, the id is free again.
  pipes_.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(ConnectionTest, InvalidMessagesEndTheConnectionAfterAcceptedRequests) {
  // Same ids inside one batch end the connection; the earlier ping is answered.
  pipes_.Send(R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n"
              R"([{"jsonrpc":"2.0","id":5,"method":"ping"},{"jsonrpc":"2.0","id":5,"method":"ping"}])" "\n");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":"a","result":{}})");
  runner_.join();
  runner_ = std::thread([] {});
  EXPECT_TRUE(pipes_.NoMoreOutput());
}

TEST(MessageValidity, EachOfTheseEndsTheConnection) {
  const std::string enders[] = {
      R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":{},"method":"ping"})", R"({"jsonrpc":"2.0"})", "[]", "[1]", "42",
  };
  for (const std::string& bad : enders) {
    Server server(Identity{"t", "1", ""});
    Pipes pipes;
    pipes.Send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n" + bad + "\n" R"({"jsonrpc":"2.0","id":10,"method":"ping"})" "\n");
    std::thread runner([&] { server.Run(pipes.transport()); });
    runner.join();  // ends without the input being closed
    EXPECT_EQ(pipes.NextLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})") << bad;
    EXPECT_TRUE(pipes.NoMoreOutput()) << bad;
  }
}


// A progress note sent from another thread (as the pipe's dispatcher does)
// may fail while the connection is ending. Its failure ends the connection,
// and the session, kept alive by whoever sends the notes, never reaches the
// connection after it is gone. Many rounds, to meet the moment when the
// note's failure and the connection's end cross.
TEST(SessionAfterItsConnection, FailedNoteFromAnotherThreadWhileTheConnectionEnds) {
  for (int round = 0; round < 50; ++round) {
    std::shared_ptr<Session> kept;
    Server server(Identity{"t", "1", ""});
    server.AddTools({Tool{"keep", "keeps its session", "{}", [&](const ToolCall& call) -> Result<ToolResult> {
                          kept = call.session;
                          return TextResult("kept");
                        }}});
    Pipes pipes;
    std::atomic<bool> failing{false};
    std::atomic<bool> input_ended{false};
    Transport transport = pipes.transport();
    Transport failing_transport{[&, read = transport.read](char* buffer, std::size_t size) {
                                  const std::ptrdiff_t n = read(buffer, size);
                                  if (n == 0) input_ended = true;
                                  return n;
                                },
                                [&, write = transport.write](std::string_view bytes) {
                                  return failing ? Status::Error("write: broken pipe") : write(bytes);
                                },
                                nullptr};
    std::thread runner([&] { server.Run(failing_transport); });
    pipes.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"keep"}})" "\n");
    ASSERT_NE(pipes.NextLine(), "<none>");
    ASSERT_EQ(pipes.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"kept"}]}})");
    failing = true;
    std::thread notifier([&] { EXPECT_FALSE(kept->Notify("notifications/progress", "{}").ok()); });
    if (round % 2 == 0) pipes.CloseInput();  // half the rounds end by the note alone
    notifier.join();
    runner.join();  // the failed note ended the connection, or the input did
    EXPECT_EQ(kept->Notify("notifications/progress", "{}").message(), "connection closed");
    // The reading thread outlives Run; it must be done with the pipes.
    pipes.CloseInput();
    while (!input_ended) std::this_thread::sleep_for(1ms);
  }
}

}  // namespace
}  // namespace pw::mcp
