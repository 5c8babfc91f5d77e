// Every tool reached by each of its three routes (a tools/call of its own, by
// name through call_tool, as a batch entry): what goes to the browser
// application and what the client reads back. The routes differ on purpose
// in places (the by-name forms pass the application's answer on as it came);
// this table is where those differences are pinned.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "server/syntax_doc.h"
#include "server/tool_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pw::server {
namespace {

// What the fake application answers to one method: a result (JSON text) or,
// when `error` is set, a failed call with that text.
struct Answer {
  // Compared for equality with the method of the call. The first entry that matches is used, so a
  // second entry for the same method would never be reached.
  std::string method;
  // Parsed only when a call is answered with it, so it may stay empty beside an `error`, as in the
  // rows that answer "boom" or "gone". Otherwise it must be valid JSON, because the parse result
  // is unwrapped without a check.
  std::string result_json;
  // Takes precedence over `result_json` when both are set.
  std::string error;
};

// A pipe client that records each request as "<method> <params>" (a request
// id made fresh for each call shown as "<id>", the long time limit as
// " (long)") and answers from its list.
class FakePipe : public bridge::PipeClient {
 public:
  FakePipe(std::vector<Answer> answers, std::shared_ptr<std::vector<std::string>> sent,
           std::function<void(const Context&)> on_call = nullptr)
      : answers_(std::move(answers)), sent_(std::move(sent)), on_call_(std::move(on_call)) {}

  Result<json::Value> Call(const Context& ctx, std::chrono::milliseconds limit, const std::string& method,
                           const json::Value& params) override {
    if (on_call_) on_call_(ctx);
    json::Value shown = params;
    if (shown.Find("id") != nullptr) shown.Set("id", "<id>");
    sent_->push_back(method + " " + json::Marshal(shown) + (limit == bridge::kLongCallLimit ? " (long)" : ""));
    for (const Answer& a : answers_) {
      if (a.method != method) continue;
      if (!a.error.empty()) return Status::Error(a.error);
      return json::Parse(a.result_json).value();
    }
    return Status::Error("no answer for " + method);
  }
  void SetOnTaskCompleted(bridge::TaskCompletedCallback) override {}

 private:
  std::vector<Answer> answers_;
  std::shared_ptr<std::vector<std::string>> sent_;
  std::function<void(const Context&)> on_call_;
};

// Picks the request's shape in Request() and the expected outcome in the final loop.
enum class Route { kToolsCall, kCallTool, kBatch };

// The tools/call request that reaches `tool` with `args` by `route`.
std::string Request(Route route, const std::string& tool, const std::string& args) {
  // `tool` and `args` are pasted in as they are, without escaping, so `args` must be the text of a
  // JSON object and `tool` must need no escapes.
  std::string params;
  switch (route) {
    case Route::kToolsCall: params = R"({"name":")" + tool + R"(","arguments":)" + args + "}"; break;
    // The inner arguments go under "params" here, but under "arguments" in a batch entry. Swapping
    // the two keys would send the tool's arguments under a name the route does not use.
    case Route::kCallTool:
      params = R"({"name":"call_tool","arguments":{"name":")" + tool + R"(","params":)" + args + "}}";
      break;
    case Route::kBatch:
      params = R"({"name":"batch_call_tools","arguments":{"tools":[{"name":")" + tool + R"(","arguments":)" + args +
               "}]}}";
      break;
  }
  // Every shape ends with the closing brace of params, so inserting before the last character adds
  // `_meta` beside "name" and "arguments", whatever the route. For example
  // `{"name":"t","arguments":{}}` becomes
  // `{"name":"t","arguments":{},"_meta":{"progressToken":"p1"}}`. The token thus belongs to the
  // outer request and not to the inner tool's arguments.
  params.insert(params.size() - 1, R"(,"_meta":{"progressToken":"p1"})");
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)" + params + "}";
}

