// Taking a script's output gives the same content as reading it, and leaves
// the output untouched when nothing is found.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"
#include "server/script_output.h"

namespace pw::server {
namespace {

// Flattens the found flag and the items into one string, so a single comparison covers both and a
// mismatch prints every field. The item type appears as its enum number.
std::string Describe(bool found, const std::vector<mcp::ContentItem>& items) {
  std::string out = found ? "found;" : "none;";
  for (const auto& item : items) {
    out += std::to_string(static_cast<int>(item.type)) + ":" + item.text + ":" + item.mime_type + ":" + item.data + ";";
  }
  return out;
}

TEST(ScriptOutputTake, SameItemsAsReadingAndNothingTakenWhenNoneFound) {
  const std::string big(200000, 'Q');
  const std::string cases[] = {
      R"({"content":[]})",
      R"({"content":"text","taskId":"t1"})",
      R"({"content":[{"type":"image","data":")" + big + R"(","mimeType":"image/png"},{"type":"text","text":"b"}]})",
      R"({"content":[{"type":"audio","data":"QU\r\nJD","mimeType":"audio/wav"},{"type":"image","data":"QUJD"}]})",
      R"({"content":[{"type":"image","data":"QUJ","mimeType":"image/png"},{"type":"image","data":7,"mimeType":"x"}]})",
  };
  for (const std::string& text : cases) {
    const json::Value original = json::Parse(text).value();
    std::vector<mcp::ContentItem> read, taken;
    const bool read_found = ScriptOutputToMcpContent(&original, &read);
    // The taking form may change its argument, so it works on a copy, and `original` stays as the
    // yardstick for both comparisons.
    json::Value owned = original;
    const bool take_found = TakeScriptOutputAsMcpContent(&owned, &taken);
    EXPECT_EQ(Describe(take_found, taken), Describe(read_found, read)) << text.substr(0, 80);
    // Only the not-found case fixes what remains of the output. After a successful take the test
    // makes no demand on `owned`, since its content may have been moved into `taken`.
    if (!take_found) {
      EXPECT_EQ(json::Marshal(owned), json::Marshal(original));
    }
  }
}

}  // namespace
}  // namespace pw::server
