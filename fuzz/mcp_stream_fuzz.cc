// The MCP input stream: the input is what a client writes to standard input,
// read in pieces of a size taken from the first byte, served by the protocol
// layer with two tools (one answers with its arguments, one fails). Whatever
// arrives, the layer ends cleanly and every line it wrote is one JSON value.
// And when every line of the input is a JSON-RPC request by the judgement of
// a second reader (RapidJSON's document reader, which shares no code with
// ours), with ids that differ, each request gets its answer: a message that
// is valid JSON never ends the session, numbers beyond a double's range
// included.
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "mcp/server.h"

namespace {

pw::mcp::Server& TheServer() {
  static pw::mcp::Server* server = [] {
    auto* s = new pw::mcp::Server(pw::mcp::Identity{"fuzz", "1", "instructions"});
    std::vector<pw::mcp::Tool> tools;
    tools.push_back(pw::mcp::Tool{"echo", "answers with its arguments", R"({"type":"object"})",
                                  [](const pw::mcp::ToolCall& call) -> pw::Result<pw::mcp::ToolResult> {
                                    return pw::mcp::TextResult(call.arguments ? pw::json::Marshal(*call.arguments)
                                                                              : "none");
                                  }});
    tools.push_back(pw::mcp::Tool{"fail", "always fails", R"({"type":"object"})",
                                  [](const pw::mcp::ToolCall&) -> pw::Result<pw::mcp::ToolResult> {
                                    return pw::Status::Error("failed on purpose");
                                  }});
    s->AddTools(std::move(tools));
    return s;
  }();
  return *server;
}

// The document reader refuses a surrogate escape without its other half,
// which is valid grammar: every surrogate escape becomes "\ufffd" for it, so
// that it judges the grammar alone. A lone one is then read as ours reads it;
// a pair becomes two characters, so ids that differ may look equal to it,
// which only ever leaves an input unjudged.
std::string WithoutSurrogates(std::string_view line) {
  std::string text(line);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u' && i + 5 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        text[i + 3] != '\0' && std::strchr("89abcdefABCDEF", text[i + 3]) != nullptr &&
        std::isxdigit(static_cast<unsigned char>(text[i + 4])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 5]))) {
      text.replace(i + 2, 4, "fffd");
    }
    ++i;  // the escaped byte, a backslash included
  }
  return text;
}

// Of members with the same key the last one counts, as in our reader (the
// document reader's FindMember gives the first); nullptr when missing.
const rapidjson::Value* LastMember(const rapidjson::Value& object, std::string_view key) {
  const rapidjson::Value* found = nullptr;
  for (const auto& member : object.GetObject()) {
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == key) found = &member.value;
  }
  return found;
}

// A string id as it comes back after our writer wrote it and a client read
// it (bytes that are not UTF-8 come back as U+FFFD).
std::string StringKey(std::string_view id) {
  return "s" + pw::json::Marshal(pw::json::Parse(pw::json::Marshal(pw::json::Value(id))).value());
}

