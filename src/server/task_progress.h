// Which session and progress token each asynchronous task belongs to, and
// the announcement of its completion to that session as a progress
// notification.
//
// Thread-safety: Record runs on the protocol layer's worker thread, in the
// tool whose call_tool answer named the task; Complete runs on the pipe
// client's dispatcher thread, once for each task-completed notification. The
// two may run at the same time: one lock guards the tasks and the early
// completions, and no notification is sent while it is held.
//
// The answer naming a task and the task's completion travel on the same pipe,
// but the dispatcher hands the completion on while the tool is still turning
// the answer into a result, so the completion may come first. It is then kept
// for a while (EarlyCompletions), and the recording announces it. A task is
// announced at most once, whichever comes first.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "bridge/pipe_client.h"
#include "json/value.h"
#include "mcp/session.h"
#include "server/early_completions.h"

namespace pw::server {

class TaskProgress {
 public:
  TaskProgress() = default;
  explicit TaskProgress(EarlyCompletions::Limits limits) : early_completions_(limits) {}

  // Records that the completion of `task_id` goes to `session` with
  // `progress_token` (replacing an earlier recording of the same id); a
  // completion that came first is announced now instead.
  void Record(const std::string& task_id, const std::shared_ptr<mcp::Session>& session,
              const json::Value& progress_token);
  // Announces the completion to the session recorded for the task and
  // forgets the task; a completion for a task not recorded (yet) is kept
  // among the early ones, and nothing is sent for it.
  void Complete(const bridge::TaskCompletion& response);

 private:
  // Where a recorded task's completion goes.
  struct Listener {
    std::shared_ptr<mcp::Session> session;
    json::Value progress_token;
  };

  Mutex mu_;
  std::map<std::string, Listener> tasks_ GUARDED_BY(mu_);
  // Completions that overtook the recording of their task.
  EarlyCompletions early_completions_ GUARDED_BY(mu_);
};

}  // namespace pw::server
