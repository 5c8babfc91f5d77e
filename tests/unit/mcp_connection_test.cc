// The protocol layer's connection: ordering, cancellation, batches, and the
// messages that end a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
                while (!call.ctx.cancelled() && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(5ms);
                ++finished_;
                return TextResult(call.ctx.cancelled() ? "cancelled" : "timed out");
              }};
    server_.AddTools({wait});
    runner_ = std::thread([this] { server_.Run(pipes_.transport()); });
    pipes_.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                "\n");
    ASSERT_NE(pipes_.NextLine(), "<none>");
  }
  void TearDown() override {
    pipes_.CloseInput();
    runner_.join();
  }

  // Whether `n` handlers have started within 5 s.
  bool WaitUntilStarted(int n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (started_ < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return started_ >= n;
  }

  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
  Server server_{Identity{"test", "1", "use it"}};
  Pipes pipes_;
  std::thread runner_;
};

std::string CallWait(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"wait"}})"
         "\n";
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
  pipes_.Send(CallWait(1) + R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                            "\n");
  WaitUntilStarted(1);
  pipes_.Send(Cancel(1));
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"cancelled"}]}})");
  EXPECT_TRUE(pipes_.NoMoreOutput());
  // Once answered, the id is free again.
  pipes_.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
              "\n");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(ConnectionTest, InvalidMessagesEndTheConnectionAfterAcceptedRequests) {
  // Same ids inside one batch end the connection; the earlier ping is answered.
  pipes_.Send(R"({"jsonrpc":"2.0","id":"a","method":"ping"})"
              "\n"
              R"([{"jsonrpc":"2.0","id":5,"method":"ping"},{"jsonrpc":"2.0","id":5,"method":"ping"}])"
              "\n");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":"a","result":{}})");
  runner_.join();
  runner_ = std::thread([] {});
  EXPECT_TRUE(pipes_.NoMoreOutput());
}

std::string CallWaitWithStringId(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":")" + id +
         R"(","method":"tools/call","params":{"name":"wait"}})"
         "\n";
}

// The number 1 and the text "1" are different ids: a batch may hold both,
// a cancellation of one leaves the other running, and one may arrive while
// the other runs.
TEST_F(ConnectionTest, IdsOfDifferentKindsAreDifferentIds) {
  pipes_.Send("[" + CallWait(1).substr(0, CallWait(1).size() - 1) + "," +
              CallWaitWithStringId("1").substr(0, CallWaitWithStringId("1").size() - 1) + "]\n");
  ASSERT_TRUE(WaitUntilStarted(1)) << "the batch was refused";
  pipes_.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})"
              "\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(finished_, 0) << "a cancellation of \"1\" ended the request 1";
  pipes_.Send(Cancel(1));
  EXPECT_EQ(pipes_.NextLine(), R"([{"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"cancelled"}]}},)"
                               R"({"jsonrpc":"2.0","id":"1","error":{"code":0,"message":"context canceled"}}])");

  pipes_.Send(CallWait(1) + R"({"jsonrpc":"2.0","id":"1","method":"ping"})"
                            "\n");
  ASSERT_TRUE(WaitUntilStarted(2));
  pipes_.Send(Cancel(1));
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"cancelled"}]}})");
  EXPECT_EQ(pipes_.NextLine(), R"({"jsonrpc":"2.0","id":"1","result":{}})");
}

// Requests of one batch are answered together, as one array on one line, in
// the batch's order.
TEST_F(ConnectionTest, ABatchIsAnsweredAsOneArray) {
  pipes_.Send(R"([{"jsonrpc":"2.0","id":"p","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
              R"({"jsonrpc":"2.0","id":7,"method":"foo/bar"}])"
              "\n");
  EXPECT_EQ(pipes_.NextLine(),
            R"([{"jsonrpc":"2.0","id":"p","result":{}},)"
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"JSON RPC method not found: \"foo/bar\""}}])");
  EXPECT_TRUE(pipes_.NoMoreOutput());
}

// A client that walks tools/list page by page with the cursors it is given
// sees every tool exactly once, in name order; a cursor the server did not
// issue is refused with the invalid-params code.
TEST_F(ConnectionTest, PagingWalksEveryToolOnce) {
  std::vector<Tool> tools;
  for (int i = 0; i < 2500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%04d", i);
    tools.push_back(Tool{name, "d", "{}", [](const ToolCall&) -> Result<ToolResult> { return TextResult("x"); }});
  }
  server_.AddTools(tools);
  (void)pipes_.NextLine();  // the list-changed notification
  std::vector<std::string> seen;
  std::string cursor;
  for (int page = 0; page < 10; ++page) {
    const std::string params = cursor.empty() ? "{}" : R"({"cursor":")" + cursor + R"("})";
    pipes_.Send(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":)" + params + "}\n");
    const json::Value answer = json::Parse(pipes_.NextLine()).value();
    const json::Value& result = *answer.Find("result");
    for (const json::Value& tool : result.Find("tools")->as_array()) seen.emplace_back(*tool.FindString("name"));
    const std::optional<std::string_view> next = result.FindString("nextCursor");
    if (!next) break;
    cursor = *next;
  }
  ASSERT_EQ(seen.size(), 2501u);  // and "wait"
  for (std::size_t i = 0; i < 2500; ++i) EXPECT_EQ(seen[i], tools[i].name);
  EXPECT_EQ(seen.back(), "wait");

  pipes_.Send(R"({"jsonrpc":"2.0","id":"bad","method":"tools/list","params":{"cursor":"abc"}})"
              "\n");
  EXPECT_EQ(pipes_.NextLine(),
            R"({"jsonrpc":"2.0","id":"bad","error":{"code":-32602,"message":"JSON RPC invalid params"}})");
}

// Before initialize only ping is served; initialize answers the versions it
// knows with themselves and any other, or none, with the newest.
TEST(Initialization, TheGateAndTheVersions) {
  Server server(Identity{"t", "1", "use it"});
  Pipes pipes;
  std::thread runner([&] { server.Run(pipes.transport()); });
  pipes.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
             "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
             "\n");
  EXPECT_EQ(
      pipes.NextLine(),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":0,"message":"method \"tools/list\" is invalid during session initialization"}})");
  EXPECT_EQ(pipes.NextLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  const struct {
    const char* params;
    const char* version;
  } cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-03-26"},
      {R"({})", "2025-03-26"},
  };
  for (const auto& c : cases) {
    pipes.Send(std::string(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":)") + c.params + "}\n");
    const json::Value answer = json::Parse(pipes.NextLine()).value();
    ASSERT_NE(answer.Find("result"), nullptr) << c.params;
    EXPECT_EQ(*answer.Find("result")->FindString("protocolVersion"), c.version) << c.params;
  }
  pipes.Send(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"
             "\n");
  EXPECT_EQ(pipes.NextLine(), R"({"jsonrpc":"2.0","id":4,"result":{"tools":[]}})");
  pipes.CloseInput();
  runner.join();
}

TEST(MessageValidity, EachOfTheseEndsTheConnection) {
  const std::string enders[] = {
      R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
      R"({"jsonrpc":"2.0"})",
      "[]",
      "[1]",
      "42",
  };
  for (const std::string& bad : enders) {
    Server server(Identity{"t", "1", ""});
    Pipes pipes;
    pipes.Send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
               "\n" +
               bad +
               "\n"
               R"({"jsonrpc":"2.0","id":10,"method":"ping"})"
               "\n");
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
    pipes.Send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
               "\n"
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"keep"}})"
               "\n");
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
