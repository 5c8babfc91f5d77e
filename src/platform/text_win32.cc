// Conversion between UTF-8 and the UTF-16 of the Windows API, and system error texts.
#include "platform/text_win32.h"

namespace pw::platform {

std::wstring Widen(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text returns before it.
  if (utf8.empty()) return {};
  // This call only measures. The length is explicit, so the count includes no terminator: the two
  // bytes of "é" give a size of 1.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // For CP_UTF8 the last two arguments, default character and its flag, must be null or the call
  // fails.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast. No arguments
  // are passed, so inserts such as %1 must stay unexpanded.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Windows error " + std::to_string(code);
  }
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  // text only points into buffer, so it is copied out before LocalFree.
  std::string message = Narrow(text);
  LocalFree(buffer);
  return message;
}

Status SystemError(const std::string& what, DWORD code) {
  std::string text = what + ": " + SystemMessage(code);
  // The kind comes from the code, not the text, which varies with the system's language.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Status::NotFound(std::move(text));
    case ERROR_ACCESS_DENIED: return Status::PermissionDenied(std::move(text));
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT: return Status::TimedOut(std::move(text));
    default: return Status::Error(std::move(text));
  }
}

}  // namespace pw::platform