// The authoring reference stands as "<doc>" in the texts compared, however
// many times it was encoded.
std::string HideDoc(std::string text) {
  // Loaded the same way for every comparison, so the table does not have to change when the
  // reference text does.
  std::string doc = LoadToolSyntaxDoc().value();
  // The passes look for the raw text, then the text escaped once, then escaped twice. A line break
  // in it is first a real one, then `\n`, then `\\n`. The direct route returns the raw text, while
  // a batch puts it inside a JSON string, where only the second pass finds it.
  for (int level = 0; level < 3; ++level) {
    // Each search starts again from the front after a replacement, so it ends only because the
    // placeholder does not contain the text being searched for.
    for (size_t at; (at = text.find(doc)) != std::string::npos;) text.replace(at, doc.size(), "<doc>");
    std::string encoded;
    json::AppendString(encoded, doc);
    // AppendString writes the surrounding quotes too. They are cut off, since the text may stand
    // in the middle of a longer string and its own quotes would then prevent a match.
    doc = encoded.substr(1, encoded.size() - 2);
  }
  return text;
}

// What the client reads after the request: each notification as "[<method>]",
// then the answer's text items (an error result marked "ERROR: ", a protocol
// error shown as "rpc error: <message>").
std::string Shown(const std::vector<std::string>& lines) {
  // Everything is appended in the order the lines were written, so a notification sent before the
  // answer stands in front of it, as in `[notifications/tools/list_changed] {"removed":true}`. The
  // rows pin that order too.
  std::string out;
  for (const std::string& line : lines) {
    const json::Value message = json::Parse(line).value();
    // A message with a method is a notification here. It is handled first because it has neither
    // an id nor a result to look at.
    if (const auto method = message.FindString("method")) {
      out.append("[").append(*method).append("] ");
      continue;
    }
    const json::Value* id = message.Find("id");
    // Keeps only the answer to the request under test, which Request() numbers 2. The answer to
    // initialize has id 1 and is skipped. The type is checked before the number is read, so an id
    // of another kind is passed over.
    if (id == nullptr || !id->is_number() || id->as_number() != 2) continue;
    // A protocol error has no result, so this branch must leave before the result is dereferenced
    // below. An unknown tool in a direct tools/call ends here; the same name in a batch is an
    // ordinary result with a failed entry.
    if (const json::Value* error = message.Find("error")) {
      out += "rpc error: " + std::string(*error->FindString("message"));
      continue;
    }
    const json::Value& result = *message.Find("result");
    // The flag may be absent from a successful result, hence the null check. A batch with a failed
    // entry shows no "ERROR: " in the table: the failure is told inside its text by failureCount
    // and by the entry's success.
    const json::Value* is_error = result.Find("isError");
    if (is_error != nullptr && is_error->as_bool()) out += "ERROR: ";
    // Items are joined without a separator, so the number of items cannot be told from the text.
    // Each item must have a text; one of another kind would break the dereference.
    for (const json::Value& item : result.Find("content")->as_array()) {
      out += std::string(*item.FindString("text"));
    }
  }
  // Done last and over the whole text, so the reference is hidden wherever in the answer it
  // stands.
  return HideDoc(out);
}

// The two sides of one exchange, used both for what a row expects and for what was observed.
struct Outcome {
  std::string sent;      // the requests to the application, one per line
  std::string returned;  // Shown()
};

