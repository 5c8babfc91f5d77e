/*
 * Turns blocking calls from many threads into numbered, sealed frames on one shared pipe
 * connection, and sorts what comes back. A call makes sure of a connection, registers a waiter
 * under its request number, writes its frame and sleeps on the waiter. The connection's own thread
 * reads frames, decrypts and parses them, and either wakes the waiter with the matching number or
 * reports a finished task. When reading fails, that thread marks the connection broken and wakes
 * the calls that were written on it; the next call then dials anew.
 */
#include "bridge/uds_client.h"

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
#include "bridge/uds_crypto.h"
#include "common/data_dirs.h"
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
  std::optional<JSONRPCResponse> response;
  bool delivered = false;
  bool cancelled = false;
  bool lost = false;
  // The connection the request was written on (0: not written yet).
  std::atomic<uint64_t> connection{0};

  bool Offer(JSONRPCResponse r) {
    std::lock_guard<std::mutex> lock(mu);
    if (delivered) return false;
    delivered = true;
    response = std::move(r);
    cv.notify_all();
    return true;
  }
  // Raises `cancelled` or `lost`, given as a member pointer. The flag changes under `mu`, so a
  // caller between testing its condition and falling asleep cannot miss the wake-up. Flags are not
  // lowered again, as a waiter serves a single request.
  void Set(bool Waiter::*flag) {
    std::lock_guard<std::mutex> lock(mu);
    this->*flag = true;
    cv.notify_all();
  }
};

struct TaskWaiter {
  std::mutex mu;
  std::optional<ScriptTaskResponse> response;

  bool Offer(const ScriptTaskResponse& r) {
    std::lock_guard<std::mutex> lock(mu);
    if (response) return false;
    response = r;
    return true;
  }
};

// No thread holds two of the mutexes at once: each lookup copies a shared pointer or the callback,
// releases the client's lock, and only then touches the waiter or runs the callback. Keep it so,
// and no lock order is needed.
class PipeClient final : public UDSClient {
 public:
  explicit PipeClient(LauncherOptions launcher) : launcher_(launcher) {}
  ~PipeClient() override;

  Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit,
                           const std::string& method, const json::Value& params) override;
  void SetOnTaskCompleted(OnTaskCompletedFunc callback) override;

  Status EnsureConnected();

 private:
  Status dial(const std::string& path);
  Status sendMessage(std::string_view json, const std::shared_ptr<Waiter>& waiter);
  Result<std::string> readMessage(platform::Connection& conn);
  void messageDispatcher(std::shared_ptr<platform::Connection> conn, uint64_t connection);
  void handleResponse(JSONRPCResponse response);
  void handleTaskCompletedNotification(const json::Value& message);
  void failWaitersOf(uint64_t connection);

  const LauncherOptions launcher_;

  // Guarded by mu_, which also serialises frame writes.
  std::mutex mu_;
  // Shared with the dispatcher reading from it, so a new dial can replace this pointer while the
  // earlier dispatcher is still closing its own connection.
  std::shared_ptr<platform::Connection> conn_;
  std::string socketPath_;
  int64_t requestID_ = 0;
  // Set by dial and cleared only by the dispatcher when its read fails. conn_ keeps pointing to
  // the broken connection until the next successful dial.
  bool connected_ = false;
  // Set once, by the first dial that reads the device identifier; read
  // without the lock afterwards, as it never changes again.
  std::optional<UDSCrypto> udsCrypto_;
  // Raised before each dispatcher starts, so the first connection is 1 and 0 remains free to mean
  // "not written yet" in a waiter.
  uint64_t connection_ = 0;  // number of the current connection
  std::vector<std::thread> dispatchers_;
  OnTaskCompletedFunc onTaskCompleted_;

  std::shared_mutex requestsMu_;
  std::map<int64_t, std::shared_ptr<Waiter>> pendingRequests_;

  std::shared_mutex tasksMu_;
  std::map<std::string, std::shared_ptr<TaskWaiter>> pendingTasks_;
};

