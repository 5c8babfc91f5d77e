// ready_browser: a browser application for the benchmark whose call_tool
// answer is already sealed and framed when the request comes, so that timing
// an answer measures pagewright alone, from the pipe to the client.
//
//   ready_browser --data FILE | --result FILE
//
// With --data, FILE holds the base64 text of an image; with --result, FILE
// holds the JSON text of the whole answer's result, sent as it is. Like the fake browser application,
// it writes Settings.ini where the server reads it, listens on the pipe
// address and prints "ready\n". Each call_tool is answered with
// {"content":[{"type":"image","mimeType":"image/png","data":<FILE>}]} (or
// the result of --result). Once a
// line arrives on standard input (the harness has the whole answer), the
// frame for the next request id (the server numbers its requests 1, 2, ...)
// is built and "prepared <id>\n" printed, for the harness to wait on: the
// building never competes with the answer being timed. Other methods get no
// answer.
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/frame.h"
#include "bridge/sealing.h"
#include "bridge/data_folders.h"
#include "json/parse.h"
#include "json/write.h"
#include "platform/platform.h"
#include "support/fake_browser.h"
#include "support/listener.h"

namespace {

int Fail(const std::string& message) {
  pw::platform::WriteStderr("ready_browser: " + message + "\n");
  return 2;
}

bool whole_result = false;  // --result: the file is the result itself

std::string Answer(int64_t id, const std::string& data) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":";
  if (whole_result) return out + data + "}";
  out += "{\"content\":[";
  pw::json::ObjectWriter(out).String("type", "image").String("mimeType", "image/png").PlainString("data", data).End();
  out += "]}}";
  return out;
}

// Reads standard input up to a line feed; false at its end.
bool WaitForLine() {
  char c;
  for (;;) {
    if (pw::platform::ReadStdin(&c, 1) <= 0) return false;
    if (c == '\n') return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  pw::platform::PrepareStdio();
  const std::vector<std::string> args = pw::platform::Arguments(argc, argv);
  if (args.size() != 3 || (args[1] != "--data" && args[1] != "--result")) {
    return Fail("usage: ready_browser --data FILE | --result FILE");
  }
  whole_result = args[1] == "--result";
  pw::Result<std::string> data = pw::platform::ReadFile(args[2]);
  if (!data.ok()) return Fail(data.message());

  pw::Result<std::string> settings = pw::bridge::SettingsFilePath();
  if (!settings.ok()) return Fail(settings.message());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(settings.value()).parent_path(), ec);
  std::ofstream(settings.value(), std::ios::binary | std::ios::trunc)
      << "{\"deviceId\":\"" << pw::testing::kFakeDeviceId << "\"}";
  const pw::bridge::Sealer crypto(pw::bridge::DeriveSealingKey(pw::testing::kFakeDeviceId));

  pw::Result<std::unique_ptr<pw::testing::Listener>> listener = pw::testing::Listen(pw::platform::PipePath());
  if (!listener.ok()) return Fail(listener.message());
  (void)pw::platform::WriteStdout("ready\n");

  for (;;) {
    pw::Result<std::unique_ptr<pw::platform::Connection>> conn = listener.value()->Accept();
    if (!conn.ok()) return 0;
    int64_t prepared_id = 0;
    std::string prepared;
    for (;;) {
      pw::Result<std::string> sealed = pw::bridge::ReadFrame(*conn.value());
      if (!sealed.ok()) break;
      pw::Result<std::string> text = crypto.Open(sealed.value());
      if (!text.ok()) break;
      pw::Result<pw::json::Value> request = pw::json::Parse(text.value());
      if (!request.ok()) continue;
      const std::optional<std::string_view> method = request->FindString("method");
      const pw::json::Value* id = request->Find("id");
      if (!method || *method != "call_tool" || id == nullptr || !id->is_number()) continue;
      const auto number = static_cast<int64_t>(id->as_number());
      if (number != prepared_id) {
        pw::Result<std::string> frame = pw::bridge::SealFrame(crypto, Answer(number, data.value()));
        if (!frame.ok()) return Fail(frame.message());
        prepared = std::move(frame.value());
      }
      if (!conn.value()->Write(prepared).ok()) break;
      if (!WaitForLine()) return 0;
      pw::Result<std::string> next = pw::bridge::SealFrame(crypto, Answer(number + 1, data.value()));
      if (!next.ok()) return Fail(next.message());
      prepared = std::move(next.value());
      prepared_id = number + 1;
      (void)pw::platform::WriteStdout("prepared " + std::to_string(prepared_id) + "\n");
    }
  }
}
