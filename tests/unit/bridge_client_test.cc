// The pipe client against the fake browser application: numbering, concurrent
// callers, time limits, late and duplicate answers, notifications, broken
// connections and what is logged for each.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/pipe_client.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/platform.h"
#include "support/fake_browser.h"
#include "support/isolated_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeBrowser;
using testing::TempDir;

json::Value Json(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.message();
  return v.ok() ? v.value() : json::Value();
}

std::string Text(const Result<json::Value>& r) { return r.ok() ? json::Marshal(r.value()) : "error: " + r.message(); }

// The pipe and the settings file live in a fresh folder; no browser
// application can be found to start unless a test puts one there.
class ClientTest : public ::testing::Test {
 protected:
  Result<json::Value> Call(PipeClient& client, const std::string& method, std::chrono::milliseconds limit = 5s,
                           const json::Value& params = json::Value::EmptyObject()) {
    return client.Call(Context::Background(), limit, method, params);
  }

  TempDir dir_;
  testing::ApplicationEnv env_{dir_.path(), testing::ApplicationEnv::ProgramFiles::kUnset};
  testing::LogCapture log_;
  std::unique_ptr<PipeClient> client_ = NewPipeClient({30, 10ms});
};

TEST_F(ClientTest, RequestsAreNumberedAcrossReconnections) {
  FakeBrowser browser(Json(R"({"methods": {
      "first": [{"result": {"b": [1, 2.5, -1e700], "a": "x"}}],
      "second": [{"result": "bye", "closeAfter": true}],
      "third": [{"error": {"code": -32000, "message": "no such tool"}}],
      "fourth": [{}]}})"));
  ASSERT_TRUE(browser.Start().ok());

  EXPECT_EQ(Text(Call(*client_, "first", 5s, Json(R"({"profileId":"default","q":"<&>"})"))),
            R"({"a":"x","b":[1,2.5,-1e700]})");  // beyond a double: as written
  EXPECT_EQ(Text(Call(*client_, "second")), R"("bye")");
  ASSERT_TRUE(log_.WaitFor("[UDS] Error reading message: EOF", 1, 2s));
  EXPECT_EQ(Text(Call(*client_, "third")), "error: JSON-RPC error: no such tool (code -32000)");
  // A response without a result gives a null value.
  EXPECT_EQ(Text(Call(*client_, "fourth", 5s, json::Value())), "null");

  const std::vector<json::Value> requests = browser.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(json::Marshal(requests[0]),
            R"({"id":1,"jsonrpc":"2.0","method":"first","params":{"profileId":"default","q":"\u003c\u0026\u003e"}})");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(requests[i].Find("id")->as_number(), i + 1);
  EXPECT_EQ(requests[3].Find("params"), nullptr);  // no params: left out
  // Each connection was preceded by a presence test.
  EXPECT_EQ(browser.Connections(), 4);
  EXPECT_EQ(log_.Count("[UDS] Establishing connection to Electron..."), 2);
  EXPECT_EQ(log_.Count("[UDS] Dialing socket at: " + platform::PipePath()), 2);
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
  EXPECT_EQ(log_.Count("[UDS] Starting message dispatcher..."), 2);
}