// The threads are taken out under mu_ but joined without it: a dispatcher locks mu_ to mark its
// connection broken, so joining under the lock would deadlock.
PipeClient::~PipeClient() {
  std::vector<std::thread> dispatchers;
  std::shared_ptr<platform::Connection> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dispatchers.swap(dispatchers_);
    conn = conn_;
  }
  if (conn) conn->Close();  // ends the current dispatcher's read
  for (std::thread& t : dispatchers) t.join();
}

Status PipeClient::EnsureConnected() {
  // Held through a start of the browser application and the wait for its
  // pipe: other callers queue here and then find the connection made.
  std::lock_guard<std::mutex> lock(mu_);
  if (connected_ && conn_) return Status::Ok();
  Log("[UDS] Establishing connection to Electron...");
  bool foreign = false;
  Result<std::string> path = findSocketPath(&foreign);
  if (!path.ok()) {
    // Another user's listener: starting the application would not free its
    // address, and it is sent nothing.
    if (foreign) {
      Log("[UDS] Refusing to connect: " + path.message());
      return path.status();
    }
    Log("[UDS] Socket not found, attempting to start Electron...");
    if (Status s = ensureElectronRunning(launcher_); !s.ok()) {
      return Status::Error("failed to start Electron: " + s.message() +
                           " (original error: " + path.message() + ")");
    }
    // Looked up afresh, as the earlier result was a failure and holds no path.
    path = findSocketPath();
    if (!path.ok()) return path.status().Wrap("socket still not found after starting Electron: ");
  }
  return dial(path.value());
}

// Runs under mu_.
Status PipeClient::dial(const std::string& path) {
  Log("[UDS] Dialing socket at: " + path);
  // Done before the pipe is opened, so a failure here leaves no connection behind. The key then
  // stays unset and the next call reads the identifier again.
  if (!udsCrypto_) {
    Result<std::string> device_id = readDeviceID();
    if (!device_id.ok()) return device_id.status().Wrap("failed to read deviceId from settings: ");
    udsCrypto_.emplace(getUDSEncryptionKey(device_id.value()));
  }
  Result<std::unique_ptr<platform::Connection>> conn = platform::OpenPipe(path);
  if (!conn.ok()) return conn.status().Wrap("failed to connect to socket: ");
  Log("[UDS] Connected to Electron successfully");

  conn_ = std::move(conn.value());
  socketPath_ = path;
  connected_ = true;
  ++connection_;
  // Earlier dispatchers have marked their connection broken, which is the
  // last thing they need mu_ for, so they end without waiting on us.
  for (std::thread& t : dispatchers_) t.join();
  dispatchers_.clear();
  // The thread gets its own pointer and number, because both members change with the next dial.
  // The key is already set at this point, as the thread uses it without a lock.
  dispatchers_.emplace_back(&PipeClient::messageDispatcher, this, conn_, connection_);
  return Status::Ok();
}

