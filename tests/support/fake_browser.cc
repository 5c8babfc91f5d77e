#include "support/fake_browser.h"

#include <filesystem>
#include <fstream>

#include "bridge/data_folders.h"
#include "bridge/frame.h"
#include "json/parse.h"
#include "json/write.h"

namespace pw::testing {
namespace {

// The sealing key and the settings file both take the identifier from here, so the two agree even
// when the script names none.
std::string DeviceIdOf(const json::Value& script) {
  const std::optional<std::string_view> id = script.FindString("deviceId");
  return id ? std::string(*id) : kFakeDeviceId;
}

// A missing or non-numeric member reads as 0, which the callers take as "not given"; fractions are
// cut off, so 2.9 gives 2.
int64_t IntMember(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->is_number() ? static_cast<int64_t>(m->as_number()) : 0;
}

bool BoolMember(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m && m->is_bool() && m->as_bool();
}

}  // namespace

std::string FakeBrowserProgram() {
  Result<std::string> own = platform::OwnExecutablePath();
  return own.ok() ? platform::JoinPath({platform::DirName(own.value()), "fake_browser"}) : "";
}

// Held jointly by peers_, the serving thread and any delayed answer, so the connection object
// outlives whichever of them finishes first.
struct FakeBrowser::Peer {
  std::shared_ptr<platform::Connection> conn;
  std::mutex write_mu;  // one frame at a time
};

// The key must be derived from script_, not from the parameter, which has been moved from by then.
// This relies on script_ being declared before crypto_.
FakeBrowser::FakeBrowser(json::Value script)
    : script_(std::move(script)), crypto_(bridge::DeriveSealingKey(DeviceIdOf(script_))) {}

FakeBrowser::~FakeBrowser() { Stop(); }

Status FakeBrowser::RecordTo(const std::string& path) {
  Result<std::unique_ptr<platform::AppendFile>> file = platform::OpenAppendFile(path, 0644);
  if (!file.ok()) return file.status();
  record_ = std::move(file.value());
  return Status::Ok();
}

Status FakeBrowser::Start() {
  const json::Value* write_settings = script_.Find("writeSettings");
  // Only an explicit false skips the file; a missing or non-boolean member still writes it.
  if (write_settings == nullptr || !write_settings->is_bool() || write_settings->as_bool()) {
    Result<std::string> settings = bridge::SettingsFilePath();
    if (!settings.ok()) return settings.status();
    // The path is UTF-8; a plain narrow path would be read in the system's
    // code page on Windows and miss a folder such as C:\Users\Zoë.
    const std::u8string utf8(settings.value().begin(), settings.value().end());
    const std::filesystem::path path(utf8);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string content;
    json::ObjectWriter(content).String("deviceId", DeviceIdOf(script_)).End();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  // The address is open before the accept thread exists, so a client may connect as soon as Start
  // returns.
  Result<std::unique_ptr<Listener>> listener = Listen(platform::PipePath());
  if (!listener.ok()) return listener.status();
  listener_ = std::move(listener.value());
  Spawn([this] { AcceptLoop(); });
  return Status::Ok();
}

void FakeBrowser::Stop() {
  std::vector<std::shared_ptr<Peer>> peers;
  {
    // Spawn and AcceptLoop check stopping_ under this same lock, so once it is set no thread or
    // peer can be added that the steps below would miss. The peers are copied so that closing them
    // happens without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    peers = peers_;
  }
  cv_.notify_all();
  if (listener_) listener_->Close();
  for (const auto& peer : peers) peer->conn->Close();
  // Threads are joined outside the lock because they take mu_ themselves on their way out. The
  // list is empty on the next pass, and also when the destructor calls Stop a second time.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (std::thread& t : threads) t.join();
  }
}

std::vector<json::Value> FakeBrowser::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Requests are never removed, so the count is a total since the start and a wait that is already
// satisfied returns at once.
bool FakeBrowser::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

int FakeBrowser::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool FakeBrowser::WaitForConnections(int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

void FakeBrowser::Spawn(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mu_);
  // After Stop has begun the body is dropped without running, so callers must not depend on it for
  // cleanup.
  if (stopping_) return;
  threads_.emplace_back(std::move(body));
}

bool FakeBrowser::Pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu_);
  // Each new request or connection also notifies cv_, but the condition sends the sleeper back for
  // the rest of its delay; only stopping_ cuts it short.
  return !cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeBrowser::AcceptLoop() {
  for (;;) {
    Result<std::unique_ptr<platform::Connection>> conn = listener_->Accept();
    // Closing the listener makes Accept fail, which is how Stop ends this loop.
    if (!conn.ok()) return;
    auto peer = std::make_shared<Peer>();
    peer->conn = std::move(conn.value());
    bool read = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      ++connections_;
      peers_.push_back(peer);
      if (const json::Value* never = script_.Find("neverRead"); never && never->is_array()) {
        // Connections are numbered from 1, as the counter has already gone up: with "neverRead":
        // [2] the second connection is left unread and the first and third are served.
        for (const json::Value& n : never->as_array()) read &= !(n.is_number() && n.as_number() == connections_);
      }
    }
    cv_.notify_all();
    // A connection that is never read stays open until Stop.
    if (read) Spawn([this, peer] { Serve(peer); });
  }
}

