// fake_browser: a scriptable stand-in for the browser application, for tests.
//
//   fake_browser [--script FILE] [--record FILE] [--exit-when-missing PATH]
//
// It writes Settings.ini ({"deviceId": ...}) where the server reads it
// (APPDATA, else LOCALAPPDATA, ... joined with "Quillet Browser"), listens on
// the pipe address (on POSIX $XDG_RUNTIME_DIR/quillet-browser.sock, else
// /tmp/quillet-browser-<uid>.sock), prints "ready\n" on standard output once
// listening, and serves any number of clients until it is killed or, with
// --exit-when-missing, until PATH no longer exists (checked every 100 ms).
// With --record, each request received is appended to FILE as one line of
// JSON, exactly as it arrived, written at once.
//
// Script (a JSON object; every member optional):
//   {
//     "deviceId": "...",          the identifier written and used for the key
//     "writeSettings": false,     leave the settings file alone
//     "neverRead": [n, ...],      accept these connections (counted from 1,
//                                 presence tests included) but never read them
//     "methods": {
//       "<method>": [reply, ...], the n-th request of that method takes the
//                                 n-th reply; the last one repeats
//       "*": [reply, ...]         methods without a list of their own
//     }
//   }
// A method without any list gets no answer.
//
// Reply (a JSON object; every member optional):
//   "result": any               the response's result
//   "resultText": "..."         the result as this JSON text, sent unchanged
//   "error": {"code": n, "message": "..."}
//   "id": any                   the response's id instead of the request's
//   "delayMs": n                answer after n ms; later requests are served
//                               meanwhile
//   "noReply": true             send no response
//   "garbage": true             send a frame that cannot be opened instead
//   "stallFrame": {"length": n, "bytes": k}
//                               instead of answering, announce a frame of n
//                               bytes, send k of them and go silent
//   "trickleFrame": {"length": n, "bytes": k, "everyMs": m}
//                               instead of answering, announce a frame of n
//                               bytes and send k of them every m ms
//   "times": n                  send the response n times
//   "notify": [params, ...]     tasks.completed notifications with these params
//   "notifyRepeat": n           send each of them n times, the k-th (from 0)
//                               with "-k" added to its id
//   "send": [message, ...]      further messages, sealed as given (after the
//                               notifications)
//   "beforeReply": true         notifications and messages go before the
//                               response instead of after it
//   "closeAfter": true          close the connection at the end
#include <chrono>
#include <string>
#include <thread>

#include "json/parse.h"
#include "platform/platform.h"
#include "support/fake_browser.h"

namespace {

int Fail(const std::string& message) {
  pw::platform::WriteStderr("fake_browser: " + message + "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pw::platform::PrepareStdio();
  const std::vector<std::string> args = pw::platform::Arguments(argc, argv);
  std::string script_path, record_path, watch_path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string* target = args[i] == "--script"              ? &script_path
                          : args[i] == "--record"            ? &record_path
                          : args[i] == "--exit-when-missing" ? &watch_path
                                                             : nullptr;
    if (target == nullptr || i + 1 == args.size())
      return Fail("usage: fake_browser [--script FILE] [--record FILE] [--exit-when-missing PATH]");
    *target = args[++i];
  }

  pw::json::Value script = pw::json::Value::EmptyObject();
  if (!script_path.empty()) {
    pw::Result<std::string> text = pw::platform::ReadFile(script_path);
    if (!text.ok()) return Fail(text.message());
    pw::Result<pw::json::Value> parsed = pw::json::Parse(text.value());
    if (!parsed.ok()) return Fail(script_path + ": " + parsed.message());
    script = std::move(parsed.value());
  }

  pw::testing::FakeBrowser browser(std::move(script));
  if (!record_path.empty()) {
    if (pw::Status s = browser.RecordTo(record_path); !s.ok()) return Fail(s.message());
  }
  if (pw::Status s = browser.Start(); !s.ok()) return Fail(s.message());
  (void)pw::platform::WriteStdout("ready\n");

  while (watch_path.empty() || pw::platform::PathExists(watch_path)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  browser.Stop();
  return 0;
}
