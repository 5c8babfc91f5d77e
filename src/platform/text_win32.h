// Conversions at the Windows system boundary: the program keeps UTF-8, the
// wide-character API takes UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace pw::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for an error code (GetLastError's), without the trailing
// line break.
std::string SystemMessage(DWORD code);
// "<what>: <system text>", of the kind callers test for where one fits:
// NotFound, PermissionDenied or TimedOut, else a plain error.
Status SystemError(const std::string& what, DWORD code);

}  // namespace pw::platform