void FakeBrowser::Serve(std::shared_ptr<Peer> peer) {
  for (;;) {
    // A frame that cannot be read or opened ends the connection, whereas one that opens but holds
    // invalid JSON is skipped and the next is read.
    Result<std::string> sealed = bridge::ReadFrame(*peer->conn);
    if (!sealed.ok()) break;
    Result<std::string> text = crypto_.Open(sealed.value());
    if (!text.ok()) break;
    Result<json::Value> request = json::Parse(text.value());
    if (!request.ok()) continue;
    // Written before the request is counted below, so a test woken by WaitForRequests finds the
    // line already handed to the file.
    if (record_) (void)record_->Write(text.value() + "\n");
    const std::optional<std::string_view> method = request->FindString("method");
    // The reply is chosen on arrival, not when it is sent, so delays do not change which request
    // gets which entry.
    const json::Value* reply = NextReply(method ? std::string(*method) : "");
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request.value());
    }
    cv_.notify_all();
    if (reply == nullptr) continue;
    if (IntMember(*reply, "delayMs") > 0) {
      // Answered on its own thread, so that later requests overtake it.
      Spawn([this, peer, request = request.value(), reply] { Answer(peer, request, *reply); });
    } else {
      Answer(peer, request.value(), *reply);
    }
  }
  peer->conn->Close();
}

// The next scripted reply for a method: its list is used in order and its
// last entry repeats; "*" serves methods without a list of their own.
const json::Value* FakeBrowser::NextReply(const std::string& method) {
  const json::Value* methods = script_.FindObject("methods");
  const json::Value* list = methods ? methods->Find(method) : nullptr;
  if (list == nullptr && methods != nullptr) list = methods->Find("*");
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  // Counted by the requested method even when the list came from "*", so two unlisted methods each
  // go through that list from its start. The count is shared by all connections.
  std::size_t& used = replies_used_[method];
  const json::Array& replies = list->as_array();
  // With two replies the uses 0, 1, 2 and 3 pick the entries 0, 1, 1 and 1.
  return &replies[std::min(used++, replies.size() - 1)];
}

