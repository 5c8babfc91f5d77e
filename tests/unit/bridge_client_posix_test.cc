// Starting the browser application through a shell script that stands in
// for it, which needs a POSIX shell; and a peer that shuts only the sending
// side of its socket, which only POSIX sockets can.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/data_folders.h"
#include "bridge/frame.h"
#include "bridge/pipe_client.h"
#include "bridge/sealing.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/pipe_connection_posix.h"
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
  const std::string candidate = dir_.WriteFile("local/Programs/quillet-browser/quillet-browser",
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

// A browser application that answers each request, sends a task completion
// after the answer and then shuts the sending side of that connection only:
// it goes on reading, so a request written there would be read and never
// answered. It records each request as "<connection> <method>".
class HalfClosingPeer {
 public:
  HalfClosingPeer() {
    Result<std::string> settings = SettingsFilePath();
    EXPECT_TRUE(settings.ok()) << settings.message();
    std::filesystem::create_directories(std::filesystem::path(settings.value()).parent_path());
    std::ofstream(settings.value()) << R"({"deviceId":")" << testing::kFakeDeviceId << R"("})";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = platform::PipePath();
    std::memcpy(addr.sun_path, path.data(), path.size());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    threads_.emplace_back([this] { Accept(); });
  }
  ~HalfClosingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    ::close(listener_);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Accept() {
    for (int number = 1;; ++number) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  }
  void Serve(int fd, int number) {
    const Sealer sealer(DeriveSealingKey(testing::kFakeDeviceId));
    std::unique_ptr<platform::Connection> conn = platform::NewSocketConnection(::dup(fd));
    for (;;) {
      Result<std::string> sealed = ReadFrame(*conn);
      if (!sealed.ok()) break;
      Result<std::string> text = sealer.Open(sealed.value());
      if (!text.ok()) break;
      const json::Value request = json::Parse(text.value()).value();
      const std::string method(*request.FindString("method"));
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(std::to_string(number) + " " + method);
      }
      json::Value answer = json::Value::EmptyObject();
      answer.Set("jsonrpc", "2.0");
      answer.Set("id", *request.Find("id"));
      answer.Set("result", method);
      const std::string done = R"({"jsonrpc":"2.0","method":"tasks.completed","params":{"id":"t"}})";
      (void)conn->Write(SealFrame(sealer, json::Marshal(answer)).value() + SealFrame(sealer, done).value());
      ::shutdown(fd, SHUT_WR);
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  int listener_ = -1;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
};

// The application shut its sending side right after an answer, and the
// next call writes before the dispatcher has read that end (it is held in
// the completion callback): the request must not go into the half-closed
// connection, where it would be read and never answered, but out on a new
// one, and be answered there.
TEST_F(PosixClientTest, ARequestIsNeverLostIntoAHalfClosedConnection) {
  HalfClosingPeer peer;
  // Shared with the callback, which may still be waking when the test ends.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool in_callback = false, release = false;
  };
  auto gate = std::make_shared<Gate>();
  client_->SetOnTaskCompleted([gate](const TaskCompletion&) {
    std::unique_lock<std::mutex> lock(gate->mu);
    gate->in_callback = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->release; });
  });
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() {
      {
        std::lock_guard<std::mutex> lock(gate->mu);
        gate->release = true;
      }
      gate->cv.notify_all();
    }
  } release_at_end{gate};

  EXPECT_EQ(Call("first"), R"("first")");
  {
    std::unique_lock<std::mutex> lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, 2s, [&] { return gate->in_callback; }));
  }
  std::this_thread::sleep_for(100ms);  // the peer shuts its side right after the completion
  EXPECT_EQ(Call("second"), R"("second")");
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u) << ::testing::PrintToString(requests);
  EXPECT_EQ(requests[0].substr(requests[0].find(' ')), " first");
  EXPECT_EQ(requests[1].substr(requests[1].find(' ')), " second");
  EXPECT_NE(requests[0].substr(0, requests[0].find(' ')), requests[1].substr(0, requests[1].find(' ')));
  EXPECT_EQ(log_.Count("[UDS] Connected to Electron successfully"), 2);
}

}  // namespace
}  // namespace pw::bridge
