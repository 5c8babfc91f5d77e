// A Unix domain socket listener for the fake browser application.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "support/listener.h"

namespace pw::testing {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Like the client's connection: Close wakes a blocked Read with shutdown()
// and the descriptor is closed only when no call uses it any more.
class AcceptedConnection : public platform::Connection {
 public:
  explicit AcceptedConnection(int fd) : fd_(fd) {}
  ~AcceptedConnection() override { Close(); }

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (!Enter()) return Status::Error("read: closed");
    ssize_t n;
    do {
      n = ::recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    const std::string error = n < 0 ? ErrnoText() : "";
    Leave();
    if (n < 0) return Status::Error("read: " + error);
    return static_cast<std::size_t>(n);
  }

  Status Write(std::string_view bytes) override {
    if (!Enter()) return Status::Error("write: closed");
    Status status;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = Status::Error("write: " + ErrnoText());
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
    if (users_ == 0) ::close(fd_);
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
    if (--users_ == 0 && closing_) ::close(fd_);
  }

  std::mutex mu_;
  int fd_;
  int users_ = 0;
  bool closing_ = false;
};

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
      if (fd >= 0) return std::unique_ptr<platform::Connection>(new AcceptedConnection(fd));
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return Status::Error("accept: " + ErrnoText());
    }
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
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
  if (path.size() >= sizeof(addr.sun_path)) return Status::Error("listen " + path + ": path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error("socket: " + ErrnoText());
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0 ||
      ::listen(fd, backlog) < 0) {
    const std::string error = ErrnoText();
    ::close(fd);
    return Status::Error("listen " + path + ": " + error);
  }
  return std::unique_ptr<Listener>(new SocketListener(fd, path));
}

}  // namespace pw::testing
