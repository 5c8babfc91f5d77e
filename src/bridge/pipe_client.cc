#include "bridge/pipe_client.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bridge/frame.h"
#include "bridge/jsonrpc.h"
#include "bridge/presence.h"
#include "bridge/sealing.h"
#include "bridge/data_folders.h"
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
  std::mutex mu;
  std::condition_variable cv;
  std::optional<JsonRpcResponse> response;
  bool delivered = false;
  bool cancelled = false;
  bool lost = false;
  // The connection the request was written on (0: not written yet).
  uint64_t connection = 0;

  bool Offer(JsonRpcResponse r) {
    std::lock_guard<std::mutex> lock(mu);
    if (delivered) return false;
    delivered = true;
    response = std::move(r);
    cv.notify_all();
    return true;
  }
  void Set(bool Waiter::*flag) {
    std::lock_guard<std::mutex> lock(mu);
    this->*flag = true;
    cv.notify_all();
  }
  // Recorded before each write of the request; a request sent again on a
  // new connection is no longer lost with the old one.
  void SentOn(uint64_t number) {
    std::lock_guard<std::mutex> lock(mu);
    connection = number;
    lost = false;
  }
  void LostWith(uint64_t number) {
    std::lock_guard<std::mutex> lock(mu);
    if (connection != number) return;
    lost = true;
    cv.notify_all();
  }
};

// How a frame write ended. `again`: nothing of it went out, on a connection
// that had already ended, so it may be sent once more on a new one.
struct Sent {
  Status status;
  bool again = false;
};

// A dispatcher thread and whether it is past its last use of mu.
struct Dispatcher {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class LazyPipeClient final : public PipeClient {
 public:
  explicit LazyPipeClient(LauncherOptions options) : launcher(options) {}
  ~LazyPipeClient() override;

  Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit,
                           const std::string& method, const json::Value& params) override;
  void SetOnTaskCompleted(TaskCompletedCallback callback) override;

  Status EnsureConnected();

 private:
  Status dial(const std::string& path);
  Sent sendMessage(std::string_view json, const std::shared_ptr<Waiter>& waiter, platform::Deadline deadline);
  void breakConnection(uint64_t connection, const std::shared_ptr<platform::Connection>& pipe);
  void breakIfStalled(uint64_t connection);
  Result<std::string> readMessage(platform::Connection& pipe, std::atomic<bool>* mid_frame);
  void messageDispatcher(std::shared_ptr<platform::Connection> pipe, uint64_t connection,
                         std::shared_ptr<std::atomic<bool>> mid_frame, std::shared_ptr<std::atomic<bool>> done);
  void handleResponse(JsonRpcResponse response);
  void handleTaskCompletedNotification(const json::Value& message);
  void failWaitersOf(uint64_t connection);

  const LauncherOptions launcher;

  // Guarded by mu.
  std::mutex mu;
  std::shared_ptr<platform::Connection> conn;
  int64_t requestID = 0;
  bool connected = false;
  // Set once, by the first dial that reads the device identifier; read
  // without the lock afterwards, as it never changes again.
  std::optional<Sealer> udsCrypto;
  uint64_t connectionNumber = 0;  // number of the current connection
  // Whether the current connection's dispatcher is inside a frame.
  std::shared_ptr<std::atomic<bool>> midFrame;
  std::vector<Dispatcher> dispatchers;
  TaskCompletedCallback onTaskCompleted;

  // Serialises frame writes, so that frames of concurrent callers never
  // interleave. Apart from mu: a write to a peer that does not read may
  // block until the caller's time limit, and neither a dial nor the
  // dispatcher may wait for it. A flag under a mutex with a condition rather
  // than a timed mutex, so that a caller queued behind such a write still
  // ends within its own limit.
  std::mutex writeMu;
  std::condition_variable writeCv;
  bool writing = false;  // guarded by writeMu

  std::shared_mutex requestsMu;
  std::map<int64_t, std::shared_ptr<Waiter>> pendingRequests;
};

