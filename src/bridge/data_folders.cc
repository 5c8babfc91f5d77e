// The data folder, the settings folder and the device identifier read there.
#include "bridge/data_folders.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/application.h"
#include "json/decode.h"
#include "json/parse.h"
#include "platform/platform.h"

namespace pw::bridge {
namespace {

using platform::GetEnv;
using platform::JoinPath;

// Tries APPDATA, then a set USERPROFILE, then the desktop configuration folder, and returns a path
// even when all three are empty, so its callers have no error to handle.
std::string FallbackBase() {
  std::string appdata = GetEnv("APPDATA");
  if (!appdata.empty()) return appdata;
  std::string profile = GetEnv("USERPROFILE");
  // The configuration folder is asked for only when USERPROFILE is empty; a set USERPROFILE wins
  // over it.
  if (profile.empty()) {
    std::string config_home = platform::DesktopConfigHome();
    if (!config_home.empty()) return config_home;
  }
  // With USERPROFILE empty too this is the relative path AppData/Roaming.
  return JoinPath({profile, "AppData", "Roaming"});
}

bool EndsWithMjs(const std::string& name) {
  // Without this check the unsigned subtraction below would wrap round for a short name and substr
  // would throw.
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mjs";
}

}  // namespace

std::string DataFolderPath() {
  std::string dir = GetEnv("USER_DATA_DIR");
  // The override is returned as it stands: no application folder is appended and its existence is
  // not tested.
  if (!dir.empty()) return dir;
  return DefaultDataFolderPath();
}

std::string DefaultDataFolderPath() {
  const std::string base = FallbackBase();
  const std::string candidates[] = {JoinPath({base, kApplicationFolder}), JoinPath({base, kApplicationFileName})};
  for (const std::string& candidate : candidates) {
    // Any entry named Profiles counts: only its existence is tested.
    if (platform::PathExists(JoinPath({candidate, "Profiles"}))) return candidate;
  }
  return candidates[0];
}

// Unlike FallbackBase, this consults LOCALAPPDATA and never USERPROFILE, so the settings and the
// data can lie under different bases.
Result<std::string> SettingsFolderPath() {
  std::string base = GetEnv("APPDATA");
  if (base.empty()) base = GetEnv("LOCALAPPDATA");
  if (base.empty()) base = platform::DesktopConfigHome();
  if (base.empty()) return Status::Error("APPDATA and LOCALAPPDATA not set");
  return JoinPath({base, kApplicationFolder});
}

Result<std::string> SettingsFilePath() {
  Result<std::string> dir = SettingsFolderPath();
  if (!dir.ok()) return dir.status();
  return JoinPath({dir.value(), "Settings.ini"});
}

Result<std::string> ReadDeviceId() {
  Result<std::string> path = SettingsFilePath();
  if (!path.ok()) return path.status().Wrap("failed to get settings path: ");
  Result<std::string> content = platform::ReadFile(path.value());
  if (!content.ok()) {
    return content.status().Wrap("failed to read settings (Electron must run first): ");
  }
  // The file is JSON despite its extension.
  Result<json::Value> settings = json::Parse(content.value());
  if (!settings.ok()) return settings.status().Wrap("failed to parse settings: ");
  std::string device_id;
  Status decoded = json::DecodeRecord(settings.value(), "settingsJSON", {json::StringField("deviceId", &device_id)},
                                      json::UnknownMembers::kIgnore);
  if (!decoded.ok()) return decoded.Wrap("failed to parse settings: ");
  if (device_id.empty()) {
    return Status::Error("deviceId not found in settings (Electron must run first to initialize)");
  }
  return device_id;
}

std::string DataFolder::LogFolder() const { return JoinPath({path_, "Logs"}); }

std::string DataFolder::LogFilePath() const { return JoinPath({LogFolder(), "mcp.log"}); }

std::vector<std::string> DataFolder::ProfileTools(const std::string& profile) const {
  Result<std::vector<platform::DirEntry>> entries = platform::ListDir(
      JoinPath({path_, "Profiles", profile, "Scripts"}));
  if (!entries.ok()) return {};

  struct NamedInfo {
    const std::string* name;
    int64_t mod;
  };
  std::vector<NamedInfo> tools;
  for (const platform::DirEntry& entry : entries.value()) {
    if (entry.is_dir || !EndsWithMjs(entry.name) || !entry.info_ok) continue;
    tools.push_back({&entry.name, entry.mtime_seconds});
  }
  std::stable_sort(tools.begin(), tools.end(), [](const NamedInfo& a, const NamedInfo& b) { return a.mod > b.mod; });

  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const NamedInfo& tool : tools) names.push_back(*tool.name);
  return names;
}

}  // namespace pw::bridge
