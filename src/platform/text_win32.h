// Conversions at the Windows system boundary: the program keeps UTF-8, the
// wide-character API takes UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pw::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The system's text for an error code, without the trailing line break.
std::string SystemMessage(DWORD code);

}  // namespace pw::platform
