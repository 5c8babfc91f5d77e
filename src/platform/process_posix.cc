// Finding and starting the browser application on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/application.h"
#include "platform/platform.h"
#include "platform/system_error_posix.h"

namespace pw::platform {
namespace {

// One message on a report pipe; small enough to be written atomically.
struct Report {
  // kEnded carries the program's wait status in `err`.
  enum Kind : int32_t { kStarted, kForkFailed, kExecFailed, kEnded } kind;
  int32_t err;
  int64_t pid;
};

// Only async-signal-safe calls: it runs between fork and exec.
void SendReport(int fd, Report report) {
  while (::write(fd, &report, sizeof(report)) < 0 && errno == EINTR) {
  }
}

bool ReceiveReport(int fd, Report* report) {
  ssize_t n;
  do {
    n = ::read(fd, report, sizeof(*report));
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof(*report));
}

// The grandchild: becomes the started program or reports why it could not.
[[noreturn]] void ExecDetached(const char* path, char* const argv[], int report_fd, int max_fd) {
  // With a standard stream closed, the report pipe may sit on 0, 1 or 2,
  // which are about to become the null device.
  if (report_fd < 3) report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
  // The server ignores SIGPIPE and may block signals; the program gets the
  // defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);

  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    SendReport(report_fd, {Report::kExecFailed, errno, 0});
    _exit(127);
  }
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  // Nothing else is inherited; the report pipe closes itself on exec.
  const auto report = static_cast<unsigned>(report_fd);
  const bool closed = (report_fd == 3 || ::close_range(3, report - 1, 0) == 0) &&
                      ::close_range(report + 1, UINT_MAX, 0) == 0;
  if (!closed) {  // a kernel without close_range
    for (int fd = 3; fd < max_fd; ++fd) {
      if (fd != report_fd) ::close(fd);
    }
  }

  ::execv(path, argv);
  SendReport(report_fd, {Report::kExecFailed, errno, 0});
  _exit(127);
}

// How often the watcher looks whether the program has ended.
constexpr int kWatchIntervalMs = 20;

// The child in between: starts a session of its own, forks the program,
// tells the starter whether its exec succeeded, then watches it (it is the
// program's parent) until it ends or the starter lets go by closing its end
// of `release`. Either way it exits then, and the program, if still
// running, is adopted by init: no zombie stays, and nothing ties it to the
// server. Only async-signal-safe calls: the server has threads.
[[noreturn]] void WatchDetached(const char* path, char* const argv[], int report_fd, int exec_pipe[2], int release_fd,
                                int max_fd) {
  ::setsid();
  signal(SIGCHLD, SIG_DFL);  // the program's end must stay waitable
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(exec_pipe[0]);
    ExecDetached(path, argv, exec_pipe[1], max_fd);
  }
  ::close(exec_pipe[1]);
  if (program < 0) {
    SendReport(report_fd, {Report::kForkFailed, errno, 0});
    _exit(0);
  }
  // The exec pipe reaches its end unread once exec has succeeded.
  Report failed;
  if (ReceiveReport(exec_pipe[0], &failed)) {
    SendReport(report_fd, failed);
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  SendReport(report_fd, {Report::kStarted, 0, program});
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(program, &status, WNOHANG);
    if (waited == program) {
      SendReport(report_fd, {Report::kEnded, status, program});
      break;
    }
    if (waited < 0 && errno != EINTR) break;
    struct pollfd released = {release_fd, POLLIN, 0};
    if (::poll(&released, 1, kWatchIntervalMs) > 0) break;
  }
  _exit(0);
}