LazyPipeClient::~LazyPipeClient() {
  std::vector<Dispatcher> started;
  std::shared_ptr<platform::Connection> current;
  {
    std::lock_guard<std::mutex> lock(mu);
    started.swap(dispatchers);
    current = conn;
  }
  if (current) current->Close();  // ends the current dispatcher's read
  // Earlier dispatchers read connections that were closed when they broke.
  for (Dispatcher& d : started) d.thread.join();
}

Status LazyPipeClient::EnsureConnected() {
  // Held through a start of the browser application and the wait for its
  // pipe: other callers queue here and then find the connection made.
  std::lock_guard<std::mutex> lock(mu);
  if (connected && conn) return Status::Ok();
  Log("[UDS] Establishing connection to Electron...");
  bool foreign = false;
  Result<std::string> path = FindPipePath(&foreign);
  if (!path.ok()) {
    // Another user's listener: starting the application would not free its
    // address, and it is sent nothing.
    if (foreign) {
      Log("[UDS] Refusing to connect: " + path.message());
      return path.status();
    }
    Log("[UDS] Socket not found, attempting to start Electron...");
    Result<std::string> started = EnsureBrowserRunning(launcher);
    if (!started.ok()) {
      return Status::Error("failed to start Electron: " + started.message() +
                           " (original error: " + path.message() + ")");
    }
    path = std::move(started);
  }
  return dial(path.value());
}

// Runs under mu.
Status LazyPipeClient::dial(const std::string& path) {
  Log("[UDS] Dialing socket at: " + path);
  if (!udsCrypto) {
    Result<std::string> device_id = ReadDeviceId();
    if (!device_id.ok()) return device_id.status().Wrap("failed to read deviceId from settings: ");
    udsCrypto.emplace(DeriveSealingKey(device_id.value()));
  }
  Result<std::unique_ptr<platform::Connection>> opened = platform::OpenPipe(path);
  if (!opened.ok()) return opened.status().Wrap("failed to connect to socket: ");
  Log("[UDS] Connected to Electron successfully");

  conn = std::move(opened.value());
  connected = true;
  ++connectionNumber;
  // Dispatchers past their last use of mu end without waiting on us; one
  // whose connection a writer broke may still need mu, and is joined later.
  std::erase_if(dispatchers, [](Dispatcher& d) {
    if (!*d.done) return false;
    d.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  midFrame = std::make_shared<std::atomic<bool>>(false);
  dispatchers.push_back(
      {std::thread(&LazyPipeClient::messageDispatcher, this, conn, connectionNumber, midFrame, done), done});
  return Status::Ok();
}

Result<json::Value> LazyPipeClient::Call(const Context& ctx, std::chrono::milliseconds limit,
                                     const std::string& method, const json::Value& params) {
  // One limit for the whole call: the frame's write and the wait for the
  // answer both end by it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (Status s = EnsureConnected(); !s.ok()) return s.Wrap("failed to connect: ");
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu);
    id = ++requestID;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    std::unique_lock<std::shared_mutex> lock(requestsMu);
    pendingRequests[id] = waiter;
  }
  struct Unregister {
    LazyPipeClient* client;
    int64_t id;
    ~Unregister() {
      std::unique_lock<std::shared_mutex> lock(client->requestsMu);
      client->pendingRequests.erase(id);
    }
  } unregister{this, id};

  {
    Result<std::string> request = MarshalRequest(JsonRpcRequest{id, method, params});
    if (!request.ok()) return request.status().Wrap("failed to marshal request: ");
    Sent sent = sendMessage(request.value(), waiter, deadline);
    if (sent.again) {
      // The application may close the connection right after its last
      // answer, before the dispatcher has seen it go: dial once more.
      Log("[UDS] Connection closed before request " + std::to_string(id) + " went out, dialing again");
      if (Status s = EnsureConnected(); !s.ok()) return s.Wrap("failed to connect: ");
      sent = sendMessage(request.value(), waiter, deadline);
    }
    if (!sent.status.ok()) return sent.status.Wrap("failed to send message: ");
  }

  Context cancel = ctx;
  const int callback = cancel.AddCallback([waiter] { waiter->Set(&Waiter::cancelled); });
  std::optional<JsonRpcResponse> response;
  bool cancelled = false, lost = false;
  {
    std::unique_lock<std::mutex> lock(waiter->mu);
    waiter->cv.wait_until(lock, deadline,
                          [&] { return waiter->response || waiter->cancelled || waiter->lost; });
    response = std::move(waiter->response);
    cancelled = waiter->cancelled;
    lost = waiter->lost;
  }
  cancel.RemoveCallback(callback);

  if (response) {
    if (response->error) {
      return Status::Error("JSON-RPC error: " + response->error->message + " (code " +
                           std::to_string(response->error->code) + ")");
    }
    return response->result ? std::move(*response->result) : json::Value();
  }
  if (cancelled) {
    return Status::Error("cancelled waiting for response to " + method + ": " +
                         Context::CancelledText());
  }
  if (lost) return Status::Error("connection lost while waiting for response to " + method);
  breakIfStalled(waiter->connection);
  return Status::Error("timeout waiting for response to " + method);
}

