// The log may hold tool arguments, credentials among them: its folder and
// file are made readable by their owner alone, whatever the umask allows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "cli/logging_setup.h"
#include "common/logger.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace pw::cli {
namespace {

using ::pw::platform::JoinPath;
using ::pw::testing::ScopedEnv;
using ::pw::testing::TempDir;
namespace fs = std::filesystem;

TEST(LoggingModes, FolderAndFileAreTheOwnersAlone) {
  TempDir data;
  const std::string base = JoinPath({data.path(), "fresh"});  // missing parents are made too
  ScopedEnv data_dir("USER_DATA_DIR", base);
  const mode_t old_mask = ::umask(0);  // the widest the process could ask for
  SetUpLogging();
  ::umask(old_mask);
  logger::Log("[MCP] mode check");
  logger::SetOutput(nullptr);

  const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(JoinPath({base, "Logs"})), fs::perms::owner_all);
  EXPECT_EQ(mode(JoinPath({base, "Logs", "mcp.log"})), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_GT(fs::file_size(JoinPath({base, "Logs", "mcp.log"})), 0u);
}

}  // namespace
}  // namespace pw::cli
