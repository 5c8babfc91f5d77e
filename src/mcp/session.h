// The one session of a connection: serialises every write to the client and
// sends notifications on behalf of any thread. Every operation may be called
// from any thread; handlers and the task table keep a session after its
// connection ended, and their writes then fail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/thread_annotations.h"

namespace pw::mcp {

class Session {
 public:
  using WriteFn = std::function<Status(std::string_view line)>;
  explicit Session(WriteFn write) : write_(std::move(write)) {}

  // Sends a notification: {"jsonrpc":"2.0","method":...,"params":...}.
  // `params_json` must be valid JSON text.
  Status Notify(std::string_view method, std::string_view params_json);

  // Writes one message, adding the line feed. Fails once the session ended or
  // a write failed; the first failed write is reported through `on_broken`.
  Status WriteLine(std::string message);

  void SetOnBroken(std::function<void()> on_broken) {
    MutexLock lock(&write_mu_);
    on_broken_ = std::move(on_broken);
  }
  // Ends the session: later writes fail without reaching the client.
  void End();

 private:
  Mutex write_mu_;
  const WriteFn write_;  // called under write_mu_, which orders the writes
  std::function<void()> on_broken_ GUARDED_BY(write_mu_);
  bool ended_ GUARDED_BY(write_mu_) = false;
};

}  // namespace pw::mcp
