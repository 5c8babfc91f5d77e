// Where the browser application keeps its data. Two resolvers exist and they
// differ on purpose: GetUserDataDir serves the log file and the tool listing,
// getUserDataPath serves the settings file. Keep them separate.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace pw {

// USER_DATA_DIR when set, else getUserDataDirFallback(). Never fails.
std::string GetUserDataDir();
std::string getUserDataDirFallback();

// The folder of the settings file; "APPDATA and LOCALAPPDATA not set" when no
// base folder can be found.
Result<std::string> getUserDataPath();
Result<std::string> getSettingsPath();

// The device identifier from the settings file, as read. Caches nothing.
Result<std::string> readDeviceID();

// One data folder: where the log file lies and the profiles' tool folders.
class ProfileService {
 public:
  explicit ProfileService(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  std::string GetLogDir() const;
  std::string GetLogPath() const;
  // The .mjs file names (any letter case) of the profile's tools, newest first;
  // empty when the folder cannot be listed.
  std::vector<std::string> GetProfileTools(const std::string& profile) const;

 private:
  std::string data_dir_;
};

inline ProfileService NewProfileService(std::string data_dir) {
  return ProfileService(std::move(data_dir));
}

}  // namespace pw