// The reading end of the watcher's reports, and the end of `release` whose
// closing lets it go.
class WatchedProcess final : public StartedProcess {
 public:
  WatchedProcess(std::string path, pid_t pid, pid_t watcher, int reports, int release)
      : path_(std::move(path)), pid_(pid), watcher_(watcher), reports_(reports), release_(release) {
    ::fcntl(reports_, F_SETFL, ::fcntl(reports_, F_GETFL) | O_NONBLOCK);
  }
  ~WatchedProcess() override {
    ::close(release_);
    ::close(reports_);
    while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  int64_t pid() const override { return pid_; }
  const std::string& path() const override { return path_; }
  End Ended() override {
    Report r;
    if (!end_.ended && ReceiveReport(reports_, &r) && r.kind == Report::kEnded) {
      end_.ended = true;
      if (WIFEXITED(r.err)) end_.exit_status = WEXITSTATUS(r.err);
    }
    return end_;
  }

 private:
  const std::string path_;
  const pid_t pid_;
  const pid_t watcher_;
  const int reports_;
  const int release_;
  End end_;
};

// Why exec could not start an existing file that begins with "#!": the
// interpreter it names is missing (the kernel says ENOENT for either).
std::string ExecFailure(const std::string& path, int err) {
  const std::string interpreter = err == ENOENT ? ScriptInterpreter(path) : "";
  if (interpreter.empty()) return path + ": " + ErrnoText(err);
  return path + ": the runtime it needs was not found: its first line runs \"" + interpreter + "\", and " +
         interpreter.substr(0, interpreter.find(' ')) + " does not exist";
}

// Following more links than this counts as a loop, as the kernel does.
constexpr int kMaxLinks = 40;

// Why someone other than this user or root could change a file or folder
// with this status; empty when nobody could.
std::string OthersMayChange(const struct stat& st, uid_t self) {
  if (st.st_uid != self && st.st_uid != 0) {
    return "owned by uid " + std::to_string(st.st_uid) + ", not by this user or root";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("writable by group or others (mode ") + mode + ")";
  }
  return "";
}

Result<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return ErrnoError(path, errno);
  std::string resolved = real;
  std::free(real);
  return resolved;
}

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return ErrnoError(path, errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Walks the path the way exec will, link by link. Each hop's folder is taken
// as the system resolves it (realpath), so that a ".." in a link's target is
// never resolved differently here than there.
std::string Refusal(const std::string& path, uid_t self) {
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const std::size_t slash = current.rfind('/');
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    Result<std::string> folder = RealPath(slash == std::string::npos ? "."
                                          : slash == 0               ? "/"
                                                                     : current.substr(0, slash));
    if (!folder.ok()) return "its folder cannot be resolved: " + folder.message();
    struct stat st;
    if (::stat(folder.value().c_str(), &st) != 0) {
      return "cannot read its folder " + folder.value() + ": " + ErrnoText(errno);
    }
    if (std::string why = OthersMayChange(st, self); !why.empty()) {
      return "folder " + folder.value() + " is " + why;
    }
    const std::string entry = (folder.value() == "/" ? "" : folder.value()) + "/" + name;
    if (::lstat(entry.c_str(), &st) != 0) return "cannot read " + entry + ": " + ErrnoText(errno);
    const std::string subject = links == 0 ? "it" : "its link target " + entry;
    if (S_ISLNK(st.st_mode)) {
      Result<std::string> target = ReadLink(entry);
      if (!target.ok()) return "cannot read the link " + target.message();
      current = !target.value().empty() && target.value()[0] == '/' ? target.value()
                                                                    : folder.value() + "/" + target.value();
      continue;
    }
    if (!S_ISREG(st.st_mode)) return subject + " is not a regular file";
    if (std::string why = OthersMayChange(st, self); !why.empty()) return subject + " is " + why;
    return "";
  }
  return "too many levels of symbolic links";
}

}  // namespace

ProgramCheck CheckProgram(const std::string& path) {
  ProgramCheck check;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return check;  // not there: nothing to refuse
    check.exists = true;
    check.refusal = "cannot read its status: " + ErrnoText(errno);
    return check;
  }
  check.exists = true;
  check.refusal = Refusal(path, ::geteuid());
  return check;
}

std::string BrowserExecutableName() { return kApplicationFileName; }

// The last place is the stand-in browser application that an installed
// pagewright carries (<prefix>/bin/pagewright beside
// <prefix>/lib/pagewright/quillet-browser, for any prefix); it comes after the
// system-wide places, so that an installed browser application wins.
std::vector<std::string> ExtraBrowserCandidates() {
  const std::string exe = kApplicationFileName;
  std::vector<std::string> candidates = {JoinPath({"/opt", kApplicationFolder, exe}), JoinPath({"/opt", exe, exe}),
                                         JoinPath({"/usr/lib", exe, exe}), JoinPath({"/usr/bin", exe})};
  if (Result<std::string> own = OwnExecutablePath(); own.ok()) {
    candidates.push_back(JoinPath({DirName(own.value()), "..", "lib", "pagewright", exe}));
  }
  return candidates;
}

Result<std::string> OwnExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return ErrnoError("readlink /proc/self/exe", errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Double fork: the intermediate child (WatchDetached) starts a new session,
// forks the program and watches it while the value returned lives. Close-on-
// exec pipes carry the program's pid or, if exec fails, its errno, and later
// how the program ended.
Result<std::unique_ptr<StartedProcess>> StartDetachedProcess(const std::string& path) {
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  int report[2], exec_pipe[2], release[2];
  if (::pipe2(report, O_CLOEXEC) < 0) return ErrnoError(path, errno);
  if (::pipe2(exec_pipe, O_CLOEXEC) < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return ErrnoError(path, err);
  }
  if (::pipe2(release, O_CLOEXEC) < 0) {
    const int err = errno;
    for (int fd : {report[0], report[1], exec_pipe[0], exec_pipe[1]}) ::close(fd);
    return ErrnoError(path, err);
  }
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(report[0]);
    ::close(release[1]);
    WatchDetached(arg0.c_str(), argv, report[1], exec_pipe, release[0], max_fd);
  }
  const int fork_error = errno;
  for (int fd : {report[1], exec_pipe[0], exec_pipe[1], release[0]}) ::close(fd);
  if (watcher < 0) {
    ::close(report[0]);
    ::close(release[1]);
    return ErrnoError(path, fork_error);
  }

  Report r;
  const bool told = ReceiveReport(report[0], &r);
  if (told && r.kind == Report::kStarted) {
    return std::unique_ptr<StartedProcess>(
        std::make_unique<WatchedProcess>(path, static_cast<pid_t>(r.pid), watcher, report[0], release[1]));
  }
  ::close(report[0]);
  ::close(release[1]);
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!told) return Status::Error(path + ": the starting process ended early");
  return Status::Error(ExecFailure(path, r.err));
}

bool ExitStatusMeansRuntimeMissing(int status) { return status == 127; }

std::string ScriptInterpreter(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char head[256];
  ssize_t n;
  do {
    n = ::read(fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 2 || head[0] != '#' || head[1] != '!') return "";
  std::string line(head + 2, static_cast<std::size_t>(n) - 2);
  line = line.substr(0, line.find('\n'));
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

}  // namespace pw::platform
