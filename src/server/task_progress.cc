#include "server/task_progress.h"

#include <optional>

#include "json/write.h"

namespace pw::server {
namespace {

void announce(const std::shared_ptr<mcp::Session>& session, const json::Value& token,
              const bridge::TaskCompletion& response) {
  const std::string message = response.error ? "Task failed: " + response.error->message : "Task completed";
  std::string params;
  json::ObjectWriter(params)
      .String("message", message)
      .Number("progress", 100)
      .Value("progressToken", token)
      .Number("total", 100)
      .End();
  (void)session->Notify("notifications/progress", params);  // a session that ended loses it
}

}  // namespace

void TaskProgress::Record(const std::string& task_id, const std::shared_ptr<mcp::Session>& session,
                          const json::Value& progress_token) {
  std::optional<bridge::TaskCompletion> early;
  {
    std::lock_guard<std::mutex> lock(taskIdMu);
    early = earlyCompletions.Take(task_id, EarlyCompletions::Clock::now());
    if (!early) {
      taskIdToSession[task_id] = session;
      taskIdToProgress[task_id] = progress_token;
    }
  }
  if (early) announce(session, progress_token, *early);
}

void TaskProgress::Complete(const bridge::TaskCompletion& response) {
  std::shared_ptr<mcp::Session> session;
  json::Value token;
  {
    std::lock_guard<std::mutex> lock(taskIdMu);
    auto it = taskIdToSession.find(response.id);
    if (it == taskIdToSession.end()) {
      // The answer naming this task may still be on its way to the handler.
      earlyCompletions.Put(response.id, response, EarlyCompletions::Clock::now());
      return;
    }
    session = std::move(it->second);
    taskIdToSession.erase(it);
    auto progress = taskIdToProgress.find(response.id);
    token = std::move(progress->second);
    taskIdToProgress.erase(progress);
  }
  announce(session, token, response);
}

}  // namespace pw::server