void FakeBrowser::Answer(const std::shared_ptr<Peer>& peer, const json::Value& request, const json::Value& reply) {
  if (const int64_t delay = IntMember(reply, "delayMs"); delay > 0) {
    if (!Pause(std::chrono::milliseconds(delay))) return;
  }
  // Notifications, then the other messages. Each is made just before it is
  // sent, so that a flood of large ones never sits in memory at once.
  auto send_notifications = [&] {
    if (const json::Value* notify = reply.Find("notify"); notify && notify->is_array()) {
      const int64_t repeat = std::max<int64_t>(1, IntMember(reply, "notifyRepeat"));
      for (const json::Value& params : notify->as_array()) {
        for (int64_t k = 0; k < repeat; ++k) {
          json::Value message = json::Value::EmptyObject();
          message.Set("jsonrpc", "2.0");
          message.Set("method", "tasks.completed");
          message.Set("params", params);
          const std::optional<std::string_view> id = params.FindString("id");
          if (repeat > 1 && id) message.Find("params")->Set("id", std::string(*id) + "-" + std::to_string(k));
          Send(*peer, json::Marshal(message));
        }
      }
    }
    if (const json::Value* extra = reply.Find("send"); extra && extra->is_array()) {
      for (const json::Value& message : extra->as_array()) Send(*peer, json::Marshal(message));
    }
  };
  const bool before = BoolMember(reply, "beforeReply");
  if (before) send_notifications();

  if (const json::Value* stall = reply.FindObject("stallFrame")) {
    // Announces a frame, sends the start of it and nothing more.
    const auto length = static_cast<uint32_t>(IntMember(*stall, "length"));
    std::string start = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length)};
    start.append(static_cast<std::size_t>(IntMember(*stall, "bytes")), 'x');
    std::lock_guard<std::mutex> lock(peer->write_mu);
    (void)peer->conn->Write(start);
    return;
  }
  if (const json::Value* trickle = reply.FindObject("trickleFrame")) {
    // Announces a frame and sends it a few bytes at a time, every piece in
    // good time, until it is whole or the client stops reading it.
    const auto length = static_cast<uint32_t>(IntMember(*trickle, "length"));
    const auto piece = static_cast<std::size_t>(std::max<int64_t>(1, IntMember(*trickle, "bytes")));
    const std::chrono::milliseconds every(IntMember(*trickle, "everyMs"));
    std::string start = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length)};
    for (std::size_t sent = 0; sent < length; sent += piece) {
      {
        std::lock_guard<std::mutex> lock(peer->write_mu);
        if (!peer->conn->Write(start + std::string(std::min<std::size_t>(piece, length - sent), 'x')).ok()) return;
      }
      start.clear();
      if (!Pause(every)) return;
    }
    return;
  }
  if (BoolMember(reply, "garbage")) {
    // A frame whose body is no sealed text: the client cannot open it.
    static constexpr std::string_view kBody = "not a sealed message";
    std::string frame = {0, 0, 0, static_cast<char>(kBody.size())};
    frame.append(kBody);
    std::lock_guard<std::mutex> lock(peer->write_mu);
    (void)peer->conn->Write(frame);
  } else if (!BoolMember(reply, "noReply")) {
    json::Value response = json::Value::EmptyObject();
    response.Set("jsonrpc", "2.0");
    const json::Value* id = reply.Find("id");
    const json::Value* request_id = request.Find("id");
    response.Set("id", id ? *id : request_id ? *request_id : json::Value());
    if (const json::Value* error = reply.Find("error")) response.Set("error", *error);
    if (const json::Value* result = reply.Find("result")) response.Set("result", *result);
    std::string text = json::Marshal(response);
    // A result given as JSON text goes out unchanged, for texts (such as a
    // lone surrogate escape) that reading and writing would change.
    if (const std::optional<std::string_view> result_text = reply.FindString("resultText")) {
      text.pop_back();
      text += ",\"result\":" + std::string(*result_text) + "}";
    }
    const int64_t times = std::max<int64_t>(1, IntMember(reply, "times"));
    for (int64_t i = 0; i < times; ++i) Send(*peer, text);
  }

  if (!before) send_notifications();
  if (BoolMember(reply, "closeAfter")) peer->conn->Close();
}

void FakeBrowser::Send(Peer& peer, const std::string& json) {
  Result<std::string> frame = bridge::SealFrame(crypto_, json);
  if (!frame.ok()) return;
  // Held for the whole write, since delayed answers may be writing to the same connection from
  // other threads.
  std::lock_guard<std::mutex> lock(peer.write_mu);
  (void)peer.conn->Write(frame.value());
}

}  // namespace pw::testing
