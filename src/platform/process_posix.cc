// Finding and starting the browser application on POSIX systems.
#include <fcntl.h>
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

// One message on the report pipe; small enough to be written atomically.
struct Report {
  enum Kind : int32_t { kStarted, kForkFailed, kExecFailed } kind;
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
                                          : slash == 0                ? "/"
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

// Double fork: the intermediate child starts a new session, forks the
// program and exits at once, so the program is adopted by init (no zombie,
// no tie to our session or terminal). A close-on-exec pipe carries the
// program's pid from the intermediate child and, if exec fails, its errno;
// it reaches its end once exec has succeeded.
Result<int64_t> StartDetachedProcess(const std::string& path) {
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) {
    return ErrnoError(path, errno);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return ErrnoError(path, err);
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ExecDetached(arg0.c_str(), argv, report[1], max_fd);
    if (grandchild < 0) {
      SendReport(report[1], {Report::kForkFailed, errno, 0});
    } else {
      SendReport(report[1], {Report::kStarted, 0, grandchild});
    }
    _exit(0);
  }

  ::close(report[1]);
  int64_t pid = -1;
  int err = 0;
  Report r;
  while (ReceiveReport(report[0], &r)) {
    if (r.kind == Report::kStarted) {
      pid = r.pid;
    } else {
      err = r.err;
    }
  }
  ::close(report[0]);
  int wstatus;
  while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (err != 0) return ErrnoError(path, err);
  if (pid < 0) return Status::Error(path + ": the starting process ended early");
  return pid;
}

// The state letter of /proc/<pid>/stat follows the name in parentheses, which
// may itself hold ") ": the last one ends it. A detached program is nobody's
// child here, so its end shows as a zombie until init reaps it, then as no
// entry at all.
bool ProcessHasEnded(int64_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return errno == ENOENT;
  char buffer[512];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  const std::string text(buffer, n);
  const std::size_t name_end = text.rfind(") ");
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace pw::platform
