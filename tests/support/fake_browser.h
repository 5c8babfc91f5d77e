// A stand-in for the browser application: listens on the real pipe address,
// opens and seals frames with the key of its device identifier, records every
// request and answers as a script says. The script format is described at the
// top of tests/fake_browser/main.cc, which runs this as a program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "bridge/sealing.h"
#include "json/value.h"
#include "platform/platform.h"
#include "support/listener.h"

namespace pw::testing {

inline constexpr const char* kFakeDeviceId = "3f2b9c1e-7a44-4d0e-9b1a-5c2d8e6f0a17";

// The fake_browser program, built next to the test programs.
std::string FakeBrowserProgram();

class FakeBrowser {
 public:
  explicit FakeBrowser(json::Value script = json::Value::EmptyObject());
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Each received request's JSON text goes to this file as one line, written
  // at once. Call before Start.
  Status RecordTo(const std::string& path);
  // Writes the settings file (unless the script says not to) and listens on
  // the pipe address of this process's environment.
  Status Start();
  // Stops listening, drops every connection and ends all threads.
  void Stop();

  std::vector<json::Value> Requests() const;
  // Whether at least `count` requests arrived within `limit`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
  // Connections accepted so far, presence tests included.
  int Connections() const;
  // Whether at least `count` connections were accepted within `limit`.
  bool WaitForConnections(int count, std::chrono::milliseconds limit) const;

 private:
  struct Peer;
  void AcceptLoop();
  void Serve(std::shared_ptr<Peer> peer);
  void Answer(const std::shared_ptr<Peer>& peer, const json::Value& request, const json::Value& reply);
  const json::Value* NextReply(const std::string& method);
  void Send(Peer& peer, const std::string& json);
  void Spawn(std::function<void()> body);
  // Sleeps unless stopped first; false when stopped.
  bool Pause(std::chrono::milliseconds delay);

  json::Value script_;
  bridge::Sealer crypto_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<platform::AppendFile> record_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<json::Value> requests_;
  std::map<std::string, std::size_t> replies_used_;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::thread> threads_;
  int connections_ = 0;
};

}  // namespace pw::testing
