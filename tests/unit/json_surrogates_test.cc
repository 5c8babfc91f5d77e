// A surrogate escape without its other half is read as U+FFFD, one for each
// such escape, by every way of reading (a copy, in place, a stream cut into
// pieces of any size); a whole pair still gives its character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/write.h"

namespace pw::json {
namespace {

const std::string kFffd = "\xef\xbf\xbd";
const std::string kGrin = "\xf0\x9f\x98\x80";  // U+1F600, "\ud83d\ude00"

// The value read from a stream that hands over `piece` bytes per read, then
// checks that the stream ends cleanly after it.
std::string ReadStream(const std::string& text, size_t piece) {
  size_t pos = 0;
  StreamReader reader([&](char* buffer, size_t size) -> std::ptrdiff_t {
    const size_t n = std::min({size, piece, text.size() - pos});
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  });
  Value value;
  std::string error;
  if (reader.Next(&value, &error) != StreamReader::Outcome::kValue) return "error " + error;
  if (reader.Next(&value, &error) != StreamReader::Outcome::kEnd) return "no clean end";
  return Marshal(value);
}

TEST(JsonSurrogates, LoneEscapesBecomeOneReplacementEach) {
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"lone high", R"("\ud800")", "\"" + kFffd + "\""},
      {"lone low", R"("a\uDC00b")", "\"a" + kFffd + "b\""},
      {"high at the end of a string", R"(["x\uDBFF","y"])", "[\"x" + kFffd + "\",\"y\"]"},
      {"high before another escape", R"("\uD800\n\uD800\u0041")", "\"" + kFffd + "\\n" + kFffd + "A\""},
      {"high before a high and its low", R"("\uD800\uD83D\uDE00")", "\"" + kFffd + kGrin + "\""},
      {"low before a high", R"("\uDE00\uD83D")", "\"" + kFffd + kFffd + "\""},
      {"two lows", R"("\udc00\udfff")", "\"" + kFffd + kFffd + "\""},
      {"whole pair", R"("\ud83d\ude00\uD83D\uDE00")", "\"" + kGrin + kGrin + "\""},
      {"escaped backslash before u", R"("\\uD800\\\uD800")", "\"\\\\uD800\\\\" + kFffd + "\""},
      {"in a key", R"({"k\uD800":"\uDC00v"})", "{\"k" + kFffd + "\":\"" + kFffd + "v\"}"},
      {"raw bytes of a surrogate stay three", "\"\xed\xb0\x80\"", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    Result<Value> copy = Parse(c.in);
    ASSERT_TRUE(copy.ok()) << c.what << ": " << copy.message();
    EXPECT_EQ(Marshal(copy.value()), c.out) << c.what;
    std::string owned = c.in;
    Result<Value> in_place = ParseInPlace(&owned);
    ASSERT_TRUE(in_place.ok()) << c.what << ": " << in_place.message();
    EXPECT_EQ(Marshal(in_place.value()), c.out) << c.what;
    for (size_t piece = 1; piece <= c.in.size(); ++piece) {
      EXPECT_EQ(ReadStream(c.in, piece), c.out) << c.what << ", read " << piece << " bytes at a time";
    }
  }
}

TEST(JsonSurrogates, MalformedEscapesAreStillRefused) {
  const std::string refused[] = {R"("\uD80")", R"("\uD8x0")", R"("\uD800)", "\\uD800", R"("\uD800\)"};
  for (const auto& text : refused) {
    EXPECT_FALSE(Parse(text).ok()) << text;
    EXPECT_EQ(ReadStream(text, 1).rfind("error ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace pw::json
