// The browser application's pipe on POSIX systems: a Unix domain stream socket.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace pw::platform {
namespace {

constexpr auto kBusyRetry = std::chrono::milliseconds(10);
constexpr auto kBusyBound = std::chrono::seconds(2);

std::string ErrnoText(int err) { return std::strerror(err); }

// A socket shared by the dispatcher (reading) and writers. Close may run on
// another thread while a Read blocks: shutdown() wakes the reader, and the
// descriptor itself is closed only once no call uses it, so a number reused
// by the system is never read or written by mistake.
class SocketConnection : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { Close(); }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (!Enter()) return Status::Error("read: use of closed connection");
    ssize_t n;
    do {
      n = ::recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    Leave();
    if (n < 0) return Status::Error("read: " + ErrnoText(err));
    return static_cast<std::size_t>(n);
  }

  Status Write(std::string_view bytes) override {
    if (!Enter()) return Status::Error("write: use of closed connection");
    Status status;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = Status::Error("write: " + ErrnoText(errno));
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    Leave();
    return status;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return;
    closing_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (users_ == 0) ReleaseLocked();
  }

 private:
  bool Enter() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return false;
    ++users_;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--users_ == 0 && closing_) ReleaseLocked();
  }
  void ReleaseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mu_;
  int fd_;
  int users_ = 0;
  bool closing_ = false;
};

UserIdentity UserOf(uid_t uid) {
  UserIdentity user{"uid " + std::to_string(uid), ""};
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    user.name = found->pw_name;
  }
  return user;
}

// The user the listener runs as (its effective uid when it began listening),
// compared with this process's own. Nothing has been written on `fd` yet.
Status CheckListenerUser(int fd, const std::string& path) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return Status::Error("listener at " + path + " runs as a user that cannot be told: " + ErrnoText(errno));
  }
  const uid_t self = ::geteuid();
  if (cred.uid == self) return Status::Ok();
  return PeerUserRefusal(path, UserOf(cred.uid), UserOf(self));
}

}  // namespace

std::string PipePath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    std::string dir = runtime_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    return dir + "/quillet-browser.sock";
  }
  return "/tmp/quillet-browser-" + std::to_string(::getuid()) + ".sock";
}

Result<std::unique_ptr<Connection>> OpenPipe(const std::string& path, bool* foreign) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return Status::Error("open " + path + ": " + ErrnoText(ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  const auto deadline = std::chrono::steady_clock::now() + kBusyBound;
  for (;;) {
    // Non-blocking for the connect only: a full backlog then answers EAGAIN
    // at once instead of blocking without bound.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Status::Error("open " + path + ": " + ErrnoText(errno));
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      if (Status peer = CheckListenerUser(fd, path); !peer.ok()) {
        ::close(fd);
        if (foreign != nullptr) *foreign = true;
        return peer;
      }
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        ::close(fd);
        return Status::Error("open " + path + ": " + ErrnoText(err));
      }
      return std::unique_ptr<Connection>(std::make_unique<SocketConnection>(fd));
    }
    const int err = errno;
    ::close(fd);
    if (err != EAGAIN) return Status::Error("open " + path + ": " + ErrnoText(err));
    if (std::chrono::steady_clock::now() + kBusyRetry > deadline) {
      return Status::Error("i/o timeout");
    }
    std::this_thread::sleep_for(kBusyRetry);
  }
}

}  // namespace pw::platform
