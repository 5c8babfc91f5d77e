// Starting the browser application through a shell script that stands in
// for it, which needs a POSIX shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "bridge/pipe_client.h"
#include "json/write.h"
#include "platform/platform.h"
#include "support/fake_browser.h"
#include "support/isolated_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::bridge {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The pipe and the settings file live in a fresh folder, and so does the
// only browser application the client can find.
class PosixClientTest : public ::testing::Test {
 protected:
  std::string Call(const std::string& method) {
    Result<json::Value> r = client_->Call(Context::Background(), 5s, method, json::Value::EmptyObject());
    return r.ok() ? json::Marshal(r.value()) : "error: " + r.message();
  }

  TempDir dir_;
  testing::ApplicationEnv env_{dir_.path(), testing::ApplicationEnv::ProgramFiles::kUnset};
  testing::LogCapture log_;
  // The started program must come up within the window even in sanitized
  // builds, which start slowly; a quick start ends the wait at once.
  std::unique_ptr<PipeClient> client_ = NewPipeClient({30, 200ms});
};

// The application is started by the first caller; the second waits for it
// and then uses the same connection.
TEST_F(PosixClientTest, SecondCallerWaitsWhileTheFirstStartsTheApplication) {
  const std::string program = testing::FakeBrowserProgram();
  ASSERT_TRUE(platform::PathExists(program)) << program;
  const std::string script = dir_.WriteFile("script.json", R"({"methods": {"*": [{"result": "pong"}]}})");
  const std::string candidate =
      dir_.WriteFile("local/Programs/quillet-browser/quillet-browser",
                     "#!/bin/sh\nsleep 0.2\nexec '" + program + "' --script '" + script +
                         "' --exit-when-missing '" + dir_.path() + "'\n");
  std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);

  auto first = std::async(std::launch::async, [&] { return Call("a"); });
  ASSERT_TRUE(log_.WaitFor("[UDS] Socket not found, attempting to start Electron...", 1, 2s));
  auto second = std::async(std::launch::async, [&] { return Call("b"); });
  EXPECT_EQ(first.get(), R"("pong")");
  EXPECT_EQ(second.get(), R"("pong")");
  EXPECT_EQ(log_.Count("[Launcher] Electron not running, attempting to start it..."), 1);
  EXPECT_EQ(log_.Count("[Launcher] Electron process started"), 1);
  EXPECT_EQ(log_.Count("[UDS] Establishing connection to Electron..."), 1);
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 1);
}

}  // namespace
}  // namespace pw::bridge
