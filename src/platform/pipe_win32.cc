// The browser application's named pipe, as a client.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/application.h"
#include "base/thread_annotations.h"
#include "platform/pipe_connection_win32.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace pw::platform {
namespace {

constexpr auto kBusyRetry = std::chrono::milliseconds(10);
constexpr auto kBusyLimit = std::chrono::seconds(2);

// The handle is opened for overlapped I/O so that Close can wake a Read that
// another thread is blocked in, whatever the other end does.
class PipeConnection : public Connection {
 public:
  PipeConnection(HANDLE pipe, std::string path)
      : pipe_(pipe),
        path_(std::move(path)),
        closed_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        read_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        write_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeConnection() override {
    Close();
    CloseHandle(closed_event_);
    CloseHandle(read_event_);
    CloseHandle(write_event_);
  }

  Transfer ReadSome(char* buffer, std::size_t size, Deadline deadline) override {
    Transfer t;
    if (!Enter()) return Closed();
    DWORD transferred = 0;
    bool timed_out = false;
    const DWORD err = Run(/*write=*/false, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)),
                          read_event_, deadline, &transferred, &timed_out);
    Leave();
    t.bytes = transferred;
    // A message-mode pipe reports a message longer than the buffer; the rest
    // comes with the next read, as on a byte stream.
    if (err == ERROR_SUCCESS || err == ERROR_MORE_DATA) return t;
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return t;  // the end of the stream
    if (timed_out) {
      t.status = Status::TimedOut("read " + path_ + ": i/o timeout");
    } else if (err == ERROR_OPERATION_ABORTED) {
      return Closed();
    } else {
      t.status = SystemError("read " + path_, err);
    }
    return t;
  }

  Transfer WriteAll(std::string_view bytes, Deadline deadline) override {
    Transfer t;
    if (!Enter()) return Closed();
    while (t.bytes < bytes.size() && t.ok()) {
      DWORD transferred = 0;
      bool timed_out = false;
      const DWORD err = Run(/*write=*/true, const_cast<char*>(bytes.data() + t.bytes),
                            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - t.bytes, 1u << 30)), write_event_,
                            deadline, &transferred, &timed_out);
      t.bytes += transferred;
      if (err == ERROR_SUCCESS) continue;
      if (timed_out) {
        t.status = Status::TimedOut("write " + path_ + ": i/o timeout");
      } else if (err == ERROR_OPERATION_ABORTED) {
        t.status = Status::Closed(kClosedText);
      } else {
        // The other end has closed its handle or is closing it.
        const bool gone = err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED;
        t.status = gone ? Status::Closed("write " + path_ + ": " + SystemMessage(err))
                        : SystemError("write " + path_, err);
      }
    }
    Leave();
    return t;
  }

  bool PeerEnded() override {
    if (!Enter()) return true;
    DWORD available = 0;
    const BOOL ok = PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    Leave();
    // Bytes still unread come before the end; the reader sees them first.
    return !ok && (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED);
  }

  void Close() override {
    {
      MutexLock lock(&mu_);
      if (closed_) return;
      closed_ = true;
      SetEvent(closed_event_);
      // Every pending transfer now ends; the handle goes only when none uses it.
      CancelIoEx(pipe_, nullptr);
      while (users_ != 0) idle_.Wait(&mu_);
    }
    CloseHandle(pipe_);
  }

 private:
  static constexpr const char* kClosedText = "use of closed connection";

  bool Enter() {
    MutexLock lock(&mu_);
    if (closed_) return false;
    ++users_;
    return true;
  }

  void Leave() {
    MutexLock lock(&mu_);
    if (--users_ == 0) idle_.SignalAll();
  }

  static Transfer Closed() {
    Transfer t;
    t.status = Status::Closed(kClosedText);
    return t;
  }

  // Starts one read or write and waits for it, for Close or for the
  // deadline, whichever comes first; returns the system's error code
  // (ERROR_SUCCESS when the transfer completed). A transfer that the
  // deadline cut short sets `timed_out`; `transferred` still counts what
  // moved before it.
  DWORD Run(bool write, char* data, DWORD size, HANDLE event, Deadline deadline, DWORD* transferred, bool* timed_out) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    const BOOL done = write ? WriteFile(pipe_, data, size, nullptr, &overlapped)
                            : ::ReadFile(pipe_, data, size, nullptr, &overlapped);
    bool cut = false;
    if (!done) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return err;
      HANDLE events[2] = {event, closed_event_};
      const DWORD waited = WaitForMultipleObjects(2, events, FALSE, WaitMillis(deadline));
      if (waited != WAIT_OBJECT_0) {
        cut = waited == WAIT_TIMEOUT;
        CancelIoEx(pipe_, &overlapped);
      }
    }
    // Waits for the transfer's end, which a cancellation makes immediate.
    if (!GetOverlappedResult(pipe_, &overlapped, transferred, TRUE)) {
      const DWORD err = GetLastError();
      *timed_out = cut && err == ERROR_OPERATION_ABORTED;
      return err;
    }
    return ERROR_SUCCESS;  // completed, even if the deadline came at the same moment
  }

  static DWORD WaitMillis(Deadline deadline) {
    if (deadline == kNoDeadline) return INFINITE;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<DWORD>(std::min<int64_t>(wait, INFINITE - 1));
  }

  HANDLE pipe_;
  std::string path_;
  HANDLE closed_event_;
  HANDLE read_event_;
  HANDLE write_event_;
  Mutex mu_;
  CondVar idle_;
  bool closed_ GUARDED_BY(mu_) = false;
  int users_ GUARDED_BY(mu_) = 0;
};