// Neither `limit` nor `ctx` is looked at while connecting and sending; both apply to the wait for
// the response. A response that arrives after the call has given up finds no registered waiter and
// is only logged.
Result<json::Value> PipeClient::Call(const Context& ctx, std::chrono::milliseconds limit,
                                     const std::string& method, const json::Value& params) {
  if (Status s = EnsureConnected(); !s.ok()) return s.Wrap("failed to connect: ");
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Numbers start at 1 and run on across reconnections, so a late response from an earlier
    // connection cannot match a newer request.
    id = ++requestID_;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    std::unique_lock<std::shared_mutex> lock(requestsMu_);
    // Registered before the request is written: the response may reach the dispatcher before
    // sendMessage has even returned, and would otherwise be dropped as unknown.
    pendingRequests_[id] = waiter;
  }
  // Takes the entry out on each way out of Call, failures included. The dispatcher may still hold
  // the waiter at that moment; shared ownership keeps it alive until it lets go.
  struct Unregister {
    PipeClient* client;
    int64_t id;
    ~Unregister() {
      std::unique_lock<std::shared_mutex> lock(client->requestsMu_);
      client->pendingRequests_.erase(id);
    }
  } unregister{this, id};

  {
    // The block frees the serialised request before the wait, which may last minutes.
    Result<std::string> request = MarshalRequest(JSONRPCRequest{id, method, params});
    if (!request.ok()) return request.status().Wrap("failed to marshal request: ");
    if (Status s = sendMessage(request.value(), waiter); !s.ok()) {
      return s.Wrap("failed to send message: ");
    }
  }

  Context cancel = ctx;
  // The callback holds its own reference to the waiter, not one to this stack frame.
  const int callback = cancel.AddCallback([waiter] { waiter->Set(&Waiter::cancelled); });
  // The time starts once the request is written, on a clock that changes of the system time do not
  // move.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<JSONRPCResponse> response;
  bool cancelled = false, lost = false;
  {
    std::unique_lock<std::mutex> lock(waiter->mu);
    // The condition is tested before sleeping, so a response that is already there returns at
    // once. If the time runs out with nothing set, all three stay empty and the call ends as a
    // timeout.
    waiter->cv.wait_until(lock, deadline,
                          [&] { return waiter->response || waiter->cancelled || waiter->lost; });
    response = std::move(waiter->response);
    cancelled = waiter->cancelled;
    lost = waiter->lost;
  }
  cancel.RemoveCallback(callback);

  // A response wins over a cancellation or a lost connection noticed at the same time, since the
  // answer is there.
  if (response) {
    if (response->Error) {
      return Status::Error("JSON-RPC error: " + response->Error->Message + " (code " +
                           std::to_string(response->Error->Code) + ")");
    }
    return response->Result ? std::move(*response->Result) : json::Value();
  }
  if (cancelled) {
    return Status::Error("cancelled waiting for response to " + method + ": " +
                         Context::CancelledText());
  }
  if (lost) return Status::Error("connection lost while waiting for response to " + method);
  return Status::Error("timeout waiting for response to " + method);
}

Status PipeClient::sendMessage(std::string_view json, const std::shared_ptr<Waiter>& waiter) {
  // Sealed before mu_ is taken, so that encrypting a large message does not hold up other callers.
  Result<std::string> frame = SealFrame(*udsCrypto_, json);
  if (!frame.ok()) return frame.status().Wrap("failed to encrypt message: ");
  bool broken;
  Status written;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded under mu_ so that the dispatcher of this connection, which
    // marks it broken under mu_ before failing its waiters, cannot miss us.
    waiter->connection = connection_;
    // If the connection is already marked broken, its dispatcher may have looked for waiters
    // before our number was recorded, so we raise `lost` ourselves below. If another caller has
    // redialled meanwhile, say from connection 3 to 4, the request simply goes out on 4 and is
    // tied to that one.
    broken = !connected_;
    written = conn_->Write(frame.value());
  }
  if (written.ok() && broken) waiter->Set(&Waiter::lost);
  return written;
}

Result<std::string> PipeClient::readMessage(platform::Connection& conn) {
  Result<std::string> message = ReadFrame(conn);
  if (!message.ok()) return message.status();
  if (Status s = udsCrypto_->OpenInPlace(&message.value()); !s.ok()) {
    return s.Wrap("failed to decrypt message: ");
  }
  return message;
}

void PipeClient::messageDispatcher(std::shared_ptr<platform::Connection> conn, uint64_t connection) {
  Log("[UDS] Starting message dispatcher...");
  Status failure;
  for (;;) {
    Result<std::string> bytes = readMessage(*conn);
    // A failed read or decryption ends the connection. A message that decrypts but is not usable
    // JSON is only skipped, and reading goes on.
    if (!bytes.ok()) {
      failure = bytes.status();
      break;
    }
    Result<json::Value> parsed = json::ParseInPlace(&bytes.value());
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
    // A text `method` makes the message a notification even if it also has an `id`. Methods other
    // than the one below are dropped without a log line.
    if (const json::Value* method = message.Find("method"); method && method->is_string()) {
      if (method->as_string() == "tasks.completed") handleTaskCompletedNotification(message);
      continue;
    }
    if (message.Find("id") != nullptr) {
      JSONRPCResponse response;
      if (Status s = DecodeResponse(message, &response); !s.ok()) {
        Log("[UDS] Failed to parse response: " + logger::Outside(s.message()));
      } else {
        handleResponse(std::move(response));
      }
    }
  }
  Log("[UDS] Error reading message: " + failure.message());
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = false;
  }
  conn->Close();  // the broken connection is never read or reused again
  failWaitersOf(connection);
}

