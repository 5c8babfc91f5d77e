// Scoped environment variables on Windows: the process environment that the
// wide-character API reads and that started programs inherit.
#include <windows.h>

#include "platform/platform.h"
#include "platform/text_win32.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

void SetOrUnset(const std::string& name, const std::string* value) {
  const std::wstring wide_value = value ? platform::Widen(*value) : std::wstring();
  SetEnvironmentVariableW(platform::Widen(name).c_str(), value ? wide_value.c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const std::wstring wide_name = platform::Widen(name_);
  SetLastError(ERROR_SUCCESS);
  had_value_ = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (had_value_) old_value_ = platform::GetEnv(name_);
  SetOrUnset(name_, value.empty() ? nullptr : &value);
}

ScopedEnv::~ScopedEnv() { SetOrUnset(name_, had_value_ ? &old_value_ : nullptr); }

}  // namespace pw::testing