// `on_call` runs as each request reaches the application, with the
// handler's context.
Outcome Exchange(const std::vector<Answer>& answers, const std::string& request,
                 std::function<void(const Context&)> on_call = nullptr) {
  auto sent = std::make_shared<std::vector<std::string>>();
  ToolServer server("p", std::make_unique<FakePipe>(answers, sent, std::move(on_call)));
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n" +
      request + "\n";
  size_t read = 0;
  std::vector<std::string> lines;
  mcp::Transport transport{
      [&](char* buffer, size_t size) -> std::ptrdiff_t {
        const size_t n = std::min(size, input.size() - read);
        std::copy_n(input.data() + read, n, buffer);
        read += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      [&](std::string_view bytes) {
        for (size_t start = 0; start < bytes.size();) {
          const size_t end = bytes.find('\n', start);
          lines.emplace_back(bytes.substr(start, end - start));
          start = end == std::string_view::npos ? bytes.size() : end + 1;
        }
        return Status::Ok();
      },
      [] {},
  };
  server.Serve(transport);
  Outcome out;
  for (const std::string& s : *sent) out.sent += (out.sent.empty() ? "" : "\n") + s;
  out.returned = Shown(lines);
  return out;
}

// One tool with one set of arguments, and what each route must make of them.
struct Row {
  std::string tool;
  // Text of a JSON object, pasted unchanged into each route's request.
  std::string args;
  // Given to a new fake for each route, so all three start from the same application.
  std::vector<Answer> answers;
  // Kept apart because the routes may differ in either half: in what is sent, as with
  // list_more_tools, or only in what comes back, as with get_tool_info.
  Outcome tools_call, call_tool, batch;
};

// No data folder of the machine is read for list_more_tools' description,
// and the server's log goes to a file of the test's own.
class ToolRoutes : public ::testing::Test {
 protected:
  // Must stay ahead of `data_`, whose initializer calls its path(). Members are built in the order
  // of declaration and destroyed in reverse, so the folder also outlives the variable that points
  // to it.
  testing::TempDir dir_;
  testing::ScopedEnv data_{"USER_DATA_DIR", dir_.path()};
  testing::LogCapture log_;
};

TEST_F(ToolRoutes, EachToolByEachRoute) {
  const Answer kInstalled{"install_tool", R"({"success":true,"scriptName":"t","status":"active","extra":1})", ""};
  const Answer kUninstalled{"uninstall_tool", R"({"removed":true})", ""};
  const Answer kList{"list_more_tools",
                     R"({"scripts":[{"name":"a","description":"d","type":"javascript"}],"nextCursor":"n"})", ""};
  const Answer kInfo{"get_tool_info", R"({"name":"t","description":"d","status":"active","extra":1})", ""};
  const Answer kCancelled{"cancel_tool_call", R"({"success":true,"message":"m","extra":1})", ""};
  const Answer kDone{"get_call_tool_result",
                     R"({"status":"completed","output":{"content":[{"type":"text","text":"out"}]}})", ""};
  const Answer kFailed{"get_call_tool_result", R"({"status":"failed","error":"x"})", ""};
  const Answer kEvaluated{"eval_tool_script", R"({"content":[{"type":"text","text":"r"}],"isError":true})", ""};
  const Answer kPage{"get_page_context", R"({"page":"p"})", ""};
  const Answer kRan{"call_tool", R"({"content":[{"type":"text","text":"hi"}]})", ""};
  const Answer kTask{"call_tool", R"({"taskId":"T1","status":"running"})", ""};

  const std::vector<Row> rows =
      {
          {"get_tool_script_syntax",
           "{}",
           {},
           {"", "<doc>"},
           {"", "<doc>"},
           {"",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"syntax":"<doc>"}}],"successCount":1,"totalCount":1})"}},
          {"install_tool",
           R"({"content":"src","settings":{"k":1}})",
           {kInstalled},
           {R"(install_tool {"content":"src","profileId":"p","settings":{"k":1}})",
            R"([notifications/tools/list_changed] {"success":true,"message":"Tool 't' installed successfully and is ready to run.","scriptName":"t","status":"active"})"},
           {R"(install_tool {"content":"src","profileId":"p","settings":{"k":1}})",
            R"([notifications/tools/list_changed] {"extra":1,"scriptName":"t","status":"active","success":true})"},
           {R"(install_tool {"content":"src","profileId":"p","settings":{"k":1}})",
            R"([notifications/tools/list_changed] {"failureCount":0,"results":[{"index":0,"success":true,"result":{"extra":1,"scriptName":"t","status":"active","success":true}}],"successCount":1,"totalCount":1})"}},
          {"install_tool",
           "{}",
           {kInstalled},
           {"", R"(ERROR: {"error": "content is required"})"},
           {"", R"(ERROR: {"error": "content is required"})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"content is required"}],"successCount":0,"totalCount":1})"}},
          {"install_tool",
           R"({"content":"src"})",
           {{"install_tool", "", "boom"}},
           {R"(install_tool {"content":"src","profileId":"p"})", R"(ERROR: {"error": "failed to install tool: boom"})"},
           {R"(install_tool {"content":"src","profileId":"p"})", R"(ERROR: {"error": "boom"})"},
           {R"(install_tool {"content":"src","profileId":"p"})",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"boom"}],"successCount":0,"totalCount":1})"}},
          {"uninstall_tool",
           R"({"name":"t"})",
           {kUninstalled},
           {R"(uninstall_tool {"name":"t","profileId":"p"})",
            R"([notifications/tools/list_changed] {"success": true, "message": "Tool 't' uninstalled successfully"})"},
           {R"(uninstall_tool {"name":"t","profileId":"p"})", R"([notifications/tools/list_changed] {"removed":true})"},
           {R"(uninstall_tool {"name":"t","profileId":"p"})",
            R"([notifications/tools/list_changed] {"failureCount":0,"results":[{"index":0,"success":true,"result":{"removed":true}}],"successCount":1,"totalCount":1})"}},
          {"uninstall_tool",
           R"({"name":""})",
           {kUninstalled},
           {"", R"(ERROR: {"error": "name is required"})"},
           {"", R"(ERROR: {"error": "name is required"})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"name is required"}],"successCount":0,"totalCount":1})"}},
          {"list_more_tools",
           R"({"query":"q","cursor":""})",
           {kList},
           {R"(list_more_tools {"desc":true,"profileId":"p","query":"q","sortBy":"createdAt"})",
            R"({"scripts":[{"name":"a","description":"d"}],"nextCursor":"n"})"},
           {R"(list_more_tools {"cursor":"","profileId":"p","query":"q"})",
            R"({"nextCursor":"n","scripts":[{"description":"d","name":"a","type":"javascript"}]})"},
           {R"(list_more_tools {"cursor":"","profileId":"p","query":"q"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"nextCursor":"n","scripts":[{"description":"d","name":"a","type":"javascript"}]}}],"successCount":1,"totalCount":1})"}},
          {"get_tool_info",
           R"({"name":"t"})",
           {kInfo},
           {R"(get_tool_info {"name":"t","profileId":"p"})",
            R"({"name":"t","description":"d","type":"","status":"active"})"},
           {R"(get_tool_info {"name":"t","profileId":"p"})",
            R"({"description":"d","extra":1,"name":"t","status":"active"})"},
           {R"(get_tool_info {"name":"t","profileId":"p"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"description":"d","extra":1,"name":"t","status":"active"}}],"successCount":1,"totalCount":1})"}},
          {"get_tool_info",
           R"({"name":"srv:t"})",
           {kInfo},
           {R"(get_tool_info {"name":"srv:t","profileId":"p"})",
            R"({"name":"t","description":"d","type":"","status":"active"})"},
           {R"(get_tool_info {"name":"srv:t","profileId":"p"})",
            R"({"description":"d","extra":1,"name":"t","status":"active"})"},
           {R"(get_tool_info {"name":"srv:t","profileId":"p"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"description":"d","extra":1,"name":"t","status":"active"}}],"successCount":1,"totalCount":1})"}},
          {"get_tool_info", R"({"name":"call_tool"})", {kInfo}, {"", R"({"name":"call_tool","description":"Call an installed javascript or puppeteer tool. If tool timeout \u003e60s then async; poll with get_call_tool_result.","type":"builtin","status":"active","inputSchema":{"properties":{"name":{"description":"Tool name.","type":"string"},"params":{"description":"Arguments for the tool (object).","type":"object"}},"required":["name"],"type":"object"}})"}, {"", R"({"name":"call_tool","description":"Call an installed javascript or puppeteer tool. If tool timeout \u003e60s then async; poll with get_call_tool_result.","type":"builtin","status":"active","inputSchema":{"properties":{"name":{"description":"Tool name.","type":"string"},"params":{"description":"Arguments for the tool (object).","type":"object"}},"required":["name"],"type":"object"}})"}, {"", R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"name":"call_tool","description":"Call an installed javascript or puppeteer tool. If tool timeout \u003e60s then async; poll with get_call_tool_result.","type":"builtin","status":"active","inputSchema":{"properties":{"name":{"description":"Tool name.","type":"string"},"params":{"description":"Arguments for the tool (object).","type":"object"}},"required":["name"],"type":"object"}}}],"successCount":1,"totalCount":1})"}},
          {"cancel_tool_call",
           R"({"taskId":"k"})",
           {kCancelled},
           {R"(cancel_tool_call {"taskId":"k"})", R"({"success":true,"message":"m"})"},
           {R"(cancel_tool_call {"taskId":"k"})", R"({"extra":1,"message":"m","success":true})"},
           {R"(cancel_tool_call {"taskId":"k"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"extra":1,"message":"m","success":true}}],"successCount":1,"totalCount":1})"}},
          {"cancel_tool_call",
           R"({"taskId":"k"})",
           {{"cancel_tool_call", "", "gone"}},
           {R"(cancel_tool_call {"taskId":"k"})", R"(ERROR: {"error": "gone"})"},
           {R"(cancel_tool_call {"taskId":"k"})", R"(ERROR: {"error": "gone"})"},
           {R"(cancel_tool_call {"taskId":"k"})",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"gone"}],"successCount":0,"totalCount":1})"}},
          {"get_call_tool_result",
           R"({"taskId":"k"})",
           {kDone},
           {R"(get_call_tool_result {"taskId":"k"})", "out"},
           {R"(get_call_tool_result {"taskId":"k"})",
            R"({"output":{"content":[{"text":"out","type":"text"}]},"status":"completed"})"},
           {R"(get_call_tool_result {"taskId":"k"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"output":{"content":[{"text":"out","type":"text"}]},"status":"completed"}}],"successCount":1,"totalCount":1})"}},
          {"get_call_tool_result",
           R"({"taskId":"k"})",
           {kFailed},
           {R"(get_call_tool_result {"taskId":"k"})", R"(ERROR: {"error":"x","status":"failed"})"},
           {R"(get_call_tool_result {"taskId":"k"})", R"(ERROR: {"error":"x","status":"failed"})"},
           {R"(get_call_tool_result {"taskId":"k"})",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"result":{"error":"x","status":"failed"}}],"successCount":0,"totalCount":1})"}},
          {"get_call_tool_result",
           "{}",
           {kDone},
           {"", R"(ERROR: {"error": "taskId is required"})"},
           {"", R"(ERROR: {"error": "taskId is required"})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"taskId is required"}],"successCount":0,"totalCount":1})"}},
          {"eval_tool_script",
           R"({"type":"javascript","content":"c","params":{"a":1}})",
           {kEvaluated},
           {R"(eval_tool_script {"content":"c","params":{"a":1},"profileId":"p","type":"javascript"} (long))",
            "ERROR: r"},
           {R"(eval_tool_script {"content":"c","params":{"a":1},"profileId":"p","type":"javascript"} (long))",
            "ERROR: r"},
           {R"(eval_tool_script {"content":"c","params":{"a":1},"profileId":"p","type":"javascript"} (long))",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"result":{"content":[{"text":"r","type":"text"}],"isError":true}}],"successCount":0,"totalCount":1})"}},
          {"eval_tool_script",
           R"({"type":"python","content":"c"})",
           {kEvaluated},
           {"", R"(ERROR: {"error": "type must be \"javascript\" or \"puppeteer\""})"},
           {"", R"(ERROR: {"error": "type must be \"javascript\" or \"puppeteer\""})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"type must be \"javascript\" or \"puppeteer\""}],"successCount":0,"totalCount":1})"}},
          {"get_page_context",
           R"({"url":"http://x/","categories":["links"],"maxDepth":3,"force":true})",
           {kPage},
           {R"(get_page_context {"categories":["links"],"force":true,"maxDepth":3,"profileId":"p","url":"http://x/"})",
            R"({"page":"p"})"},
           {R"(get_page_context {"categories":["links"],"force":true,"maxDepth":3,"profileId":"p","url":"http://x/"})",
            R"({"page":"p"})"},
           {R"(get_page_context {"categories":["links"],"force":true,"maxDepth":3,"profileId":"p","url":"http://x/"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"page":"p"}}],"successCount":1,"totalCount":1})"}},
          {"get_page_context",
           R"({"url":"","categories":null})",
           {kPage},
           {R"(get_page_context {"profileId":"p"})", R"({"page":"p"})"},
           {R"(get_page_context {"categories":null,"profileId":"p"})", R"({"page":"p"})"},
           {R"(get_page_context {"categories":null,"profileId":"p"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"page":"p"}}],"successCount":1,"totalCount":1})"}},
          {"my_tool",
           R"({"a":1})",
           {kRan},
           {"", R"(rpc error: JSON RPC invalid params: unknown tool "my_tool")"},
           {R"(call_tool {"id":"\u003cid\u003e","name":"my_tool","params":{"a":1},"profileId":"p"} (long))", "hi"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"unknown tool: my_tool"}],"successCount":0,"totalCount":1})"}},
          {"srv:my_tool",
           R"({"a":1})",
           {kTask},
           {"", R"(rpc error: JSON RPC invalid params: unknown tool "srv:my_tool")"},
           {R"(call_tool {"id":"\u003cid\u003e","name":"my_tool","params":{"a":1},"profileId":"p"} (long))",
            "Task running asynchronously (taskId: \"T1\"). Call get_call_tool_result with taskId=\"T1\" to poll for the result.\n{\"status\":\"running\",\"taskId\":\"T1\"}"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"unknown tool: srv:my_tool"}],"successCount":0,"totalCount":1})"}},
          {"call_tool",
           R"({"name":"my_tool","params":{"a":1}})",
           {kRan},
           {R"(call_tool {"id":"\u003cid\u003e","name":"my_tool","params":{"a":1},"profileId":"p"} (long))", "hi"},
           {"", R"(ERROR: {"error": "call_tool cannot be called from call_tool"})"},
           {R"(call_tool {"id":"\u003cid\u003e","name":"my_tool","params":{"a":1},"profileId":"p"} (long))",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"content":[{"text":"hi","type":"text"}]}}],"successCount":1,"totalCount":1})"}},
          {"call_tool",
           R"({"name":"srv:my_tool"})",
           {kTask},
           {R"(call_tool {"id":"\u003cid\u003e","name":"my_tool","params":{},"profileId":"p"} (long))",
            "Task running asynchronously (taskId: \"T1\"). Call get_call_tool_result with taskId=\"T1\" to poll for the result.\n{\"status\":\"running\",\"taskId\":\"T1\"}"},
           {"", R"(ERROR: {"error": "call_tool cannot be called from call_tool"})"},
           {R"(call_tool {"id":"\u003cid\u003e","name":"srv:my_tool","profileId":"p"} (long))",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"status":"running","taskId":"T1"}}],"successCount":1,"totalCount":1})"}},
          {"batch_call_tools",
           R"({"tools":[{"name":"get_tool_info","arguments":{"name":"t"}}]})",
           {kInfo},
           {R"(get_tool_info {"name":"t","profileId":"p"})",
            R"({"failureCount":0,"results":[{"index":0,"success":true,"result":{"description":"d","extra":1,"name":"t","status":"active"}}],"successCount":1,"totalCount":1})"},
           {"", R"(ERROR: {"error": "batch_call_tools cannot be called from call_tool"})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"batch_call_tools cannot be called from batch_call_tools"}],"successCount":0,"totalCount":1})"}},
          {"nope",
           "{}",
           {},
           {"", R"(rpc error: JSON RPC invalid params: unknown tool "nope")"},
           {R"(call_tool {"id":"\u003cid\u003e","name":"nope","params":{},"profileId":"p"} (long))",
            R"(ERROR: {"error": "no answer for call_tool"})"},
           {"",
            R"({"failureCount":1,"results":[{"index":0,"success":false,"error":"unknown tool: nope"}],"successCount":0,"totalCount":1})"}},
      };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + " " + row.args);
    const struct {
      Route route;
      const char* name;
      const Outcome& expected;
    } routes[] = {{Route::kToolsCall, "tools/call", row.tools_call},
                  {Route::kCallTool, "call_tool", row.call_tool},
                  {Route::kBatch, "batch", row.batch}};
    for (const auto& r : routes) {
      const Outcome got = Exchange(row.answers, Request(r.route, row.tool, row.args));
      EXPECT_EQ(got.sent, r.expected.sent) << r.name;
      EXPECT_EQ(got.returned, r.expected.returned) << r.name;
    }
  }
}

