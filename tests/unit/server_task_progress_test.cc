// The recording of tasks against the completions that the pipe's dispatcher
// thread hands on at the same time: whichever comes first, a recorded task is
// announced once, to its own session, with its own token.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/task_progress.h"

namespace pw::server {
namespace {

// A session that keeps the lines written to it.
struct Client {
  std::mutex mu;
  std::vector<std::string> lines;
  std::shared_ptr<mcp::Session> session = std::make_shared<mcp::Session>([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
    return Status::Ok();
  });

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
};

// Lets two threads start together. std::latch is not used: with MinGW's
// runtime its wait never returned under Wine.
class StartGate {
 public:
  explicit StartGate(int threads) : waiting_(threads) {}
  void ArriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

bridge::TaskCompletion Completion(const std::string& id, std::string error = "") {
  bridge::TaskCompletion r;
  r.id = id;
  r.status = error.empty() ? "completed" : "failed";
  if (!error.empty()) r.error = bridge::TaskError{std::move(error)};
  return r;
}

std::string Progress(const std::string& message, const std::string& token_json) {
  return R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":")" + message +
         R"(","progress":100,"progressToken":)" + token_json + R"(,"total":100}})" + "\n";
}

// The recording and the completion start together from two threads, many
// times over, so that each order (and their overlap) is taken; a second
// completion of the same task then finds nothing.
TEST(TaskProgress, CompletionRacingItsRecordingIsAnnouncedOnce) {
  const struct {
    const char* error;
    json::Value token;
    std::string expected;
  } cases[] = {
      {"", json::Value(7.0), Progress("Task completed", "7")},
      {"boom", json::Value("tok"), Progress("Task failed: boom", R"("tok")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (int round = 0; round < 300; ++round) {
      TaskProgress tasks;
      Client client;
      StartGate start(2);
      std::thread handler([&] {
        start.ArriveAndWait();
        tasks.Record("t1", client.session, c.token);
      });
      std::thread dispatcher([&] {
        start.ArriveAndWait();
        tasks.Complete(Completion("t1", c.error));
      });
      handler.join();
      dispatcher.join();
      ASSERT_EQ(client.Lines(), std::vector<std::string>{c.expected}) << "round " << round;
      tasks.Complete(Completion("t1", c.error));
      ASSERT_EQ(client.Lines().size(), 1u) << "round " << round;
    }
  }
}

// The dispatcher floods completions of tasks nobody recorded, far past what
// is kept of them, while the handler records tasks whose completions come
// among the flood. A completion that came early may be forgotten before its
// task is recorded; that task then stays recorded and is announced by a
// later completion. So once every task has had a second completion, each was
// announced exactly once, to its own session, whatever the interleaving.
TEST(TaskProgress, FloodOfUnknownCompletionsWhileTasksAreRecorded) {
  constexpr int kTasks = 400;
  constexpr int kFloodPerTask = 20;
  TaskProgress tasks(EarlyCompletions::Limits{.entries = 64});
  std::vector<Client> clients(kTasks);
  StartGate start(2);
  std::thread handler([&] {
    start.ArriveAndWait();
    for (int i = 0; i < kTasks; ++i) {
      tasks.Record("task-" + std::to_string(i), clients[i].session, json::Value(static_cast<double>(i)));
    }
  });
  std::thread dispatcher([&] {
    start.ArriveAndWait();
    for (int i = 0; i < kTasks; ++i) {
      tasks.Complete(Completion("task-" + std::to_string(i)));
      for (int k = 0; k < kFloodPerTask; ++k) {
        tasks.Complete(Completion("unknown-" + std::to_string(i) + "-" + std::to_string(k), "never recorded"));
      }
    }
  });
  handler.join();
  dispatcher.join();
  for (int i = 0; i < kTasks; ++i) tasks.Complete(Completion("task-" + std::to_string(i)));
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(clients[i].Lines(), std::vector<std::string>{Progress("Task completed", std::to_string(i))})
        << "task " << i;
  }
}

}  // namespace
}  // namespace pw::server
