// Where the browser application keeps its data. Two resolvers exist and they
// differ on purpose: DataFolderPath serves the log file and the tool listing,
// SettingsFolderPath serves the settings file. Keep them separate.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace pw::bridge {

// USER_DATA_DIR when set, else DefaultDataFolderPath(). Never fails.
std::string DataFolderPath();
std::string DefaultDataFolderPath();

// The folder of the settings file; "APPDATA and LOCALAPPDATA not set" when no
// base folder can be found.
Result<std::string> SettingsFolderPath();
Result<std::string> SettingsFilePath();

// The device identifier from the settings file, as read. Caches nothing.
Result<std::string> ReadDeviceId();

// One data folder: where the log file lies and the profiles' tool folders.
class DataFolder {
 public:
  explicit DataFolder(std::string path) : path_(std::move(path)) {}
  std::string LogFolder() const;
  std::string LogFilePath() const;
  // The .mjs file names (any letter case) of the profile's tools, newest first;
  // empty when the folder cannot be listed.
  std::vector<std::string> ProfileTools(const std::string& profile) const;

 private:
  std::string path_;
};

}  // namespace pw::bridge