// What the client reads back in cases the route table does not hold: the
// decoding's refusals, and failures that the application reports without
// failing the call.
TEST_F(ToolRoutes, RefusalsAndReportedFailures) {
  const struct {
    const char* what;
    std::vector<Answer> answers;
    std::string request;
    std::string returned;
  } cases[] = {
      {"a member that matches no field",
       {},
       Request(Route::kToolsCall, "get_call_tool_result", R"({"taskId":"t","extra":1})"),
       R"(rpc error: unmarshaling: json: unknown field "extra")"},
      {"a member of the wrong kind",
       {},
       Request(Route::kToolsCall, "call_tool", R"({"name":5})"),
       "rpc error: unmarshaling: json: cannot unmarshal number into field RunScriptInput.name of type string"},
      {"arguments that are not an object",
       {},
       Request(Route::kToolsCall, "call_tool", R"([1])"),
       "rpc error: unmarshaling: json: cannot unmarshal array into record RunScriptInput"},
      {"a polled task that was cancelled",
       {{"get_call_tool_result", R"({"status":"cancelled","taskId":"t"})", ""}},
       Request(Route::kToolsCall, "get_call_tool_result", R"({"taskId":"t"})"),
       R"(ERROR: {"status":"cancelled","taskId":"t"})"},
      {"a polled task that failed",
       {{"get_call_tool_result", R"({"status":"failed","error":"boom"})", ""}},
       Request(Route::kToolsCall, "get_call_tool_result", R"({"taskId":"t"})"),
       R"(ERROR: {"error":"boom","status":"failed"})"},
      {"an installed tool reporting its own failure",
       {{"call_tool", R"({"content":[{"type":"text","text":"no such city"}],"isError":true})", ""}},
       Request(Route::kToolsCall, "call_tool", R"({"name":"weather"})"),
       "ERROR: no such city"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(c.answers, c.request).returned, c.returned) << c.what;
  }
}

