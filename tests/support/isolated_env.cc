/*
 * Changes the process's environment for a test through ScopedEnv objects, which set a variable
 * when built and put its former state back when destroyed.
 */
#include "support/isolated_env.h"

namespace pw::testing {

// ScopedEnv takes an empty value as a request to unset the variable, so none is left defined but
// blank.
DataDirEnv::DataDirEnv() {
  for (const char* name : {"USER_DATA_DIR", "APPDATA", "USERPROFILE", "LOCALAPPDATA", "XDG_CONFIG_HOME", "HOME"}) {
    Set(name, "");
  }
}

DataDirEnv::~DataDirEnv() {
  while (!env_.empty()) env_.pop_back();  // a vector need not destroy its elements last first
}

void DataDirEnv::Set(const std::string& name, const std::string& value) {
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

ApplicationEnv::ApplicationEnv(const std::string& root, ProgramFiles program_files)
    : runtime_("XDG_RUNTIME_DIR", root),
      appdata_("APPDATA", root + "/appdata"),
      local_("LOCALAPPDATA", root + "/local"),
      pf_("ProgramFiles", program_files == ProgramFiles::kBelowRoot ? root + "/pf" : ""),
      pf86_("ProgramFiles(x86)", program_files == ProgramFiles::kBelowRoot ? root + "/pf86" : "") {}

}  // namespace pw::testing
