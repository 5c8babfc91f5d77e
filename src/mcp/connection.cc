#include "mcp/connection.h"

#include <set>
#include <thread>

#include "json/parse.h"
#include "json/write.h"

namespace pw::mcp {
namespace {

enum class MessageKind { kRequest, kNotification, kResponse, kInvalid };

// What a JSON-RPC 2.0 message is; kInvalid ends the connection.
MessageKind Classify(const json::Value& m) {
  if (!m.is_object()) return MessageKind::kInvalid;
  const std::optional<std::string_view> version = m.FindString("jsonrpc");
  if (!version || *version != "2.0") return MessageKind::kInvalid;
  const json::Value* id = m.Find("id");
  if (id != nullptr && !id->is_number() && !id->is_string()) return MessageKind::kInvalid;
  const json::Value* method = m.Find("method");
  if (method != nullptr && !method->is_string()) return MessageKind::kInvalid;
  if (method != nullptr) return id != nullptr ? MessageKind::kRequest : MessageKind::kNotification;
  return id != nullptr ? MessageKind::kResponse : MessageKind::kInvalid;
}

// Key under which a request id is tracked: numbers and texts never collide.
std::string IdKey(const json::Value& id) {
  std::string key = id.is_string() ? "s" : "n";
  if (id.is_string()) {
    key.append(id.as_string());
  } else {
    key.append(json::Marshal(id));
  }
  return key;
}

}  // namespace

// NOLINTNEXTLINE(modernize-pass-by-value): session_ keeps a copy before methods_ takes the parameter.
Connection::Connection(std::shared_ptr<const ToolTable> tools, Identity identity, const Transport& transport,
                       std::shared_ptr<Session> session)
    : transport_(transport), session_(session), methods_(std::move(tools), std::move(identity), std::move(session)) {}

void Connection::Serve(const std::shared_ptr<Connection>& self) {
  // The session outlives this connection (a task table may keep it for a
  // later progress note), and a write that fails on another thread reports
  // it after releasing the session's lock, when Serve may already have
  // returned and the connection be gone: the callback holds it only weakly.
  session_->SetOnBroken([weak = std::weak_ptr<Connection>(self)] {
    if (std::shared_ptr<Connection> connection = weak.lock()) connection->End();
  });
  std::thread([self] { self->ReadLoop(); }).detach();
  std::thread worker([this] { WorkLoop(); });
  {
    MutexLock lock(&mu_);
    while (!((reading_done_ || ended_) && queue_.empty() && !worker_busy_)) cv_.Wait(&mu_);
    ended_ = true;
  }
  work_cv_.SignalAll();
  worker.join();
  session_->End();
  if (transport_.close) transport_.close();
}

void Connection::End() {
  {
    MutexLock lock(&mu_);
    ended_ = true;
  }
  cv_.SignalAll();
  work_cv_.SignalAll();
}

void Connection::ReadLoop() {
  json::StreamReader reader(transport_.read);
  json::Value message;
  std::string error;
  while (reader.Next(&message, &error) == json::StreamReader::Outcome::kValue) {
    {
      MutexLock lock(&mu_);
      if (ended_) break;
    }
    if (!Accept(std::move(message))) break;
  }
  {
    MutexLock lock(&mu_);
    reading_done_ = true;
  }
  cv_.SignalAll();
}

bool Connection::Accept(json::Value message) {
  json::Array messages;
  const bool is_batch = message.is_array();
  if (is_batch) {
    if (message.as_array().empty()) return false;
    messages = std::move(message.as_array());
  } else {
    messages.push_back(std::move(message));
  }
  std::set<std::string> batch_ids;
  for (const json::Value& m : messages) {
    const MessageKind kind = Classify(m);
    if (kind == MessageKind::kInvalid) return false;
    if (kind == MessageKind::kRequest && !batch_ids.insert(IdKey(*m.Find("id"))).second) return false;
  }

  std::vector<Pending> requests;
  for (json::Value& m : messages) {
    const MessageKind kind = Classify(m);
    if (kind == MessageKind::kNotification) {
      if (m.FindString("method") && *m.FindString("method") == "notifications/cancelled") {
        static const json::Value kNull;
        const json::Value* params = m.Find("params");
        Cancel(params ? *params : kNull);
      }
      continue;
    }
    if (kind != MessageKind::kRequest) continue;
    Pending r;
    r.id = *m.Find("id");
    r.id_key = IdKey(r.id);
    r.method = std::string(*m.FindString("method"));
    if (json::Value* params = m.Find("params")) r.params = std::move(*params);
    requests.push_back(std::move(r));
  }

  mu_.Lock();
  // A lone request that cannot wait on anything, arriving while nothing is
  // queued or running, is answered here on the reading thread: handing it to
  // the worker would cost a thread switch, a large share of a ping's time.
  // The order of answers is the same, and this thread is back to reading as
  // soon as the answer is written.
  if (!is_batch && requests.size() == 1 && requests[0].method != "tools/call" && queue_.empty() && !worker_busy_ &&
      active_.emplace(requests[0].id_key, requests[0].ctx).second) {
    worker_busy_ = true;
    mu_.Unlock();
    Run(requests[0]);
    return true;
  }
  std::shared_ptr<Batch> batch;
  for (Pending& r : requests) {
    // A request whose id is still queued or running gets no answer at all.
    if (!active_.emplace(r.id_key, r.ctx).second) continue;
    if (is_batch) {
      if (!batch) batch = std::make_shared<Batch>();
      MutexLock batch_lock(&batch->mu);
      r.batch = batch;
      r.slot = batch->answers.size();
      batch->answers.emplace_back();
      ++batch->remaining;
    }
    queue_.push_back(std::move(r));
  }
  mu_.Unlock();
  work_cv_.Signal();
  return true;
}

void Connection::Cancel(const json::Value& params) {
  const json::Value* id = params.Find("requestId");
  if (id == nullptr || !(id->is_number() || id->is_string())) return;
  Context ctx;
  {
    MutexLock lock(&mu_);
    auto it = active_.find(IdKey(*id));
    if (it == active_.end()) return;
    ctx = it->second;
  }
  ctx.Cancel();
}

void Connection::WorkLoop() {
  for (;;) {
    Pending r;
    {
      MutexLock lock(&mu_);
      while (queue_.empty() && !ended_) work_cv_.Wait(&mu_);
      if (queue_.empty()) return;
      r = std::move(queue_.front());
      queue_.pop_front();
      worker_busy_ = true;
    }
    Run(r);
  }
}

// Answers a request taken while the worker was marked busy, then clears the
// mark. Requests run one at a time: the mark, taken and cleared under mu_,
// orders them, whichever thread runs them.
void Connection::Run(const Pending& r) {
  std::string answer = methods_.Answer(r);
  {
    MutexLock lock(&mu_);
    active_.erase(r.id_key);
  }
  Deliver(r, std::move(answer));
  bool finishing;
  {
    MutexLock lock(&mu_);
    worker_busy_ = false;
    finishing = reading_done_ || ended_;
  }
  // Only Serve waits for the mark to clear, and only once the connection is
  // finishing; waking it after every request would cost a thread switch.
  if (finishing) cv_.SignalAll();
}

void Connection::Deliver(const Pending& r, std::string answer) {
  if (!r.batch) {
    (void)session_->WriteLine(std::move(answer));  // WriteLine ends the session when it fails
    return;
  }
  std::string line;
  {
    MutexLock lock(&r.batch->mu);
    r.batch->answers[r.slot] = std::move(answer);
    if (--r.batch->remaining > 0) return;
    line.push_back('[');
    for (size_t i = 0; i < r.batch->answers.size(); ++i) {
      if (i > 0) line.push_back(',');
      line.append(r.batch->answers[i]);
    }
    line.push_back(']');
  }
  (void)session_->WriteLine(std::move(line));  // as above
}

}  // namespace pw::mcp
