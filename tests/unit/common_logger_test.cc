// Outside text in a log line: control characters and line separators are
// escaped so that no such text starts a line, and long values are cut at
// 1 KiB, never inside a character, with their full size noted.
#include <gtest/gtest.h>

#include <string>

#include "common/logger.h"
#include "json/parse.h"

namespace pw::logger {
namespace {

TEST(LoggerOutside, EscapesWhatCouldBreakALine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"task-1", "task-1"},
      {"", ""},
      {"t\n2026/01/01 00:00:00 [MCP] forged", "t\\n2026/01/01 00:00:00 [MCP] forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"next\xc2\x85line sep\xe2\x80\xa8par\xe2\x80\xa9", "next\\u0085line sep\\u2028par\\u2029"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 C:\\path\\x",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 C:\\path\\x"},
      // A stray lead byte does not swallow the line feed after it.
      {"\xe0\nx", "\xe0\\nx"},
      {"\xc2\n", "\xc2\\n"},
      {"\xff\xfe", "\xff\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outside(c.in), c.out) << c.in;
  }
}

TEST(LoggerOutside, CutsAtOneKibibyteWithTheFullSizeNoted) {
  const std::string note = "... [cut: ";
  const struct {
    std::string in;
    std::string kept;  // what stays before the note; the whole text when not cut
    bool cut;
  } cases[] = {
      {std::string(1024, 'a'), std::string(1024, 'a'), false},
      {std::string(1025, 'a'), std::string(1024, 'a'), true},
      {std::string(50 << 20, 'z'), std::string(1024, 'z'), true},
      // A three-byte character across the limit is left out whole.
      {std::string(1022, 'a') + "\xe2\x82\xac" + "b", std::string(1022, 'a'), true},
      // Escapes count with their escaped length, and are not split either.
      {std::string(1023, 'a') + "\n", std::string(1023, 'a'), true},
      {std::string(600, '\n'),
       [] {
         std::string s;
         for (int i = 0; i < 512; ++i) s += "\\n";
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    const std::string out = Outside(c.in);
    if (!c.cut) {
      EXPECT_EQ(out, c.kept);
      continue;
    }
    EXPECT_EQ(out, c.kept + note + std::to_string(c.in.size()) + " bytes in all]") << out.substr(0, 40);
  }
}

TEST(LoggerOutside, JsonValuesAreWrittenThenCut) {
  const json::Value small = json::Parse(R"({"b":"x\ny","a":1})").value();
  EXPECT_EQ(OutsideJson(small), R"({"a":1,"b":"x\ny"})");
  json::Value big = json::Value::EmptyObject();
  big.Set("notes", std::string(5000, 's'));
  const std::string out = OutsideJson(big);
  EXPECT_EQ(out.substr(0, 10), R"({"notes":")");
  EXPECT_EQ(out.substr(1024), "... [cut: 5012 bytes in all]");
}

}  // namespace
}  // namespace pw::logger