// A batch cancelled while its first entry runs starts no further entry, and
// its summary answers the one that ran.
TEST_F(ToolRoutes, ABatchCancelledAfterItsFirstEntryStops) {
  const std::string entry = R"({"name":"call_tool","arguments":{"name":"step"}})";
  const Outcome got = Exchange(
      {{"call_tool", R"("done")", ""}},
      Request(Route::kToolsCall, "batch_call_tools", R"({"tools":[)" + entry + "," + entry + "," + entry + "]}"),
      [](const Context& ctx) { Context(ctx).Cancel(); });
  EXPECT_EQ(got.sent, R"(call_tool {"id":"\u003cid\u003e","name":"step","profileId":"p"} (long))");
  EXPECT_EQ(
      got.returned,
      R"({"failureCount":0,"results":[{"index":0,"success":true,"result":"done"}],"successCount":1,"totalCount":1})");
}

// The log line of an installed tool's call hides the values of members that
// name secrets; the browser application still gets them whole.
TEST_F(ToolRoutes, SecretsReachTheApplicationButNotTheLog) {
  const std::string params = R"({"user":"ann","password":"hunter2","auth":{"accessToken":"t0k"},"keyboard":"Enter"})";
  const Outcome got = Exchange({{"call_tool", R"({"content":[{"type":"text","text":"ok"}]})", ""}},
                               Request(Route::kCallTool, "login", params));
  EXPECT_EQ(got.sent, R"(call_tool {"id":"\u003cid\u003e","name":"login","params":{"auth":{"accessToken":"t0k"},)"
                      R"("keyboard":"Enter","password":"hunter2","user":"ann"},"profileId":"p"} (long))");
  EXPECT_EQ(got.returned, "ok");
  EXPECT_EQ(log_.Count(R"([MCP] Executing tool: login with arguments: {"auth":"[redacted]","keyboard":"Enter",)"
                       R"("password":"[redacted]","user":"ann"} (profile: p))"),
            1)
      << ::testing::PrintToString(log_.Lines());
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("t0k"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace pw::server
