// The pipe client: connection, requests and their waiters, and the dispatcher.
#include "bridge/pipe_client.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "bridge/data_folders.h"
#include "bridge/frame.h"
#include "bridge/jsonrpc.h"
#include "bridge/presence.h"
#include "bridge/sealing.h"
#include "common/logger.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/platform.h"

namespace pw::bridge {
namespace {

using logger::Log;

// The single-slot mailbox of one waiting Call. The dispatcher offers without
// waiting; the caller waits on `cv` for a response, its cancellation or the
// loss of the connection its request went out on. The slot is used once: a
// second response for the same request is refused even after the caller
// took the first.
struct Waiter {
  Mutex mu;
  CondVar cv;
  std::optional<JsonRpcResponse> response GUARDED_BY(mu);
  bool delivered GUARDED_BY(mu) = false;
  bool cancelled GUARDED_BY(mu) = false;
  bool lost GUARDED_BY(mu) = false;
  // The connection the request was written on (0: not written yet).
  uint64_t connection GUARDED_BY(mu) = 0;

  bool Offer(JsonRpcResponse r) EXCLUDES(mu) {
    MutexLock lock(&mu);
    if (delivered) return false;
    delivered = true;
    response = std::move(r);
    cv.SignalAll();
    return true;
  }
  void Cancel() EXCLUDES(mu) {
    MutexLock lock(&mu);
    cancelled = true;
    cv.SignalAll();
  }
  // Recorded before each write of the request; a request sent again on a
  // new connection is no longer lost with the old one.
  void SentOn(uint64_t number) EXCLUDES(mu) {
    MutexLock lock(&mu);
    connection = number;
    lost = false;
  }
  void LostWith(uint64_t number) EXCLUDES(mu) {
    MutexLock lock(&mu);
    if (connection != number) return;
    lost = true;
    cv.SignalAll();
  }
};

// A dispatcher thread and whether it is past its last use of mu_.
struct Dispatcher {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class LazyPipeClient final : public PipeClient {
 public:
  LazyPipeClient(LauncherOptions options, std::chrono::milliseconds frame_limit)
      : launcher_(options), frame_limit_(frame_limit) {}
  ~LazyPipeClient() override;

  Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit, const std::string& method,
                           const json::Value& params) override EXCLUDES(mu_);
  void SetOnTaskCompleted(TaskCompletedCallback callback) override EXCLUDES(mu_);

 private:
  Status EnsureConnected() EXCLUDES(mu_);
  Status Dial(const std::string& path) REQUIRES(mu_);
  // Closed: nothing of the frame went out, on a connection that had already
  // ended, so it may be sent once more on a new one.
  // Cancelled: the caller was cancelled before its frame went out, and
  // nothing was written.
  Status SendMessage(std::string_view json, Waiter& waiter, platform::Deadline deadline, const Context& ctx)
      EXCLUDES(mu_, write_mu_);
  void BreakConnection(uint64_t connection, platform::Connection& pipe) EXCLUDES(mu_);
  void BreakIfStalled(uint64_t connection) EXCLUDES(mu_);
  // The thread keeps its own copies of the arguments for the call.
  void DispatchMessages(const std::shared_ptr<platform::Connection>& pipe, Sealer sealer, uint64_t connection,
                        const std::shared_ptr<std::atomic<bool>>& mid_frame,
                        const std::shared_ptr<std::atomic<bool>>& done) EXCLUDES(mu_);
  void HandleResponse(JsonRpcResponse response) EXCLUDES(requests_mu_);
  void HandleTaskCompleted(const json::Value& message) EXCLUDES(mu_);
  void FailWaitersOf(uint64_t connection) EXCLUDES(requests_mu_);

  const LauncherOptions launcher_;
  const std::chrono::milliseconds frame_limit_;

