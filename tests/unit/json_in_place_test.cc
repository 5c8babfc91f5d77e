// Reading in place must give exactly what reading a copy gives: the same
// value, or the same failure.
#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "json/write.h"

namespace pw::json {
namespace {

// The value written back, or the failure's text.
std::string Outcome(const Result<Value>& r) { return r.ok() ? "value " + Marshal(r.value()) : "error " + r.message(); }

void ExpectSameAsParse(const std::string& text) {
  std::string owned = text;
  EXPECT_EQ(Outcome(ParseInPlace(&owned)), Outcome(Parse(text))) << text.substr(0, 200);
}

TEST(ParseInPlace, AgreesWithParse) {
  const std::string cases[] = {
      R"({"a":[1,"x",{"b":null}],"c":"d"})",
      R"(  "q\"b\\n\n t\t\u0001 \ud83d\ude00"  )",
      "[\"a\",\"\xe2\x80\xa8\"]",
      "",
      "   ",
      "{\"a\":1} x",
      "{\"a\":1}\n\t ",
      "{\"a\":1}{}",
      std::string("{\"a\":\"x\0y\"}", 12),
      std::string("{\"a\":1}\0", 8),
      R"({"a":"unterminated)",
      R"({"a":"bad \q escape"})",
      "[1,2",
      "-0.0",
      std::string(20000, '[') + std::string(20000, ']'),
      // Numbers beyond a double's range, which the application may answer
      // with, and strings that only look like them.
      R"({"id":1,"result":{"n":1e700,"m":[-2E+308,1e-999]}})",
      "[" + std::string(400, '9') + "]",
      R"({"a\nb":1e700,"s":"e123 and 12345"})",
      R"({"a":"1e700"})",
      "[1e700",
      // Only what stands outside strings counts; an escaped quote does not
      // end one, a quote after an even run of backslashes does.
      R"({"s":"x\"1e999","n":[1,2]})",
      R"({"s":"x\\","n":1e999})",
      R"({"s":"x\\\"1e999\\","n":2e308})",
      R"({"1e999":"e+123","E-400":1})",
      "{\"s\":\"" + std::string(400, '7') + "\",\"n\":-" + std::string(400, '7') + "}",
      R"({"s":"1e999 and unterminated)",
      R"(["\"",1e700 "x"])",
  };
  for (const std::string& text : cases) ExpectSameAsParse(text);
}

TEST(ParseInPlace, LargeStringsAnywhere) {
  const std::string big(100000, 'A');
  std::string escaped = big;
  escaped.replace(10, 1, "\\n\\u00e9\\\"");  // decoding moves the rest of the string
  const std::string cases[] = {
      "\"" + big + "\"",
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"a\nb"},{"type":"image","data":")" + big +
          R"(","mimeType":"image/png"}]}})",
      R"([{"k":"\t"},")" + escaped + R"(",")" + big + R"(","after"])",
      R"({"first":")" + big + "B" + R"(","second":")" + escaped + R"(","n":[1,2,{"x":")" + big + R"("}]})",
      R"({"a":")" + big + R"(" ,} )",
  };
  for (const std::string& text : cases) ExpectSameAsParse(text);
}

// A screenshot's base64 holds "e" and digits anywhere; such strings must not
// send the text through the slower guarded reading of a copy: the image is
// still handed the text's own buffer.
TEST(ParseInPlace, StringsThatLookLikeLongNumbersStayInPlace) {
  std::string image(200000, 'A');
  image.replace(1000, 5, "e1234");
  image.replace(5000, 7, "E+99999");
  image.replace(9000, 301, std::string(301, '9'));
  for (const std::string& tail : {std::string("1}"), std::string("1e999}")}) {
    SCOPED_TRACE(tail);
    std::string text = R"({"data":")" + image + R"(","n":)" + tail;
    const std::string copy = text;
    const char* buffer = text.data();
    Result<Value> value = ParseInPlace(&text);
    ASSERT_TRUE(value.ok()) << value.message();
    EXPECT_EQ(value->Find("data")->as_string(), image);
    const bool long_number = tail != "1}";
    EXPECT_EQ(value->Find("data")->as_string().data() == buffer, !long_number)
        << "only a number outside strings takes the guarded reading of a copy";
    EXPECT_EQ(value->Find("n")->is_number_beyond_double(), long_number);
    EXPECT_EQ(Outcome(value), Outcome(Parse(copy)));
  }
}

}  // namespace
}  // namespace pw::json
