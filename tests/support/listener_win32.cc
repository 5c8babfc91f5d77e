// A named-pipe server for the fake browser application.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/pipe_connection_win32.h"
#include "platform/text_win32.h"
#include "support/listener.h"

namespace pw::testing {
namespace {

constexpr DWORD kBufferSize = 64 * 1024;

// One pipe instance waiting for a client. A client that arrives before Accept
// is called stays connected to it, as in a socket's backlog; when every
// waiting instance holds a client, the next one is told the pipe is busy.
struct WaitingInstance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  bool connected_at_once = false;  // the client came before the wait began
};

class PipeListener : public Listener {
 public:
  PipeListener(std::string path, std::size_t backlog)
      : path_(std::move(path)),
        wide_path_(platform::Widen(path_)),
        instances_(backlog),
        closed_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (WaitingInstance& instance : instances_) instance.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  ~PipeListener() override {
    Close();
    for (WaitingInstance& instance : instances_) CloseHandle(instance.event);
    CloseHandle(closed_event_);
  }

  Status Start() {
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      Status status = Wait(instances_[i], i == 0);
      if (!status.ok()) return status;
    }
    return Status::Ok();
  }

  Result<std::unique_ptr<platform::Connection>> Accept() override {
    std::lock_guard<std::mutex> accepting(accept_mu_);
    std::vector<HANDLE> events;
    for (const WaitingInstance& instance : instances_) events.push_back(instance.event);
    events.push_back(closed_event_);
    for (;;) {
      const DWORD which = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return Status::Error("accept " + path_ + ": listener closed");
      if (which >= WAIT_OBJECT_0 + instances_.size()) {
        return Status::Error("accept " + path_ + ": " + platform::SystemMessage(GetLastError()));
      }
      WaitingInstance& instance = instances_[which - WAIT_OBJECT_0];
      DWORD unused = 0;
      bool connected = instance.connected_at_once ||
                       GetOverlappedResult(instance.pipe, &instance.overlapped, &unused, FALSE);
      if (!connected) {
        // A client that came and left before this Accept is still accepted, as
        // a socket's backlog hands it over and its reads see the end at once.
        // Wine reports such a wait as failed when the client closes quickly;
        // skipping it would leave Accept waiting for a client that never comes.
        const DWORD err = GetLastError();
        connected = err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_BROKEN_PIPE;
      }
      HANDLE pipe = instance.pipe;
      instance.pipe = INVALID_HANDLE_VALUE;
      Status replaced = Wait(instance, false);
      if (!connected) {
        // The wait failed for another reason (cancelled): wait again.
        CloseHandle(pipe);
        if (!replaced.ok()) return replaced;
        continue;
      }
      if (!replaced.ok()) {
        CloseHandle(pipe);
        return replaced;
      }
      return platform::NewPipeConnection(pipe, path_);
    }
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    SetEvent(closed_event_);
    // Closing the waiting instances removes the pipe's name once no accepted
    // connection holds an instance either.
    for (WaitingInstance& instance : instances_) {
      if (instance.pipe == INVALID_HANDLE_VALUE) continue;
      CancelIoEx(instance.pipe, &instance.overlapped);
      DWORD unused = 0;
      GetOverlappedResult(instance.pipe, &instance.overlapped, &unused, TRUE);
      CloseHandle(instance.pipe);
      instance.pipe = INVALID_HANDLE_VALUE;
    }
  }

 private:
  // Creates a fresh instance in the slot and starts waiting for a client on it.
  Status Wait(WaitingInstance& instance, bool first) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    instance.pipe = CreateNamedPipeW(wide_path_.c_str(), open_mode,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
    if (instance.pipe == INVALID_HANDLE_VALUE) {
      return Status::Error("listen " + path_ + ": " + platform::SystemMessage(GetLastError()));
    }
    ResetEvent(instance.event);
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    instance.connected_at_once = false;
    if (!ConnectNamedPipe(instance.pipe, &instance.overlapped)) {
      const DWORD err = GetLastError();
      if (err == ERROR_PIPE_CONNECTED) {
        instance.connected_at_once = true;
        SetEvent(instance.event);
      } else if (err != ERROR_IO_PENDING) {
        CloseHandle(instance.pipe);
        instance.pipe = INVALID_HANDLE_VALUE;
        return Status::Error("listen " + path_ + ": " + platform::SystemMessage(err));
      }
    }
    return Status::Ok();
  }

  std::string path_;
  std::wstring wide_path_;
  std::vector<WaitingInstance> instances_;
  HANDLE closed_event_;
  std::mutex accept_mu_;  // one Accept at a time
  std::mutex mu_;         // the instances and closed_
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Listener>> Listen(const std::string& path, int backlog) {
  auto listener = std::make_unique<PipeListener>(path, static_cast<std::size_t>(std::clamp(backlog, 1, 63)));
  Status status = listener->Start();
  if (!status.ok()) return status;
  return std::unique_ptr<Listener>(std::move(listener));
}

}  // namespace pw::testing
