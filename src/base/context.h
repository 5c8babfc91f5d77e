// Cancellation of a request in flight. The MCP layer cancels a request's
// context when the client sends notifications/cancelled; whoever waits on the
// request's behalf registers a callback to be woken.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "base/thread_annotations.h"

namespace pw {

class Context {
 public:
  Context() : state_(std::make_shared<State>()) {}

  // A context that is never cancelled.
  static Context Background() { return Context(); }

  void Cancel() {
    std::map<int, std::function<void()>> callbacks;
    {
      MutexLock lock(&state_->mu);
      if (state_->cancelled) return;
      state_->cancelled = true;
      callbacks.swap(state_->callbacks);
    }
    for (auto& [id, fn] : callbacks) fn();
  }

  bool cancelled() const {
    MutexLock lock(&state_->mu);
    return state_->cancelled;
  }

  // The reason a cancelled context gives.
  static const char* CancelledText() { return "context canceled"; }

  // Runs `fn` once when the context is cancelled (at once if it already is).
  // Returns a handle for RemoveCallback; 0 when `fn` already ran.
  int AddCallback(std::function<void()> fn) {
    {
      MutexLock lock(&state_->mu);
      if (!state_->cancelled) {
        const int id = ++state_->next_id;
        state_->callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  void RemoveCallback(int id) {
    MutexLock lock(&state_->mu);
    state_->callbacks.erase(id);
  }

 private:
  struct State {
    Mutex mu;
    bool cancelled GUARDED_BY(mu) = false;
    int next_id GUARDED_BY(mu) = 0;
    std::map<int, std::function<void()>> callbacks GUARDED_BY(mu);
  };
  std::shared_ptr<State> state_;
};

}  // namespace pw