Sent LazyPipeClient::sendMessage(std::string_view json, const std::shared_ptr<Waiter>& waiter,
                              platform::Deadline deadline) {
  Result<std::string> frame = SealFrame(*udsCrypto, json);
  if (!frame.ok()) return {frame.status().Wrap("failed to encrypt message: ")};
  std::shared_ptr<platform::Connection> pipe;
  uint64_t number;
  bool live;
  {
    std::lock_guard<std::mutex> lock(mu);
    pipe = conn;
    number = connectionNumber;
    live = connected;
  }
  if (!live) return {Status::Error("write: use of closed connection"), true};
  // The application may have closed the connection right after its last
  // answer, and the dispatcher not yet have read that end: a request
  // written now would be lost unread. Seen here, it is sent on a new one.
  if (pipe->PeerEnded()) {
    breakConnection(number, pipe);
    return {Status::Error("write: connection ended by the peer"), true};
  }

  {
    std::unique_lock<std::mutex> lock(writeMu);
    if (!writeCv.wait_until(lock, deadline, [this] { return !writing; })) {
      return {Status::Error("write timed out behind an earlier request's frame")};
    }
    writing = true;
  }
  // Recorded before the write: the dispatcher closes a broken connection
  // before it fails the waiters recorded on it, so a waiter it missed finds
  // the connection closed here and is not written on it.
  waiter->SentOn(number);
  const platform::Transfer t = pipe->WriteAll(frame.value(), deadline);
  // A failed write may have cut a frame short: the stream is closed before
  // the next writer can add a frame to it.
  if (!t.ok()) pipe->Close();
  {
    std::lock_guard<std::mutex> lock(writeMu);
    writing = false;
  }
  writeCv.notify_one();
  if (t.ok()) return {};
  // The dispatcher may not have seen the end yet; the next dial must not
  // find this connection still marked live.
  breakConnection(number, pipe);
  if (t.bytes == 0 && t.closed) return {t.status, true};
  if (t.timed_out) {
    Log("[UDS] Write timed out after " + std::to_string(t.bytes) + " of " + std::to_string(frame.value().size()) +
        " bytes, closing the connection");
    return {Status::Error("write timed out after " + std::to_string(t.bytes) + " of " +
                          std::to_string(frame.value().size()) + " bytes")};
  }
  return {t.status};
}

// Marks the connection broken unless a newer one replaced it, and closes it:
// its dispatcher then ends and fails the callers still waiting on it, and
// the next call dials again.
void LazyPipeClient::breakConnection(uint64_t connection, const std::shared_ptr<platform::Connection>& pipe) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (connectionNumber == connection) connected = false;
  }
  pipe->Close();
}

