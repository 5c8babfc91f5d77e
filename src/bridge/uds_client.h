// The client of the browser application's pipe: connects lazily (starting the
// application when its pipe is missing), numbers and seals requests, and waits
// for each response under the caller's time limit. One dispatcher thread per
// connection hands responses to their callers and task completions to the
// completion callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/launcher.h"

#include "base/context.h"
#include "base/result.h"
#include "json/value.h"

namespace pw::bridge {

struct ErrorInfo {
  std::string Message;
};

// A task's outcome as the browser application reports it.
struct ScriptTaskResponse {
  std::string ID;
  std::string Status;
  std::optional<json::Value> Output;
  std::optional<ErrorInfo> Error;
};

using OnTaskCompletedFunc = std::function<void(const std::string& task_id, const ScriptTaskResponse&)>;

// Time limits of the browser application's methods.
inline constexpr std::chrono::seconds kDefaultCallLimit{30};
inline constexpr std::chrono::seconds kLongCallLimit{300};  // call_tool, eval_tool_script

class UDSClient {
 public:
  virtual ~UDSClient() = default;
  // One request and its response. The result is the response's `result`, a
  // null value when it had none.
  virtual Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit,
                                   const std::string& method, const json::Value& params) = 0;
  virtual void SetOnTaskCompleted(OnTaskCompletedFunc callback) = 0;
};

// A client that is not connected yet; `launcher` sets how long a start of
// the browser application is waited for.
std::unique_ptr<UDSClient> NewUDSClient(LauncherOptions launcher = {});

}  // namespace pw::bridge