TEST_F(ClientTest, ConcurrentCallersGetTheirOwnResponsesInAnyOrder) {
  FakeBrowser browser(Json(R"({"methods": {
      "slow": [{"delayMs": 300, "result": "slow"}],
      "fast": [{"result": "fast"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  auto slow = std::async(std::launch::async, [&] { return Text(Call(*client_, "slow")); });
  ASSERT_TRUE(browser.WaitForRequests(1, 2s));
  EXPECT_EQ(Text(Call(*client_, "fast")), R"("fast")");
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);  // still waiting
  EXPECT_EQ(slow.get(), R"("slow")");
  const std::vector<json::Value> requests = browser.Requests();
  EXPECT_EQ(requests[0].Find("id")->as_number(), 1);
  EXPECT_EQ(requests[1].Find("id")->as_number(), 2);
}

TEST_F(ClientTest, FractionalIdIsCutTowardZero) {
  FakeBrowser browser(Json(R"({"methods": {"m": [
      {"result": 1}, {"result": 2}, {"result": 3}, {"result": 4}, {"result": 5}, {"result": 6},
      {"id": 7.9, "result": "seven"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(Text(Call(*client_, "m")), std::to_string(i));
  EXPECT_EQ(Text(Call(*client_, "m")), R"("seven")");
}

TEST_F(ClientTest, LateAndDuplicateResponsesAreDropped) {
  FakeBrowser browser(Json(R"({"methods": {
      "late": [{"delayMs": 1500, "result": "late"}],
      "twice": [{"result": "once", "times": 2}]}})"));
  ASSERT_TRUE(browser.Start().ok());

  const auto start = Clock::now();
  // Generous margins: the first call also dials, and a loaded machine is slow.
  EXPECT_EQ(Text(Call(*client_, "late", 300ms)), "error: timeout waiting for response to late");
  EXPECT_LT(Clock::now() - start, 1200ms);
  EXPECT_TRUE(log_.WaitFor("[UDS] No pending request found for ID: 1", 1, 5s));

  EXPECT_EQ(Text(Call(*client_, "twice")), R"("once")");
  // The copy finds the slot used, or, once the caller has left, no request.
  const auto dropped = [&] {
    return log_.Count("[UDS] Failed to deliver response for request: 2 (channel full or closed)") +
           log_.Count("[UDS] No pending request found for ID: 2");
  };
  for (int i = 0; i < 200 && dropped() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(dropped(), 1);
}

TEST_F(ClientTest, IncomingMessagesThatAreNotResponses) {
  std::mutex mu;
  std::vector<std::pair<std::string, TaskCompletion>> completed;
  client_->SetOnTaskCompleted([&](const TaskCompletion& r) {
    std::lock_guard<std::mutex> lock(mu);
    completed.emplace_back(r.id, r);
  });
  // Everything in "send" arrives before the response, so all of it has been
  // handled when the call returns.
  FakeBrowser browser(Json(R"({"methods": {"m": [{"beforeReply": true, "result": "real",
      "notify": [
        {"id": "t1", "status": "completed", "output": {"content": []}, "error": ""},
        {"id": "t2", "status": "failed", "output": "not an object", "error": "boom"},
        {"id": 5, "status": "x"},
        []],
      "send": [
        {"jsonrpc": "2.0", "id": 1, "method": "tasks.completed", "params": {"id": "t3"}},
        {"jsonrpc": "2.0", "id": 1, "method": "something.else"},
        {"jsonrpc": "2.0"},
        {"jsonrpc": "2.0", "id": "1", "result": "text id"},
        {"jsonrpc": "2.0", "id": null, "result": "null id"},
        {"jsonrpc": "2.0", "id": 1, "error": {"code": 1.5, "message": "x"}},
        {"jsonrpc": "2.0", "id": 1, "error": {"code": 1, "message": 2}},
        [1, 2]]}]}})"));
  ASSERT_TRUE(browser.Start().ok());

  EXPECT_EQ(Text(Call(*client_, "m")), R"("real")");
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[0].first, "t1");
  EXPECT_EQ(completed[0].second.status, "completed");
  EXPECT_EQ(json::Marshal(completed[0].second.output.value()), R"({"content":[]})");
  EXPECT_FALSE(completed[0].second.error.has_value());
  EXPECT_EQ(completed[1].first, "t2");
  EXPECT_FALSE(completed[1].second.output.has_value());
  EXPECT_EQ(completed[1].second.error.value().message, "boom");
  EXPECT_EQ(completed[2].first, "t3");  // a notification, although it has an id
  EXPECT_EQ(completed[2].second.status, "");

  EXPECT_EQ(log_.Count("[UDS] Received completion notification for task: t1, status: completed"), 1);
  EXPECT_EQ(log_.Count("[UDS] Received completion notification for task: t3, status: "), 1);
  EXPECT_EQ(log_.Count("[UDS] Missing task ID in notification"), 1);
  EXPECT_EQ(log_.Count("[UDS] Invalid notification params"), 1);
  EXPECT_EQ(log_.Count("[UDS] Invalid response ID type: string"), 1);
  EXPECT_EQ(log_.Count("[UDS] Invalid response ID type: null"), 1);
  EXPECT_EQ(log_.Count("[UDS] Failed to parse response: "), 2);
  EXPECT_EQ(log_.Count("[UDS] Failed to parse message: "), 1);
  EXPECT_EQ(log_.Count("something.else"), 0);
  EXPECT_EQ(log_.Count("[UDS] Failed to deliver"), 0);
  EXPECT_EQ(log_.Count("[UDS] No pending request"), 0);
}

TEST_F(ClientTest, NotificationAfterTheResponseReachesTheCallback) {
  std::promise<std::string> done;
  client_->SetOnTaskCompleted([&](const TaskCompletion& r) { done.set_value(r.id + " " + r.status); });
  FakeBrowser browser(Json(R"({"methods": {"call_tool": [
      {"result": {"taskId": "t9"}, "notify": [{"id": "t9", "status": "completed"}]}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  EXPECT_EQ(Text(Call(*client_, "call_tool")), R"({"taskId":"t9"})");
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(result.get(), "t9 completed");
}

TEST_F(ClientTest, BrokenFrameEndsTheConnectionAndItsWaitersAtOnce) {
  FakeBrowser browser(Json(R"({"methods": {
      "m": [{"garbage": true}, {"result": "again"}],
      "gone": [{"noReply": true, "closeAfter": true}]}})"));
  ASSERT_TRUE(browser.Start().ok());

  auto start = Clock::now();
  EXPECT_EQ(Text(Call(*client_, "m", 10s)), "error: connection lost while waiting for response to m");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(
      log_.WaitFor("[UDS] Error reading message: failed to decrypt message: invalid encrypted data format", 1, 2s));
  // The next call dials again, with a new presence test.
  EXPECT_EQ(Text(Call(*client_, "m")), R"("again")");
  EXPECT_EQ(browser.Connections(), 4);
  EXPECT_EQ(log_.Count("[UDS] Establishing connection to Electron..."), 2);

  start = Clock::now();
  EXPECT_EQ(Text(Call(*client_, "gone", 10s)), "error: connection lost while waiting for response to gone");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(browser.Requests().back().Find("id")->as_number(), 3);
}

// The wait ends when the caller is cancelled, not when its limit runs out.
TEST_F(ClientTest, CancellationEndsTheWaitAtOnce) {
  FakeBrowser browser(Json(R"({"methods": {"m": [{"noReply": true}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  Context ctx;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    browser.WaitForRequests(1, 2s);
    cancelled_at = Clock::now();
    ctx.Cancel();
  });
  EXPECT_EQ(Text(client_->Call(ctx, 10s, "m", json::Value())),
            "error: cancelled waiting for response to m: context canceled");
  const auto ended_at = Clock::now();
  canceller.join();
  EXPECT_LT(ended_at - cancelled_at, 1s) << "the call waited on after its cancellation";
}

// Nothing is sent for a caller that was cancelled before its request went
// out: neither when cancelled before the call (no connection is even made),
// nor while its frame waits behind another caller's, on the connection it
// waited for or on the one that replaces it.
TEST_F(ClientTest, ACallCancelledBeforeItsRequestWentOutSendsNothing) {
  // Connection 2 is the first dial (1 was its presence test); it is never read.
  FakeBrowser browser(Json(R"({"neverRead": [2], "methods": {"*": [{"result": "fresh"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  Context early;
  early.Cancel();
  EXPECT_EQ(Text(client_->Call(early, 5s, "early", json::Value())),
            "error: cancelled waiting for response to early: context canceled");
  std::this_thread::sleep_for(100ms);  // a connection would have been accepted by now
  EXPECT_EQ(browser.Connections(), 0);

  // A frame larger than the socket's buffer, which the peer never reads,
  // holds the writer until its limit.
  json::Value params = json::Value::EmptyObject();
  params.Set("content", std::string(8 << 20, 'a'));
  auto blocking = std::async(std::launch::async, [&] { return Text(Call(*client_, "install_tool", 1500ms, params)); });
  ASSERT_TRUE(log_.WaitFor("[UDS] Starting message dispatcher...", 1, 2s));
  std::this_thread::sleep_for(150ms);  // the large frame is being written
  Context ctx;
  auto queued = std::async(std::launch::async, [&] {
    const std::string text = Text(client_->Call(ctx, 20s, "queued", json::Value()));
    return std::make_pair(text, Clock::now());
  });
  std::this_thread::sleep_for(150ms);
  const auto cancelled_at = Clock::now();
  ctx.Cancel();
  ASSERT_EQ(queued.wait_for(2s), std::future_status::ready);
  const auto [text, ended_at] = queued.get();
  EXPECT_EQ(text, "error: cancelled waiting for response to queued: context canceled");
  EXPECT_LT(ended_at - cancelled_at, 500ms) << "the queued caller waited for the writer";
  EXPECT_EQ(blocking.get().rfind("error: failed to send message: write timed out after ", 0), 0u);

  EXPECT_EQ(Text(Call(*client_, "next")), R"("fresh")");
  const std::vector<json::Value> requests = browser.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(*requests[0].FindString("method"), "next");
  EXPECT_EQ(requests[0].Find("id")->as_number(), 3);
}

TEST_F(ClientTest, MissingSettingsFileFailsAfterOnePresenceTest) {
  FakeBrowser browser(Json(R"({"writeSettings": false, "methods": {"m": [{"result": 1}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  const std::string settings = platform::JoinPath({dir_.path(), "appdata", "Quillet Browser", "Settings.ini"});
  // The system's own text follows the path; it differs between systems.
  const std::string failed = Text(Call(*client_, "m"));
  EXPECT_EQ(failed.rfind("error: failed to connect: failed to read deviceId from settings: failed to read "
                         "settings (Electron must run first): open " +
                             settings + ": ",
                         0),
            0u)
      << failed;
  EXPECT_TRUE(browser.WaitForConnections(1, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(browser.Connections(), 1);
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 0);

  // The file is read again at the next attempt; no request number was used.
  dir_.WriteFile("appdata/Quillet Browser/Settings.ini",
                 std::string(R"({"deviceId":")") + testing::kFakeDeviceId + R"("})");
  EXPECT_EQ(Text(Call(*client_, "m")), "1");
  EXPECT_EQ(browser.Requests().at(0).Find("id")->as_number(), 1);
}

TEST_F(ClientTest, NoApplicationToStart) {
  const std::string error = Text(Call(*client_, "m"));
  EXPECT_EQ(error.rfind("error: failed to connect: failed to start Electron: failed to launch Electron: "
                        "Electron executable not found. Searched in: [",
                        0),
            0u)
      << error;
  const std::string tail = "] (original error: Electron app not running (socket not found at: " + platform::PipePath() +
                           "))";
  ASSERT_GE(error.size(), tail.size()) << error;
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
  EXPECT_EQ(log_.Count("[UDS] Socket not found, attempting to start Electron..."), 1);
}

TEST_F(ClientTest, LargeResultsPassWhole) {
  std::string big(20 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('A' + i % 26);
  json::Value script = Json(R"({"methods": {"screenshot": [{}]}})");
  json::Value reply = json::Value::EmptyObject();
  reply.Set("result", big);
  script.Find("methods")->Find("screenshot")->as_array()[0] = reply;
  FakeBrowser browser(std::move(script));
  ASSERT_TRUE(browser.Start().ok());

  json::Value params = json::Value::EmptyObject();
  params.Set("content", big);
  Result<json::Value> r = Call(*client_, "screenshot", 30s, params);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r.value() == json::Value(big));
  EXPECT_TRUE(*browser.Requests().at(0).Find("params")->Find("content") == json::Value(big));
}

// A peer that accepts and never reads: the frame write ends by the call's
// limit and breaks the connection, the caller waiting on it learns at once,
// and the next call reaches a fresh connection.
TEST_F(ClientTest, AWriteToAPeerThatNeverReadsEndsByTheCallsLimit) {
  // Connection 2 is the first dial (1 was its presence test).
  FakeBrowser browser(Json(R"({"neverRead": [2], "methods": {"*": [{"result": "fresh"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  auto waiting = std::async(std::launch::async, [&] { return Text(Call(*client_, "waits", 20s)); });
  ASSERT_TRUE(log_.WaitFor("[UDS] Starting message dispatcher...", 1, 2s));
  std::this_thread::sleep_for(100ms);  // its small frame fits the socket's buffer

  json::Value params = json::Value::EmptyObject();
  params.Set("content", std::string(8 << 20, 'a'));
  const auto start = Clock::now();
  const std::string failed = Text(Call(*client_, "install_tool", 300ms, params));
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(failed.rfind("error: failed to send message: write timed out after ", 0), 0u) << failed;
  EXPECT_EQ(log_.Count("[UDS] Write timed out after "), 1);
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "error: connection lost while waiting for response to waits");

  EXPECT_EQ(Text(Call(*client_, "next")), R"("fresh")");
  EXPECT_EQ(browser.Connections(), 4);
  ASSERT_EQ(browser.Requests().size(), 1u);
  EXPECT_EQ(browser.Requests()[0].Find("id")->as_number(), 3);
}

// The application closes the connection right after its answer, and the
// next call writes before the dispatcher has read the end (here it is held
// in the completion callback): nothing of the frame goes out, so the client
// dials again once and sends there. The request reaches the application once.
TEST_F(ClientTest, ACallAfterThePeerClosedDialsAgainOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool in_callback = false, release = false;
  client_->SetOnTaskCompleted([&](const TaskCompletion&) {
    std::unique_lock<std::mutex> lock(mu);
    in_callback = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  FakeBrowser browser(Json(R"({"methods": {
      "first": [{"result": "one", "notify": [{"id": "t"}], "closeAfter": true}],
      "second": [{"result": "two"}]}})"));
  ASSERT_TRUE(browser.Start().ok());

  EXPECT_EQ(Text(Call(*client_, "first")), R"("one")");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return in_callback; }));
  }
  std::this_thread::sleep_for(100ms);  // the application closes right after its notification
  EXPECT_EQ(Text(Call(*client_, "second")), R"("two")");
  EXPECT_EQ(log_.Count("[UDS] Connection closed before request 2 went out, dialing again"), 1);
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The old dispatcher ends on its own and leaves the new connection alone.
  ASSERT_TRUE(log_.WaitFor("[UDS] Error reading message: ", 1, 2s));
  EXPECT_EQ(Text(Call(*client_, "second")), R"("two")");
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
  const std::vector<json::Value> requests = browser.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i].Find("id")->as_number(), i + 1);
}

// The application starts a frame and goes silent: once the caller's limit
// has passed, the connection is known dead and the next call reaches a
// fresh one at once, not the stalled reader.
TEST_F(ClientTest, AConnectionStalledInsideAFrameIsNotUsedAgain) {
  FakeBrowser browser(Json(R"({"methods": {
      "stalls": [{"stallFrame": {"length": 1000, "bytes": 10}}],
      "next": [{"result": "fresh"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  EXPECT_EQ(Text(Call(*client_, "stalls", 300ms)), "error: timeout waiting for response to stalls");
  EXPECT_EQ(log_.Count("[UDS] The application stalled inside a frame, closing the connection"), 1);
  const auto start = Clock::now();
  EXPECT_EQ(Text(Call(*client_, "next", 2s)), R"("fresh")");
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
}

// The frame limit runs from a frame's first byte: a peer that trickles a
// frame, each piece in good time, is still cut off about one limit after it
// began (not when the caller's own, longer limit runs out), and the next
// call reaches a fresh connection.
TEST_F(ClientTest, ATrickledFrameIsCutOffOneFrameLimitAfterItsFirstByte) {
  client_ = NewPipeClient({30, 10ms}, 300ms);
  FakeBrowser browser(Json(R"({"methods": {
      "trickles": [{"trickleFrame": {"length": 4000, "bytes": 4, "everyMs": 30}}],
      "next": [{"result": "fresh"}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  const auto start = Clock::now();
  EXPECT_EQ(Text(Call(*client_, "trickles", 10s)), "error: connection lost while waiting for response to trickles");
  EXPECT_LT(Clock::now() - start, 2s) << "30 s of trickling, cut at 300 ms";
  EXPECT_EQ(log_.Count("[UDS] Error reading message: frame incomplete after 300ms: "), 1);
  EXPECT_EQ(Text(Call(*client_, "next")), R"("fresh")");
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
}

// Frames of callers writing at once never interleave: each request, larger
// than the socket's buffer, reaches the peer whole, and each caller gets the
// answer to its own.
TEST_F(ClientTest, LargeRequestsOfConcurrentCallersArriveWhole) {
  constexpr int kCallers = 6;
  std::string script = R"({"methods": {)";
  for (int k = 0; k < kCallers; ++k) {
    script += (k ? "," : "") + std::string(R"("m)") + std::to_string(k) + R"(": [{"result": "r)" + std::to_string(k) +
              R"("}])";
  }
  FakeBrowser browser(Json(script + "}}"));
  ASSERT_TRUE(browser.Start().ok());
  ASSERT_EQ(Text(Call(*client_, "m0")), R"("r0")");  // connected before they start
  std::vector<std::future<std::string>> calls;
  for (int k = 0; k < kCallers; ++k) {
    calls.push_back(std::async(std::launch::async, [&, k] {
      json::Value params = json::Value::EmptyObject();
      params.Set("content", std::string(2 << 20, static_cast<char>('a' + k)));
      return Text(Call(*client_, "m" + std::to_string(k), 20s, params));
    }));
  }
  for (int k = 0; k < kCallers; ++k) EXPECT_EQ(calls[k].get(), "\"r" + std::to_string(k) + "\"");
  const std::vector<json::Value> requests = browser.Requests();
  ASSERT_EQ(requests.size(), kCallers + 1u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const std::string_view method = *requests[i].FindString("method");
    const char fill = static_cast<char>('a' + (method[1] - '0'));
    EXPECT_TRUE(*requests[i].Find("params")->Find("content") == json::Value(std::string(2 << 20, fill))) << method;
  }
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 1);
}

// An answer that is merely late leaves the connection in use.
TEST_F(ClientTest, ALateAnswerKeepsTheConnection) {
  FakeBrowser browser(Json(R"({"methods": {"slow": [{"result": 1, "delayMs": 500}, {"result": 2}]}})"));
  ASSERT_TRUE(browser.Start().ok());
  EXPECT_EQ(Text(Call(*client_, "slow", 100ms)), "error: timeout waiting for response to slow");
  EXPECT_EQ(Text(Call(*client_, "slow", 2s)), "2");
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 1);
}

}  // namespace
}  // namespace pw::bridge