// The SID, in text form, of the user a process token belongs to; empty on
// failure, with the reason in *error.
std::string UserOfToken(HANDLE token, std::string* error) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    *error = "GetTokenInformation: " + SystemMessage(GetLastError());
    return "";
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    *error = "ConvertSidToStringSid: " + SystemMessage(GetLastError());
    return "";
  }
  std::string sid = Narrow(text);
  LocalFree(text);
  return sid;
}

// The account as DOMAIN\name, empty when the system cannot name it. Asked
// only for a refusal: naming a domain account may need the network.
std::string AccountName(const std::string& sid_text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(Widen(sid_text).c_str(), &sid)) return "";
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  std::string account;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    account = Narrow(domain) + "\\" + Narrow(name);
  }
  LocalFree(sid);
  return account;
}

std::string ProcessUser(HANDLE process, std::string* error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    *error = "OpenProcessToken: " + SystemMessage(GetLastError());
    return "";
  }
  std::string sid = UserOfToken(token, error);
  CloseHandle(token);
  return sid;
}

// The user of the process that serves the pipe, compared with this
// process's own. Nothing has been written on `pipe` yet. A server whose
// process cannot be opened or queried counts as another user's: the usual
// reason is that it belongs to one.
Status CheckServerUser(HANDLE pipe, const std::string& path) {
  const auto unknown = [&path](const std::string& reason) {
    return Status::Error("listener at " + path + " runs as a user that cannot be told: " + reason);
  };
  std::string error;
  const std::string self = ProcessUser(GetCurrentProcess(), &error);
  if (self.empty()) return unknown(error);
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) {
    return unknown("GetNamedPipeServerProcessId: " + SystemMessage(GetLastError()));
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    return unknown("OpenProcess " + std::to_string(pid) + ": " + SystemMessage(GetLastError()));
  }
  const std::string peer = ProcessUser(process, &error);
  CloseHandle(process);
  if (peer.empty()) return unknown(error);
  if (peer == self) return Status::Ok();
  return PeerUserRefusal(path, {peer, AccountName(peer)}, {self, AccountName(self)});
}

}  // namespace

std::unique_ptr<Connection> NewPipeConnection(HANDLE pipe, std::string path) {
  return std::unique_ptr<Connection>(new PipeConnection(pipe, std::move(path)));
}

std::string PipePath() { return std::string("\\\\.\\pipe\\") + kApplicationFileName; }

Result<std::unique_ptr<Connection>> OpenPipe(const std::string& path) {
  const std::wstring wide_path = Widen(path);
  const auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
  for (;;) {
    // The browser application may act for this client only anonymously.
    HANDLE pipe = CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      if (Status server = CheckServerUser(pipe, path); !server.ok()) {
        CloseHandle(pipe);
        return Status::ForeignListener(server.message());
      }
      return NewPipeConnection(pipe, path);
    }
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return SystemError("open " + path, err);
    if (std::chrono::steady_clock::now() + kBusyRetry > deadline) return Status::TimedOut("i/o timeout");
    std::this_thread::sleep_for(kBusyRetry);
  }
}

}  // namespace pw::platform
