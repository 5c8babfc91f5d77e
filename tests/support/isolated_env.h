// Environment set-ups that keep a test away from the machine it runs on: the
// variables the browser application's data folders are found by, and the
// pipe, data folder and install places pointed into a test's own folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pw::testing {

// Every variable the data folders are found by starts unset; a test sets those
// it needs. All are restored in reverse order at the end, so one set twice
// gets its first value back.
class DataDirEnv {
 public:
  DataDirEnv();
  ~DataDirEnv();
  DataDirEnv(const DataDirEnv&) = delete;
  DataDirEnv& operator=(const DataDirEnv&) = delete;

  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The pipe (XDG_RUNTIME_DIR = root), the data folder and settings (APPDATA =
// root/appdata) and the launcher's install places (LOCALAPPDATA = root/local,
// ProgramFiles = root/pf, ProgramFiles(x86) = root/pf86) all point into
// `root`. With kUnset the two ProgramFiles variables are unset instead, so
// that no browser application is found there.
class ApplicationEnv {
 public:
  enum class ProgramFiles { kUnset, kBelowRoot };
  ApplicationEnv(const std::string& root, ProgramFiles program_files);

 private:
  ScopedEnv runtime_;
  ScopedEnv appdata_;
  ScopedEnv local_;
  ScopedEnv pf_;
  ScopedEnv pf86_;
};

}  // namespace pw::testing
