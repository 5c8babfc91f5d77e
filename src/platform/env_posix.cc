// Start-up, standard streams, environment, paths and files on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/system_error_posix.h"

namespace pw::platform {
namespace {

Status PathError(const char* op, const std::string& path, int err) {
  return ErrnoError(std::string(op) + " " + path, err);
}

// Writes everything, continuing after short writes and interrupted calls.
Status WriteAll(int fd, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(std::string("write ") + name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }

  // One write call, so that concurrent appenders (several processes sharing a
  // log file) never split a line; a short write is finished rather than lost.
  Status Write(std::string_view bytes) override { return WriteAll(fd_, bytes, path_.c_str()); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

// ---- Process start-up and standard streams --------------------------------

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareStdio() {
  // A client that closes its end must make our writes fail with EPIPE rather
  // than kill the process, so the server can end with status 0.
  ::signal(SIGPIPE, SIG_IGN);
}

std::ptrdiff_t ReadStdin(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

Status WriteStdout(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes, "/dev/stdout"); }

// Standard error is the last place to report anything, so its failure is dropped.
void WriteStderr(std::string_view bytes) { (void)WriteAll(STDERR_FILENO, bytes, "/dev/stderr"); }

namespace {

// Puts the null device in the stream's place instead of closing it: the
// reading thread may still be blocked on standard input, and a closed number
// would be handed to the next file or socket opened, which that thread would
// then read. The original stream is released just the same.
void ReplaceWithNullDevice(int fd) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || null_fd == fd) return;  // left open, or already in place
  ::dup2(null_fd, fd);
  ::close(null_fd);
}

}  // namespace

void CloseStdin() { ReplaceWithNullDevice(STDIN_FILENO); }

void CloseStdout() { ReplaceWithNullDevice(STDOUT_FILENO); }

// ---- Environment, paths and files -----------------------------------------

std::string GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

std::string DesktopConfigHome() {
  std::string xdg = GetEnv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = GetEnv("HOME");
  if (home.empty()) return home;
  return JoinPath({home, ".config"});
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over by ".."
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  if (joined.empty()) return joined;
  return CleanPath(joined);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status MakeDirs(const std::string& path, int mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    Status s = MakeDirs(parent, mode);
    if (!s.ok()) return s;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may have created it in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return PathError("mkdir", path, err);
  }
  return Status::Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string content;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", path, errno);
  std::vector<DirEntry> entries;
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        return PathError("readdirent", path, err);
      }
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = d->d_name;
    entry.is_dir = d->d_type == DT_DIR;
    // The entry itself is described, not what a symbolic link points to.
    struct stat st;
    if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.info_ok = true;
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return PathError("open", path, errno);
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd, path));
}

std::string LocalTimestamp() {
  const time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char text[32];
  const size_t n = ::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace pw::platform
