// The two quoting forms side by side: the JSON form escapes only what JSON
// requires and keeps every other byte (clients read the tool errors as JSON),
// the visible form leaves nothing invisible or undecodable raw (the command
// line's messages).
#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"

namespace pw {
namespace {

TEST(Quote, JsonAndVisibleForms) {
  const struct {
    std::string text, json, visible;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"plain 'text'", R"("plain 'text'")", R"("plain 'text'")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\a\b\f\v\x01\x1f\x7f", "\"\\u0007\\u0008\\u000c\\u000b\\u0001\\u001f\x7f\"", R"("\a\b\f\v\x01\x1f\x7f")"},
      // é is kept by both; U+0085, U+00AD, U+2028, U+FEFF only by the JSON form.
      {"\xc3\xa9\xc2\x85\xc2\xad\xe2\x80\xa8\xef\xbb\xbf", "\"\xc3\xa9\xc2\x85\xc2\xad\xe2\x80\xa8\xef\xbb\xbf\"",
       R"("é\u0085\u00ad\u2028\ufeff")"},
      // Not UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
      {"\xff\xc3", "\"\xff\xc3\"", R"("\xff\xc3")"},
      {"\xc0\xaf\xed\xa0\x80", "\"\xc0\xaf\xed\xa0\x80\"", R"("\xc0\xaf\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteJsonString(c.text), c.json) << c.text;
    EXPECT_EQ(QuoteVisible(c.text), c.visible) << c.text;
  }
}

}  // namespace
}  // namespace pw