  Mutex mu_;
  std::shared_ptr<platform::Connection> conn_ GUARDED_BY(mu_);
  int64_t last_request_id_ GUARDED_BY(mu_) = 0;
  bool connected_ GUARDED_BY(mu_) = false;
  // Made by the first dial, from the device identifier; never changes after.
  std::optional<Sealer> sealer_ GUARDED_BY(mu_);
  uint64_t connection_number_ GUARDED_BY(mu_) = 0;  // number of the current connection
  // Whether the current connection's dispatcher is inside a frame.
  std::shared_ptr<std::atomic<bool>> mid_frame_ GUARDED_BY(mu_);
  std::vector<Dispatcher> dispatchers_ GUARDED_BY(mu_);
  TaskCompletedCallback on_task_completed_ GUARDED_BY(mu_);

  // Serialises frame writes, so that frames of concurrent callers never
  // interleave. Apart from mu_: a write to a peer that does not read may
  // block until the caller's time limit, and neither a dial nor the
  // dispatcher may wait for it. A flag under a mutex with a condition rather
  // than a timed mutex, so that a caller queued behind such a write still
  // ends within its own limit.
  Mutex write_mu_;
  CondVar write_cv_;
  bool writing_ GUARDED_BY(write_mu_) = false;

  Mutex requests_mu_;
  std::map<int64_t, std::shared_ptr<Waiter>> pending_requests_ GUARDED_BY(requests_mu_);
};

LazyPipeClient::~LazyPipeClient() {
  std::vector<Dispatcher> started;
  std::shared_ptr<platform::Connection> current;
  {
    MutexLock lock(&mu_);
    started.swap(dispatchers_);
    current = conn_;
  }
  if (current) current->Close();  // ends the current dispatcher's read
  // Earlier dispatchers read connections that were closed when they broke.
  for (Dispatcher& d : started) d.thread.join();
}

Status LazyPipeClient::EnsureConnected() {
  // Held through a start of the browser application and the wait for its
  // pipe: other callers queue here and then find the connection made.
  MutexLock lock(&mu_);
  if (connected_ && conn_) return Status::Ok();
  Log("[UDS] Establishing connection to Electron...");
  Result<std::string> path = FindPipePath();
  if (!path.ok()) {
    // Another user's listener: starting the application would not free its
    // address, and it is sent nothing.
    if (path.status().IsForeignListener()) {
      Log("[UDS] Refusing to connect: " + path.message());
      return path.status();
    }
    Log("[UDS] Socket not found, attempting to start Electron...");
    Result<std::string> started = EnsureBrowserRunning(launcher_);
    if (!started.ok()) {
      return Status::Error("failed to start Electron: " + started.message() + " (original error: " + path.message() +
                           ")");
    }
    path = std::move(started);
  }
  return Dial(path.value());
}

Status LazyPipeClient::Dial(const std::string& path) {
  Log("[UDS] Dialing socket at: " + path);
  if (!sealer_) {
    Result<std::string> device_id = ReadDeviceId();
    if (!device_id.ok()) return device_id.status().Wrap("failed to read deviceId from settings: ");
    sealer_.emplace(DeriveSealingKey(device_id.value()));
  }
  Result<std::unique_ptr<platform::Connection>> opened = platform::OpenPipe(path);
  if (!opened.ok()) return opened.status().Wrap("failed to connect to socket: ");
  Log("[UDS] Connected to Electron successfully");

  conn_ = std::move(opened.value());
  connected_ = true;
  ++connection_number_;
  // Dispatchers past their last use of mu_ end without waiting on us; one
  // whose connection a writer broke may still need mu_, and is joined later.
  std::erase_if(dispatchers_, [](Dispatcher& d) {
    if (!*d.done) return false;
    d.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  mid_frame_ = std::make_shared<std::atomic<bool>>(false);
  dispatchers_.push_back(
      {std::thread(&LazyPipeClient::DispatchMessages, this, conn_, *sealer_, connection_number_, mid_frame_, done),
       done});
  return Status::Ok();
}

Result<json::Value> LazyPipeClient::Call(const Context& ctx, std::chrono::milliseconds limit, const std::string& method,
                                         const json::Value& params) {
  // One limit for the whole call: the frame's write and the wait for the
  // answer both end by it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto cancelled_text = [&method] {
    return Status::Error("cancelled waiting for response to " + method + ": " + Context::CancelledText());
  };
  // Nothing is sent for a caller that has given up, and nothing started.
  if (ctx.cancelled()) return cancelled_text();
  if (Status s = EnsureConnected(); !s.ok()) return s.Wrap("failed to connect: ");
  int64_t id;
  {
    MutexLock lock(&mu_);
    id = ++last_request_id_;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    MutexLock lock(&requests_mu_);
    pending_requests_[id] = waiter;
  }
  struct Unregister {
    LazyPipeClient* client;
    int64_t id;
    ~Unregister() {
      MutexLock lock(&client->requests_mu_);
      client->pending_requests_.erase(id);
    }
  } unregister{this, id};

  {
    Result<std::string> request = MarshalRequest(JsonRpcRequest{id, method, params});
    if (!request.ok()) return request.status().Wrap("failed to marshal request: ");
    Status sent = SendMessage(request.value(), *waiter, deadline, ctx);
    if (sent.IsClosed()) {
      // The application may close the connection right after its last
      // answer, before the dispatcher has seen it go: dial once more.
      Log("[UDS] Connection closed before request " + std::to_string(id) + " went out, dialing again");
      if (Status s = EnsureConnected(); !s.ok()) return s.Wrap("failed to connect: ");
      sent = SendMessage(request.value(), *waiter, deadline, ctx);
    }
    if (sent.IsCancelled()) return cancelled_text();
    if (!sent.ok()) return sent.Wrap("failed to send message: ");
  }

  Context cancel = ctx;
  const int callback = cancel.AddCallback([waiter] { waiter->Cancel(); });
  std::optional<JsonRpcResponse> response;
  bool cancelled = false, lost = false;
  uint64_t connection = 0;
  {
    MutexLock lock(&waiter->mu);
    while (!waiter->response && !waiter->cancelled && !waiter->lost) {
      if (!waiter->cv.WaitUntil(&waiter->mu, deadline)) break;
    }
    response = std::move(waiter->response);
    cancelled = waiter->cancelled;
    lost = waiter->lost;
    connection = waiter->connection;
  }
  cancel.RemoveCallback(callback);

  if (response) {
    if (response->error) {
      return Status::Error("JSON-RPC error: " + response->error->message + " (code " +
                           std::to_string(response->error->code) + ")");
    }
    return response->result ? std::move(*response->result) : json::Value();
  }
  if (cancelled) return cancelled_text();
  if (lost) return Status::Error("connection lost while waiting for response to " + method);
  BreakIfStalled(connection);
  return Status::Error("timeout waiting for response to " + method);
}

Status LazyPipeClient::SendMessage(std::string_view json, Waiter& waiter, platform::Deadline deadline,
                                   const Context& ctx) {
  Sealer sealer = [this] {
    MutexLock lock(&mu_);
    return *sealer_;  // made by the dial that preceded every send
  }();
  Result<std::string> frame = SealFrame(sealer, json);
  if (!frame.ok()) return frame.status().Wrap("failed to encrypt message: ");
  std::shared_ptr<platform::Connection> pipe;
  uint64_t number;
  bool live;
  {
    MutexLock lock(&mu_);
    pipe = conn_;
    number = connection_number_;
    live = connected_;
  }
  if (!live) return Status::Closed("write: use of closed connection");
  // The application may have closed the connection right after its last
  // answer, and the dispatcher not yet have read that end: a request
  // written now would be lost unread. Seen here, it is sent on a new one.
  if (pipe->PeerEnded()) {
    BreakConnection(number, *pipe);
    return Status::Closed("write: connection ended by the peer");
  }

  {
    // A caller queued behind another's frame is woken by its cancellation.
    Context watched = ctx;
    const int callback = watched.AddCallback([this] {
      MutexLock lock(&write_mu_);
      write_cv_.SignalAll();
    });
    struct Unwatch {
      Context& ctx;
      int callback;
      ~Unwatch() { ctx.RemoveCallback(callback); }
    } unwatch{watched, callback};
    MutexLock lock(&write_mu_);
    while (writing_ && !ctx.cancelled()) {
      if (!write_cv_.WaitUntil(&write_mu_, deadline) && writing_) {
        return Status::TimedOut("write timed out behind an earlier request's frame");
      }
    }
    // The last moment a cancellation can keep the request from going out.
    if (ctx.cancelled()) return Status::Cancelled("cancelled before the request was written");
    writing_ = true;
  }
  // Recorded before the write: the dispatcher closes a broken connection
  // before it fails the waiters recorded on it, so a waiter it missed finds
  // the connection closed here and is not written on it.
  waiter.SentOn(number);
  const platform::Transfer t = pipe->WriteAll(frame.value(), deadline);
  // A failed write may have cut a frame short: the stream is closed before
  // the next writer can add a frame to it.
  if (!t.ok()) pipe->Close();
  {
    MutexLock lock(&write_mu_);
    writing_ = false;
  }
  // Every queued caller looks again: one woken alone might be a cancelled
  // one, which leaves without writing and would keep the others waiting.
  write_cv_.SignalAll();
  if (t.ok()) return Status::Ok();
  // The dispatcher may not have seen the end yet; the next dial must not
  // find this connection still marked live.
  BreakConnection(number, *pipe);
  if (t.status.IsClosed() && t.bytes == 0) return t.status;
  if (t.status.IsTimedOut()) {
    Log("[UDS] Write timed out after " + std::to_string(t.bytes) + " of " + std::to_string(frame.value().size()) +
        " bytes, closing the connection");
    return Status::TimedOut("write timed out after " + std::to_string(t.bytes) + " of " +
                            std::to_string(frame.value().size()) + " bytes");
  }
  // Part of the frame may have gone out: it is not sent again.
  return Status::Error(t.status.message());
}

// Marks the connection broken unless a newer one replaced it, and closes it:
// its dispatcher then ends and fails the callers still waiting on it, and
// the next call dials again.
void LazyPipeClient::BreakConnection(uint64_t connection, platform::Connection& pipe) {
  {
    MutexLock lock(&mu_);
    if (connection_number_ == connection) connected_ = false;
  }
  pipe.Close();
}

// A caller's limit passed while the application was inside a frame: the
// peer stalled mid-frame past that deadline, and the connection is given up
// now rather than when the frame's own limit runs out, so that the next
// request opens a fresh one instead of waiting behind the stalled frame.
void LazyPipeClient::BreakIfStalled(uint64_t connection) {
  std::shared_ptr<platform::Connection> pipe;
  {
    MutexLock lock(&mu_);
    if (connection == 0 || connection_number_ != connection || !connected_ || !*mid_frame_) return;
    connected_ = false;
    pipe = conn_;
  }
  Log("[UDS] The application stalled inside a frame, closing the connection");
  pipe->Close();
}

void LazyPipeClient::DispatchMessages(const std::shared_ptr<platform::Connection>& pipe, Sealer sealer,
                                      uint64_t connection, const std::shared_ptr<std::atomic<bool>>& mid_frame,
                                      const std::shared_ptr<std::atomic<bool>>& done) {
  Log("[UDS] Starting message dispatcher...");
  Status failure;
  for (;;) {
    Result<std::string> bytes = ReadFrame(*pipe, frame_limit_, mid_frame.get());
    if (!bytes.ok()) {
      failure = bytes.status();
      break;
    }
    if (Status s = sealer.OpenInPlace(&bytes.value()); !s.ok()) {
      failure = s.Wrap("failed to decrypt message: ");
      break;
    }
    Result<json::Value> parsed = json::ParseInPlace(&bytes.value());
    // The text is spent: it goes before the answer is handed on, so that it
    // is not still held while a handler writes the answer out again.
    std::string().swap(bytes.value());
    if (!parsed.ok()) {
      Log("[UDS] Failed to parse message: " + logger::Outside(parsed.message()));
      continue;
    }
    json::Value& message = parsed.value();
    if (message.is_null()) continue;  // no members: neither method nor id
    if (!message.is_object()) {
      Log("[UDS] Failed to parse message: json: cannot unmarshal " + std::string(json::KindName(message.kind())) +
          " into an object");
      continue;
    }
    if (const json::Value* method = message.Find("method"); method && method->is_string()) {
      if (method->as_string() == "tasks.completed") HandleTaskCompleted(message);
      continue;
    }
    if (message.Find("id") != nullptr) {
      JsonRpcResponse response;
      if (Status s = DecodeResponse(message, &response); !s.ok()) {
        Log("[UDS] Failed to parse response: " + logger::Outside(s.message()));
      } else {
        HandleResponse(std::move(response));
      }
    }
  }
  Log("[UDS] Error reading message: " + failure.message());
  {
    MutexLock lock(&mu_);
    // A writer may have broken this connection and a newer one be in use.
    if (connection_number_ == connection) connected_ = false;
  }
  *done = true;
  pipe->Close();  // the broken connection is never read or reused again
  FailWaitersOf(connection);
}

// The responses of requests written on a broken connection can no longer
// come, so their callers are told at once instead of waiting out their limit.
void LazyPipeClient::FailWaitersOf(uint64_t connection) {
  std::vector<std::shared_ptr<Waiter>> lost;
  {
    MutexLock lock(&requests_mu_);
    for (const auto& [id, waiter] : pending_requests_) lost.push_back(waiter);
  }
  for (const auto& waiter : lost) waiter->LostWith(connection);
}

void LazyPipeClient::HandleResponse(JsonRpcResponse response) {
  if (!response.id.is_number()) {
    Log("[UDS] Invalid response ID type: " + std::string(json::KindName(response.id.kind())));
    return;
  }
  const double number = std::trunc(response.id.as_number());
  std::string id_text;
  std::shared_ptr<Waiter> waiter;
  // Numbers outside the 64-bit range match no request.
  if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
    const auto id = static_cast<int64_t>(number);
    id_text = std::to_string(id);
    MutexLock lock(&requests_mu_);
    if (auto it = pending_requests_.find(id); it != pending_requests_.end()) waiter = it->second;
  } else {
    json::AppendValue(id_text, response.id);  // beyond a double's range: its text as written
  }
  if (!waiter) {
    Log("[UDS] No pending request found for ID: " + id_text);
    return;
  }
  if (!waiter->Offer(std::move(response))) {
    Log("[UDS] Failed to deliver response for request: " + id_text + " (channel full or closed)");
  }
}

void LazyPipeClient::HandleTaskCompleted(const json::Value& message) {
  const json::Value* params = message.Find("params");
  if (params == nullptr || !params->is_object()) {
    Log("[UDS] Invalid notification params");
    return;
  }
  const std::optional<std::string_view> task_id = params->FindString("id");
  if (!task_id) {
    Log("[UDS] Missing task ID in notification");
    return;
  }
  TaskCompletion response;
  response.id = *task_id;
  if (const std::optional<std::string_view> status = params->FindString("status")) response.status = *status;
  if (const json::Value* output = params->FindObject("output")) response.output = *output;
  if (const std::optional<std::string_view> error = params->FindString("error"); error && !error->empty()) {
    response.error = TaskError{std::string(*error)};
  }
  Log("[UDS] Received completion notification for task: " + logger::Outside(response.id) +
      ", status: " + logger::Outside(response.status));
  TaskCompletedCallback callback;
  {
    MutexLock lock(&mu_);
    callback = on_task_completed_;
  }
  if (callback) callback(response);
}

void LazyPipeClient::SetOnTaskCompleted(TaskCompletedCallback callback) {
  MutexLock lock(&mu_);
  on_task_completed_ = std::move(callback);
}

}  // namespace

std::unique_ptr<PipeClient> NewPipeClient(LauncherOptions launcher, std::chrono::milliseconds frame_limit) {
  return std::make_unique<LazyPipeClient>(launcher, frame_limit);
}

}  // namespace pw::bridge
