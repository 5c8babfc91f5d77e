// The client of the browser application's pipe: connects lazily (starting the
// application when its pipe is missing), numbers and seals requests, and waits
// for each response under the caller's time limit. One dispatcher thread per
// connection hands responses to their callers and task completions to the
// completion callback.
//
// Thread-safety: Call may run on any number of threads at once; each waits
// only for its own response. The first caller to find no live connection
// connects, starting the application and waiting for its pipe if need be,
// while the others queue behind it and then use that connection. Frames of
// concurrent callers never interleave. SetOnTaskCompleted may be called from
// any thread. The dispatcher thread reads every incoming message in order; it
// hands a response to its caller without waiting, and runs the completion
// callback itself, holding no lock of the client. The next message is read
// only once the callback returns, so the callback must not wait for an answer
// of the pipe (a Call from it would wait out its limit). The client is
// destroyed only once no Call runs, and never from the callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/frame.h"
#include "bridge/launcher.h"

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace pw::bridge {

struct TaskError {
  std::string message;
};

// A task's outcome as the browser application reports it.
struct TaskCompletion {
  std::string id;
  std::string status;
  std::optional<json::Value> output;
  std::optional<TaskError> error;
};

using TaskCompletedCallback = std::function<void(const TaskCompletion&)>;

// Time limits of the browser application's methods.
inline constexpr std::chrono::seconds kDefaultCallLimit{30};
inline constexpr std::chrono::seconds kLongCallLimit{300};  // call_tool, eval_tool_script

class PipeClient {
 public:
  virtual ~PipeClient() = default;
  // One request and its response. The result is the response's `result`, a
  // null value when it had none.
  virtual Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit, const std::string& method,
                                   const json::Value& params) = 0;
  virtual void SetOnTaskCompleted(TaskCompletedCallback callback) = 0;
};

// A client that is not connected yet; `launcher` sets how long a start of
// the browser application is waited for, `frame_limit` how long a frame may
// take from its first byte to its last.
std::unique_ptr<PipeClient> NewPipeClient(LauncherOptions launcher = {},
                                          std::chrono::milliseconds frame_limit = kFrameCompletionLimit);

}  // namespace pw::bridge
