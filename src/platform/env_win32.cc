// Start-up, standard streams, environment, paths and files on Windows. Texts
// are UTF-8 inside the program and UTF-16 at every system call.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "platform/text_win32.h"

namespace pw::platform {
namespace {

Status PathError(const char* op, const std::string& path, DWORD err) {
  return SystemError(std::string(op) + " " + path, err);
}

// WriteFile takes at most 4 GiB at a time; a short write is finished rather than lost.
Status WriteAll(HANDLE handle, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return SystemError(std::string("write ") + name, GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return Status::Ok();
}

class WindowsAppendFile : public AppendFile {
 public:
  WindowsAppendFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsAppendFile() override { CloseHandle(handle_); }

  // The handle has append access only, so every write lands at the current end
  // of the file even when several processes share it.
  Status Write(std::string_view bytes) override { return WriteAll(handle_, bytes, path_.c_str()); }

 private:
  HANDLE handle_;
  std::string path_;
};

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits off the first element of a path: the text before the first
// separator; false when there is no separator.
bool CutElement(std::string_view& rest, std::string_view* element) {
  std::size_t i = 0;
  while (i < rest.size() && !IsSlash(rest[i])) ++i;
  *element = rest.substr(0, i);
  if (i == rest.size()) {
    rest = {};
    return false;
  }
  rest.remove_prefix(i + 1);
  return true;
}

// Length of the leading volume name: "C:", "\\host\share", or a device path
// such as "\\.\pipe", "\\?\C:" or "\\?\UNC\host\share"; 0 when there is none.
std::size_t VolumeNameLength(const std::string& path) {
  if (path.size() < 2) return 0;
  if (path[1] == ':' && IsDriveLetter(path[0])) return 2;
  if (!IsSlash(path[0]) || !IsSlash(path[1])) return 0;
  std::string_view rest(path);
  rest.remove_prefix(2);
  std::string_view first, second;
  CutElement(rest, &first);
  if (!CutElement(rest, &second)) return path.size();
  if (first == "." || first == "?") {
    const bool unc = second.size() == 3 && (second[0] | 0x20) == 'u' && (second[1] | 0x20) == 'n' &&
                     (second[2] | 0x20) == 'c';
    if (unc) {
      std::string_view host, share;
      CutElement(rest, &host);
      if (!CutElement(rest, &share)) return path.size();
    }
  }
  return path.size() - rest.size() - 1;
}

std::string ToBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

HANDLE StdHandle(DWORD which) { return GetStdHandle(which); }

// Seconds since the Unix epoch from a file time (100 ns ticks since 1601).
int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr int64_t kEpochDifference = 11644473600LL;
  return static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference;
}

}  // namespace

// ---- Process start-up and standard streams --------------------------------

// The program enters through wmain, which hands main the arguments already in
// UTF-8 (see entry_win32.cc).
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareStdio() {
  // The streams are read and written through their handles, never translated;
  // binary mode also keeps any C runtime output from turning LF into CR LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::ptrdiff_t ReadStdin(char* buffer, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD read = 0;
  if (!::ReadFile(StdHandle(STD_INPUT_HANDLE), buffer, chunk, &read, nullptr)) {
    // The writer closing its end of the pipe is the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(read);
}

Status WriteStdout(std::string_view bytes) { return WriteAll(StdHandle(STD_OUTPUT_HANDLE), bytes, "/dev/stdout"); }

// Standard error is the last place to report anything, so its failure is dropped.
void WriteStderr(std::string_view bytes) { (void)WriteAll(StdHandle(STD_ERROR_HANDLE), bytes, "/dev/stderr"); }

void CloseStdin() {
  HANDLE handle = StdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  CloseHandle(handle);
}

void CloseStdout() {
  HANDLE handle = StdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  CloseHandle(handle);
}

// ---- Environment, paths and files -----------------------------------------

std::string GetEnv(const std::string& name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

// The POSIX desktop folders do not exist here.
std::string DesktopConfigHome() { return {}; }

std::string CleanPath(const std::string& original) {
  const std::size_t volume_length = VolumeNameLength(original);
  const std::string volume = ToBackslashes(original.substr(0, volume_length));
  const std::string path = original.substr(volume_length);
  if (path.empty()) {
    // A bare UNC volume stays as it is; "C:" means the drive's current folder.
    if (volume_length > 1 && IsSlash(original[0]) && IsSlash(original[1])) return volume;
    return volume + ".";
  }
  const bool rooted = IsSlash(path[0]);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over by ".."
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSlash(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSlash(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSlash(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      for (; r < n && !IsSlash(path[r]); ++r) out.push_back(path[r]);
    }
  }
  // Not out = ".": GCC 12 warns falsely of that assignment (GCC bug 105329).
  if (out.empty()) out.push_back('.');
  // A relative first element holding a colon ("a:b") must not turn into a
  // drive letter, nor may a relative path start a UNC or device prefix.
  if (volume_length == 0 && !rooted) {
    const std::size_t first_end = std::min(out.find('\\'), out.size());
    if (out.find(':') < first_end) out.insert(0, ".\\");
  }
  return volume + out;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) {
      const char last = joined.back();
      if (IsSlash(last)) {
        // Leading separators of a later part never make a UNC path out of parts that are not one.
        while (!part.empty() && IsSlash(part.front())) part.remove_prefix(1);
      } else if (last != ':') {
        // After a bare drive ("C:") the next part stays relative to that drive's folder.
        joined.push_back('\\');
      }
    }
    joined.append(part);
  }
  if (joined.empty()) return joined;
  return CleanPath(joined);
}

std::string DirName(const std::string& path) {
  const std::size_t volume_length = VolumeNameLength(path);
  std::size_t i = path.size();
  while (i > volume_length && !IsSlash(path[i - 1])) --i;
  std::string dir = CleanPath(path.substr(volume_length, i - volume_length));
  if (dir == "." && volume_length > 2) return ToBackslashes(path.substr(0, volume_length));
  return ToBackslashes(path.substr(0, volume_length)) + dir;
}

Result<std::string> OwnExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return SystemError("GetModuleFileName", GetLastError());
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the name was cut at the buffer's end
  }
}

bool IsAbsolutePath(const std::string& path) {
  const std::size_t volume_length = VolumeNameLength(path);
  if (volume_length == 0) return false;  // a rooted \folder still depends on the current drive
  if (IsSlash(path[0])) return true;     // UNC and device paths
  return path.size() > volume_length && IsSlash(path[volume_length]);  // "C:\..." but not "C:folder"
}

bool PathExists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Status MakeDirs(const std::string& path, int /*mode: folders have no permission bits here*/) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Status::Ok();
    return PathError("mkdir", path, ERROR_DIRECTORY);
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != ".") {
    Status s = MakeDirs(parent, 0);
    if (!s.ok()) return s;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // Another process may have created it in the meantime.
    const DWORD now = GetFileAttributesW(wide.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return Status::Ok();
    return PathError("mkdir", path, err);
  }
  return Status::Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  std::string content;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) content.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  CloseHandle(file);
  return content;
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  const std::wstring pattern = Widen(JoinPath({path, "*"}));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  std::vector<DirEntry> entries;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.name = Narrow(name);
    entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.info_ok = true;  // the listing itself carries each entry's information
    entry.mtime_seconds = UnixSeconds(data.ftLastWriteTime);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return PathError("readdirent", path, err);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path, int /*mode*/) {
  HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  return std::unique_ptr<AppendFile>(new WindowsAppendFile(file, path));
}

std::string LocalTimestamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return std::string(text, 19);
}

}  // namespace pw::platform
