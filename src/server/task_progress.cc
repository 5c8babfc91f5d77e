/*
 * Matches two events that may come in either order, the recording of a task and its completion,
 * and lets the later one send the progress notification. Whichever comes first leaves an entry
 * behind for the other. Both methods settle the order under the lock, take what they need into a
 * local, and send once the lock is released.
 */
#include "server/task_progress.h"

#include <optional>

#include "json/write.h"

namespace pw::server {
namespace {

void Announce(const std::shared_ptr<mcp::Session>& session, const json::Value& token,
              const bridge::TaskCompletion& response) {
  // A failed task also reports 100 of 100, so only the message tells it from a completed one.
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
    MutexLock lock(&mu_);
    // Looking for an early completion and storing the listener share one hold of the lock; a
    // completion arriving between them would be kept as early while the listener waits for it.
    early = early_completions_.Take(task_id, EarlyCompletions::Clock::now());
    if (!early) tasks_[task_id] = Listener{session, progress_token};
  }
  if (early) Announce(session, progress_token, *early);
}

void TaskProgress::Complete(const bridge::TaskCompletion& response) {
  Listener listener;
  {
    MutexLock lock(&mu_);
    auto it = tasks_.find(response.id);
    if (it == tasks_.end()) {
      // The answer naming this task may still be on its way to the tool.
      early_completions_.Put(response.id, response, EarlyCompletions::Clock::now());
      return;
    }
    // Moved out before the erase, which destroys the entry.
    listener = std::move(it->second);
    tasks_.erase(it);
  }
  Announce(listener.session, listener.progress_token, response);
}

}  // namespace pw::server
