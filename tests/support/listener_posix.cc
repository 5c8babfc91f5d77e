// A Unix domain socket listener for the fake browser application.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/pipe_connection_posix.h"
#include "support/listener.h"

namespace pw::testing {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

class SocketListener : public Listener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketListener() override {
    Close();
    ::close(fd_);
  }

  Result<std::unique_ptr<platform::Connection>> Accept() override {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return platform::NewSocketConnection(fd);
      // A signal, or a client that gave up while queued, doesn't end the wait; after Close,
      // accept4 fails with a different error and the loop returns it.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return Status::Error("accept: " + ErrnoText());
    }
  }

  // Shuts the socket down but leaves the descriptor open until the destructor, so a thread still
  // in Accept can't land on a reused descriptor number.
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    // The destructor calls Close again; without this return it would unlink the path twice and
    // could remove the socket of a listener bound there since.
    if (closed_) return;
    closed_ = true;
    ::unlink(path_.c_str());
    ::shutdown(fd_, SHUT_RDWR);  // wakes a blocked accept on Linux
  }

 private:
  std::mutex mu_;
  int fd_;
  std::string path_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<Listener>> Listen(const std::string& path, int backlog) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Keeps room for a terminating null in the zeroed address: with the 108-byte sun_path of Linux,
  // 107 bytes fit and 108 are refused.
  if (path.size() >= sizeof(addr.sun_path)) return Status::Error("listen " + path + ": path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error("socket: " + ErrnoText());
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0 || ::listen(fd, backlog) < 0) {
    // Taken before ::close, which may overwrite errno.
    const std::string error = ErrnoText();
    ::close(fd);
    return Status::Error("listen " + path + ": " + error);
  }
  return std::unique_ptr<Listener>(new SocketListener(fd, path));
}

}  // namespace pw::testing
