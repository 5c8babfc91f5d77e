// The browser application's pipe on POSIX systems: a Unix domain stream socket.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/application.h"
#include "base/thread_annotations.h"
#include "platform/pipe_connection_posix.h"
#include "platform/platform.h"
#include "platform/system_error_posix.h"

namespace pw::platform {
namespace {

constexpr auto kBusyRetry = std::chrono::milliseconds(10);
constexpr auto kBusyBound = std::chrono::seconds(2);

// Waits until the descriptor is ready for `events` or the deadline passes:
// 1 when ready (an error or hang-up counts: the call that follows reports
// it), 0 when the deadline passed, -1 on failure with errno set.
int WaitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

// Errors by which a write learns that the other end has gone.
bool PeerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

// A socket shared by the dispatcher (reading) and writers. Close may run on
// another thread while a Read blocks: shutdown() wakes the reader, and the
// descriptor itself is closed only once no call uses it, so a number reused
// by the system is never read or written by mistake. A transfer with a
// deadline waits in poll() and then moves what is ready without blocking.
class SocketConnection : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { Close(); }

  Transfer ReadSome(char* buffer, std::size_t size, Deadline deadline) override {
    Transfer t;
    if (!Enter()) {
      t.status = Status::Closed("read: use of closed connection");
      return t;
    }
    const bool bounded = deadline != kNoDeadline;
    int err = 0;
    for (;;) {
      if (bounded) {
        const int ready = WaitReady(fd_, POLLIN, deadline);
        if (ready == 0) {
          t.status = Status::TimedOut("read: i/o timeout");
          break;
        }
        if (ready < 0) {
          err = errno;
          break;
        }
      }
      const ssize_t n = ::recv(fd_, buffer, size, bounded ? MSG_DONTWAIT : 0);
      if (n >= 0) {
        t.bytes = static_cast<std::size_t>(n);
        break;
      }
      if (errno == EINTR || (bounded && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      err = errno;
      break;
    }
    Leave();
    if (err != 0) t.status = ErrnoError("read", err);
    return t;
  }

  Transfer WriteAll(std::string_view bytes, Deadline deadline) override {
    Transfer t;
    if (!Enter()) {
      t.status = Status::Closed("write: use of closed connection");
      return t;
    }
    const bool bounded = deadline != kNoDeadline;
    int err = 0;
    while (t.bytes < bytes.size()) {
      if (bounded) {
        const int ready = WaitReady(fd_, POLLOUT, deadline);
        if (ready == 0) {
          t.status = Status::TimedOut("write: i/o timeout");
          break;
        }
        if (ready < 0) {
          err = errno;
          break;
        }
      }
      // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data() + t.bytes, bytes.size() - t.bytes,
                               MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
      if (n >= 0) {
        t.bytes += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR || (bounded && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      err = errno;
      break;
    }
    Leave();
    if (err != 0) {
      t.status = PeerGone(err) ? Status::Closed("write: " + ErrnoText(err)) : ErrnoError("write", err);
    }
    return t;
  }

  bool PeerEnded() override {
    if (!Enter()) return true;
    char byte;
    ssize_t n;
    do {
      n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    Leave();
    if (n == 0) return true;  // the end, with nothing before it
    return n < 0 && err != EAGAIN && err != EWOULDBLOCK;
  }

  void Close() override {
    MutexLock lock(&mu_);
    if (closing_) return;
    closing_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (users_ == 0) ReleaseLocked();
  }

 private:
  bool Enter() {
    MutexLock lock(&mu_);
    if (closing_) return false;
    ++users_;
    return true;
  }
  void Leave() {
    MutexLock lock(&mu_);
    if (--users_ == 0 && closing_) ReleaseLocked();
  }
  void ReleaseLocked() REQUIRES(mu_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Mutex mu_;
  // Not guarded: read without the lock by the calls between Enter and Leave,
  // and changed (under the lock) only once no such call is left.
  int fd_;
  int users_ GUARDED_BY(mu_) = 0;
  bool closing_ GUARDED_BY(mu_) = false;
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
    return ErrnoError("listener at " + path + " runs as a user that cannot be told", errno);
  }
  const uid_t self = ::geteuid();
  if (cred.uid == self) return Status::Ok();
  return PeerUserRefusal(path, UserOf(cred.uid), UserOf(self));
}

}  // namespace

std::unique_ptr<Connection> NewSocketConnection(int fd) { return std::make_unique<SocketConnection>(fd); }

std::string PipePathFrom(std::string_view runtime_dir, const std::string& user_runtime_dir, uid_t uid) {
  const std::string name = std::string(kApplicationFileName) + ".sock";
  if (!runtime_dir.empty()) {
    std::string dir(runtime_dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    return dir + "/" + name;
  }
  // The desktop session's runtime folder, where an application started in
  // that session listens: a client that passes the server a reduced
  // environment (without XDG_RUNTIME_DIR) still finds it. Only a folder of
  // this user's own counts.
  struct stat st {};
  if (::stat(user_runtime_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
    return user_runtime_dir + "/" + name;
  }
  return std::string("/tmp/") + kApplicationFileName + "-" + std::to_string(uid) + ".sock";
}

std::string PipePath() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const uid_t uid = ::getuid();
  return PipePathFrom(runtime_dir != nullptr ? runtime_dir : "", "/run/user/" + std::to_string(uid), uid);
}

Result<std::unique_ptr<Connection>> OpenPipe(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return ErrnoError("open " + path, ENAMETOOLONG);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  const auto deadline = std::chrono::steady_clock::now() + kBusyBound;
  for (;;) {
    // Non-blocking for the connect only: a full backlog then answers EAGAIN
    // at once instead of blocking without bound.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ErrnoError("open " + path, errno);
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      if (Status peer = CheckListenerUser(fd, path); !peer.ok()) {
        ::close(fd);
        return Status::ForeignListener(peer.message());
      }
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int err = errno;
        ::close(fd);
        return ErrnoError("open " + path, err);
      }
      return NewSocketConnection(fd);
    }
    const int err = errno;
    ::close(fd);
    if (err != EAGAIN) return ErrnoError("open " + path, err);
    if (std::chrono::steady_clock::now() + kBusyRetry > deadline) return Status::TimedOut("i/o timeout");
    std::this_thread::sleep_for(kBusyRetry);
  }
}

}  // namespace pw::platform
