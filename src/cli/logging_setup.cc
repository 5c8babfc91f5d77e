#include "cli/logging_setup.h"

#include "bridge/data_folders.h"
#include "common/logger.h"
#include "platform/platform.h"

namespace pw::cli {

std::string LogPath() { return bridge::DataFolder(bridge::DataFolderPath()).LogFilePath(); }

void SetUpLogging() {
  const std::string path = LogPath();

  // Owner only: the log holds tool arguments, which may carry credentials.
  Status made = platform::MakeDirs(platform::DirName(path), 0700);
  if (!made.ok()) {
    // Back to standard error first, so the warning lands there even when an
    // earlier set-up in this process had opened a file.
    logger::SetOutput(nullptr);
    logger::Log("[MCP] Warning: Failed to create log directory: " + made.message());
    return;
  }

  Result<std::unique_ptr<platform::AppendFile>> file = platform::OpenAppendFile(path, 0600);
  if (!file.ok()) {
    logger::SetOutput(nullptr);
    logger::Log("[MCP] Warning: Failed to open log file: " + file.message());
    return;
  }

  logger::SetOutput(std::move(file).value());
  logger::Log("[MCP] Logging to: " + path);
}

}  // namespace pw::cli
