// Scoped environment variables on POSIX systems.
#include <cstdlib>

#include "support/temp_dir.h"

namespace pw::testing {

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  // Tells a variable that was set but empty from one that was not set, which old_value_ alone
  // could not.
  had_value_ = old != nullptr;
  // Copied now, because changing the variable may invalidate the pointer.
  if (old) old_value_ = old;
  if (value.empty()) {
    ::unsetenv(name_.c_str());
  } else {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    ::setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace pw::testing