// A caller's limit passed while the application was inside a frame: the
// peer stalled mid-frame past that deadline, and the connection is given up
// now rather than when the frame's own limit runs out, so that the next
// request opens a fresh one instead of waiting behind the stalled frame.
void LazyPipeClient::breakIfStalled(uint64_t connection) {
  std::shared_ptr<platform::Connection> pipe;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (connection == 0 || connectionNumber != connection || !connected || !*midFrame) return;
    connected = false;
    pipe = conn;
  }
  Log("[UDS] The application stalled inside a frame, closing the connection");
  pipe->Close();
}

Result<std::string> LazyPipeClient::readMessage(platform::Connection& pipe, std::atomic<bool>* mid_frame) {
  Result<std::string> message = ReadFrame(pipe, kFrameCompletionLimit, mid_frame);
  if (!message.ok()) return message.status();
  if (Status s = udsCrypto->OpenInPlace(&message.value()); !s.ok()) {
    return s.Wrap("failed to decrypt message: ");
  }
  return message;
}

void LazyPipeClient::messageDispatcher(std::shared_ptr<platform::Connection> pipe, uint64_t connection,
                                   std::shared_ptr<std::atomic<bool>> mid_frame,
                                   std::shared_ptr<std::atomic<bool>> done) {
  Log("[UDS] Starting message dispatcher...");
  Status failure;
  for (;;) {
    Result<std::string> bytes = readMessage(*pipe, mid_frame.get());
    if (!bytes.ok()) {
      failure = bytes.status();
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
      Log("[UDS] Failed to parse message: json: cannot unmarshal " +
          std::string(json::KindName(message.kind())) + " into an object");
      continue;
    }
    if (const json::Value* method = message.Find("method"); method && method->is_string()) {
      if (method->as_string() == "tasks.completed") handleTaskCompletedNotification(message);
      continue;
    }
    if (message.Find("id") != nullptr) {
      JsonRpcResponse response;
      if (Status s = DecodeResponse(message, &response); !s.ok()) {
        Log("[UDS] Failed to parse response: " + logger::Outside(s.message()));
      } else {
        handleResponse(std::move(response));
      }
    }
  }
  Log("[UDS] Error reading message: " + failure.message());
  {
    std::lock_guard<std::mutex> lock(mu);
    // A writer may have broken this connection and a newer one be in use.
    if (connectionNumber == connection) connected = false;
  }
  *done = true;
  pipe->Close();  // the broken connection is never read or reused again
  failWaitersOf(connection);
}

// The responses of requests written on a broken connection can no longer
// come, so their callers are told at once instead of waiting out their limit.
void LazyPipeClient::failWaitersOf(uint64_t connection) {
  std::vector<std::shared_ptr<Waiter>> lost;
  {
    std::shared_lock<std::shared_mutex> lock(requestsMu);
    for (const auto& [id, waiter] : pendingRequests) lost.push_back(waiter);
  }
  for (const auto& waiter : lost) waiter->LostWith(connection);
}

void LazyPipeClient::handleResponse(JsonRpcResponse response) {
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
    std::shared_lock<std::shared_mutex> lock(requestsMu);
    if (auto it = pendingRequests.find(id); it != pendingRequests.end()) waiter = it->second;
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

void LazyPipeClient::handleTaskCompletedNotification(const json::Value& message) {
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
    std::lock_guard<std::mutex> lock(mu);
    callback = onTaskCompleted;
  }
  if (callback) callback(response);
}

void LazyPipeClient::SetOnTaskCompleted(TaskCompletedCallback callback) {
  std::lock_guard<std::mutex> lock(mu);
  onTaskCompleted = std::move(callback);
}

}  // namespace

std::unique_ptr<PipeClient> NewPipeClient(LauncherOptions launcher) {
  return std::make_unique<LazyPipeClient>(launcher);
}

}  // namespace pw::bridge