// The ids of the requests that must be answered, each as the keys it may
// come back under ("n<number>" or "s<text>"); empty when some line is not
// such a request by the second reader's judgement, or two ids are alike, so
// that nothing is promised. The document reader refuses a number beyond a
// double's range, which is valid JSON: such a line is judged with numbers
// read as their texts, and its id, a number or a text, may come back as
// either.
std::vector<std::vector<std::string>> PromisedAnswers(std::string_view input) {
  std::vector<std::vector<std::string>> promised;
  std::set<std::string> seen;
  while (!input.empty()) {
    const size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // No JSON text holds a NUL byte, and the document reader would take one
    // for the end of its input, judging the text before it alone.
    if (line.find('\0') != std::string_view::npos) return {};
    // Our reader refuses nesting beyond its limit; no such line is judged.
    if (static_cast<int>(std::count(line.begin(), line.end(), '[') + std::count(line.begin(), line.end(), '{')) >
        pw::json::kMaxDepth) {
      return {};
    }
    const std::string text = WithoutSurrogates(line);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    // Numbers as their texts: for the exact reading of an id, and for the
    // judgement of a line with a number beyond a double's range.
    rapidjson::Document texts;
    texts.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
    const bool too_big = doc.HasParseError() && doc.GetParseError() == rapidjson::kParseErrorNumberTooBig;
    const rapidjson::Document& judged = too_big ? texts : doc;
    if (judged.HasParseError() || !judged.IsObject()) return {};
    const rapidjson::Value* jsonrpc = LastMember(judged, "jsonrpc");
    const rapidjson::Value* method = LastMember(judged, "method");
    const rapidjson::Value* id = LastMember(judged, "id");
    if (jsonrpc == nullptr || !jsonrpc->IsString() ||
        std::string_view(jsonrpc->GetString(), jsonrpc->GetStringLength()) != "2.0" || method == nullptr ||
        !method->IsString()) {
      return {};
    }
    if (id == nullptr) continue;  // a notification: no answer is due
    std::vector<std::string> keys;
    const rapidjson::Value* raw = texts.HasParseError() ? nullptr : LastMember(texts, "id");
    if (id->IsString()) {
      keys.push_back(StringKey(std::string_view(id->GetString(), id->GetStringLength())));
    }
    if (id->IsNumber() || (too_big && id->IsString())) {
      // The document reader's quick reading of a long number may miss the
      // nearest double by a unit (and its exact one trips a sanitizer on
      // some zeros); the C library reads the id's own text exactly.
      if (raw == nullptr || !raw->IsString()) return {};
      const std::string number(raw->GetString(), raw->GetStringLength());
      if (number.empty() || !(number[0] == '-' || std::isdigit(static_cast<unsigned char>(number[0])))) {
        if (keys.empty()) return {};
      } else {
        const double d = std::strtod(number.c_str(), nullptr);
        // Beyond a double's range the id comes back as it was written.
        keys.push_back("n" + (std::isinf(d) ? number : pw::json::Marshal(pw::json::Value(d))));
      }
    }
    if (keys.empty()) return {};
    for (const std::string& key : keys) {
      if (!seen.insert(key).second) return {};
    }
    promised.push_back(std::move(keys));
  }
  return promised;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = data[0] == 0 ? size : data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::vector<std::string>> promised = PromisedAnswers(input);
  std::string output;

  // Held by every copy of the transport; once the layer has dropped all of
  // them (its reader thread may outlive Run by a moment), the input is done.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  pw::mcp::Transport transport{
      [alive, &input, chunk](char* buffer, std::size_t n) -> std::ptrdiff_t {
        n = std::min({n, chunk, input.size()});
        std::memcpy(buffer, input.data(), n);
        input.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      [alive, &output](std::string_view bytes) {
        output.append(bytes);
        return pw::Status::Ok();
      },
      [alive] {},
  };
  alive.reset();
  TheServer().Run(transport);
  transport = pw::mcp::Transport{};
  while (!watch.expired()) std::this_thread::yield();

  std::set<std::string> answered;
  std::string_view lines = output;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos) std::abort();
    pw::Result<pw::json::Value> line = pw::json::Parse(lines.substr(0, end));
    if (!line.ok()) std::abort();
    lines.remove_prefix(end + 1);
    const pw::json::Value* id = line.value().Find("id");
    if (id == nullptr) continue;
    if (id->is_string()) answered.insert(StringKey(id->as_string()));
    if (id->is_number()) answered.insert("n" + pw::json::Marshal(*id));
  }
  for (const std::vector<std::string>& keys : promised) {
    if (std::none_of(keys.begin(), keys.end(), [&](const std::string& key) { return answered.count(key) > 0; })) {
      std::fprintf(stderr, "no answer for the request with id %s\n", keys[0].c_str());
      std::abort();
    }
  }
  return 0;
}