// The responses of requests written on a broken connection can no longer
// come, so their callers are told at once instead of waiting out their limit.
void PipeClient::failWaitersOf(uint64_t connection) {
  // Collected first and woken after the lock is released, because each woken caller needs
  // requestsMu_ exclusively to remove its entry.
  std::vector<std::shared_ptr<Waiter>> lost;
  {
    std::shared_lock<std::shared_mutex> lock(requestsMu_);
    for (const auto& [id, waiter] : pendingRequests_) {
      if (waiter->connection == connection) lost.push_back(waiter);
    }
  }
  for (const auto& waiter : lost) waiter->Set(&Waiter::lost);
}

void PipeClient::handleResponse(JSONRPCResponse response) {
  if (!response.ID.is_number()) {
    Log("[UDS] Invalid response ID type: " + std::string(json::KindName(response.ID.kind())));
    return;
  }
  // A fraction is cut off, so an ID of 7.9 is taken as 7.
  const double number = std::trunc(response.ID.as_number());
  std::string id_text;
  std::shared_ptr<Waiter> waiter;
  // Numbers outside the 64-bit range match no request.
  if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
    // The upper bound above is exclusive because 2^63 is exact as a double but one more than
    // int64_t can hold; casting it would be undefined.
    const auto id = static_cast<int64_t>(number);
    id_text = std::to_string(id);
    std::shared_lock<std::shared_mutex> lock(requestsMu_);
    // Copying the pointer keeps the waiter valid if its caller times out and removes the entry
    // before the offer below.
    if (auto it = pendingRequests_.find(id); it != pendingRequests_.end()) waiter = it->second;
  } else {
    json::AppendNumber(id_text, number);
  }
  if (!waiter) {
    Log("[UDS] No pending request found for ID: " + id_text);
    return;
  }
  if (!waiter->Offer(std::move(response))) {
    Log("[UDS] Failed to deliver response for request: " + id_text + " (channel full or closed)");
  }
}

void PipeClient::handleTaskCompletedNotification(const json::Value& message) {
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
  ScriptTaskResponse response;
  response.ID = *task_id;
  if (const std::optional<std::string_view> status = params->FindString("status")) response.Status = *status;
  if (const json::Value* output = params->FindObject("output")) response.Output = *output;
  // An empty error text counts as no error, so Error stays unset.
  if (const std::optional<std::string_view> error = params->FindString("error"); error && !error->empty()) {
    response.Error = ErrorInfo{std::string(*error)};
  }
  Log("[UDS] Received completion notification for task: " + logger::Outside(response.ID) +
      ", status: " + logger::Outside(response.Status));

  std::shared_ptr<TaskWaiter> waiter;
  {
    std::shared_lock<std::shared_mutex> lock(tasksMu_);
    if (auto it = pendingTasks_.find(response.ID); it != pendingTasks_.end()) waiter = it->second;
  }
  if (waiter) {
    if (waiter->Offer(response)) {
      Log("[UDS] Notification delivered for task: " + logger::Outside(response.ID));
    } else {
      Log("[UDS] Failed to deliver notification for task: " + logger::Outside(response.ID) +
          " (channel full or closed)");
    }
    return;
  }
  OnTaskCompletedFunc callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied so that SetOnTaskCompleted can replace it while this one runs. With no callback set,
    // the notification is dropped.
    callback = onTaskCompleted_;
  }
  if (callback) callback(response.ID, response);
}

void PipeClient::SetOnTaskCompleted(OnTaskCompletedFunc callback) {
  std::lock_guard<std::mutex> lock(mu_);
  // Applies from the next lookup on; a callback already running finishes as the old one. An empty
  // function turns reporting off.
  onTaskCompleted_ = std::move(callback);
}

}  // namespace

// Opens no pipe and starts no thread; the first Call does both.
std::unique_ptr<UDSClient> NewUDSClient(LauncherOptions launcher) {
  return std::make_unique<PipeClient>(launcher);
}

}  // namespace pw::bridge
