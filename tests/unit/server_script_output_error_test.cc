// A script's own report of failure: only the boolean true in `isError` of an
// output object counts, and it leaves the content the output yields as it is.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "server/script_output.h"

namespace pw::server {
namespace {

TEST(ScriptOutputError, OnlyTheBooleanTrueOfAnObjectCounts) {
  const struct {
    const char* output;
    bool is_error;
    std::size_t items;  // what the conversion yields beside it
  } cases[] = {
      {R"({"isError":true,"content":[{"type":"text","text":"boom"}]})", true, 1},
      {R"({"content":[{"type":"text","text":"ok"}],"isError":true,"structuredContent":{"a":1}})", true, 1},
      {R"({"isError":true})", true, 0},
      {R"({"isError":false,"content":[{"type":"text","text":"ok"}]})", false, 1},
      {R"({"isError":"true","content":[{"type":"text","text":"ok"}]})", false, 1},
      {R"({"isError":1})", false, 0},
      {R"({"isError":null})", false, 0},
      {R"({"content":[{"type":"text","text":"ok"}]})", false, 1},
      {R"({"output":{"isError":true}})", false, 0},  // nested deeper: not this output's
      {R"([{"isError":true}])", false, 0},
      {R"("isError")", false, 0},
  };
  for (const auto& c : cases) {
    const json::Value output = json::Parse(c.output).value();
    EXPECT_EQ(ScriptOutputIsError(&output), c.is_error) << c.output;
    std::vector<mcp::ContentItem> items;
    (void)ScriptOutputToMcpContent(&output, &items);
    EXPECT_EQ(items.size(), c.items) << c.output;
  }
  EXPECT_FALSE(ScriptOutputIsError(nullptr));
}

}  // namespace
}  // namespace pw::server
