// Starting the browser application on Windows.
#include <windows.h>

#include "base/application.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace pw::platform {
namespace {

// Quotes one argument so that the started program's command-line parser gives
// it back unchanged: backslashes are literal except before a quote.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Status StartError(const std::string& path, DWORD err) { return SystemError(path, err); }

// The process's handle, held while it is watched.
class WatchedProcess final : public StartedProcess {
 public:
  WatchedProcess(std::string path, HANDLE process, DWORD pid) : path_(std::move(path)), process_(process), pid_(pid) {}
  ~WatchedProcess() override { CloseHandle(process_); }

  int64_t pid() const override { return static_cast<int64_t>(pid_); }
  const std::string& path() const override { return path_; }
  End Ended() override {
    End end;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return end;
    end.ended = true;
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code)) end.exit_status = static_cast<int>(code);
    return end;
  }

 private:
  const std::string path_;
  const HANDLE process_;
  const DWORD pid_;
};

}  // namespace

std::string BrowserExecutableName() { return std::string(kApplicationFileName) + ".exe"; }

std::vector<std::string> ExtraBrowserCandidates() { return {}; }

// Folders here carry access lists rather than owner and mode bits; the
// candidate needs only to exist.
ProgramCheck CheckProgram(const std::string& path) { return {PathExists(path), ""}; }

Result<std::unique_ptr<StartedProcess>> StartDetachedProcess(const std::string& path) {
  const std::wstring application = Widen(path);
  std::wstring command_line = QuoteArgument(application);

  // The null device serves all three standard handles; it is the only handle
  // the new process inherits.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return StartError(path, GetLastError());

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_buffer(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return StartError(path, GetLastError());
  HANDLE inherited[1] = {null_device.get()};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    return StartError(path, err);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = null_device.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = attributes;

  // No console of ours and a process group of its own, so that closing the
  // server's console or interrupting it leaves the browser application running.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  // Leaving the client's job keeps a job that ends with the server from ending
  // the browser application too; a job that forbids leaving it is kept.
  BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup.StartupInfo, &info);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                             &startup.StartupInfo, &info);
  }
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return StartError(path, err);
  CloseHandle(info.hThread);
  return std::unique_ptr<StartedProcess>(std::make_unique<WatchedProcess>(path, info.hProcess, info.dwProcessId));
}

bool ExitStatusMeansRuntimeMissing(int status) {
  return static_cast<DWORD>(status) == static_cast<DWORD>(STATUS_DLL_NOT_FOUND);
}

std::string ScriptInterpreter(const std::string&) { return ""; }

}  // namespace pw::platform
