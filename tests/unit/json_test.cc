// The JSON writer's encoding rules and the reader's refusals of bad input.
#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "json/parse.h"
#include "json/write.h"

namespace pw::json {
namespace {

// Feeds literal text through the JSON parser, writer, stream reader and record decoder and
// compares the exact text, message or outcome that comes back. Writer cases mostly go through a
// parse followed by Marshal, so they pin both halves at once; the invalid UTF-8 cases call the
// string encoder directly. The decoder cases share one small record, filled afresh for each input.
// A text that fails to parse here is recorded as a failure and yields an empty string, so the
// remaining cases still run.
std::string Rewrite(const std::string& text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.message();
  return v.ok() ? Marshal(v.value()) : "";
}

// Numbers are written with the shortest digits that read back as the same double, so
// 123456789012345678901 becomes 12345678901234568 padded with zeros. Exponents appear from 1e21
// upwards and below 0.000001, and negative zero loses its sign.
TEST(JsonWriter, EncodingRules) {
  const struct {
    std::string in, out;
  } cases[] = {
      {R"( { "b" : 1 , "a" : [ true , null ] } )", R"({"a":[true,null],"b":1})"},
      {R"({"B":1,"a":2,"_":3})", R"({"B":1,"_":3,"a":2})"},  // byte order, not letter order
      {R"({"k":1,"k":2})", R"({"k":2})"},                    // repeated key: the last wins
      {R"("<a href='x'>&</a>")", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {R"("q\"b\\n\n t\t\u0001\u001f")", R"("q\"b\\n\n t\t\u0001\u001f")"},
      {"\"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80\""},
      {"3.0", "3"},
      {"-0.0", "0"},
      {"1e21", "1e+21"},
      {"123456789012345678901", "123456789012345680000"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"-2.5E-10", "-2.5e-10"},
      {"0.1", "0.1"},
      {"9007199254740993", "9007199254740992"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rewrite(c.in), c.out) << c.in;
}

// Each byte that cannot be part of a valid sequence gets its own replacement, so the three-byte
// surrogate gives three, while a lead byte cut short gives one.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                      // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Only the members added by call keep their order; the nested value is marshalled with sorted
// keys, so y,x comes out as x,y.
TEST(JsonWriter, RecordsKeepDeclaredOrder) {
  std::string out;
  ObjectWriter(out)
      .String("z", "1")
      .Bool("a", true)
      .Number("m", 100)
      .Value("o", Parse(R"({"y":1,"x":2})").value())
      .End();
  EXPECT_EQ(out, R"({"z":"1","a":true,"m":100,"o":{"x":2,"y":1}})");
}

// Keeping numbers beyond a double's range does not loosen the grammar: a trailing x or a leading
// zero is still refused beside 1e999.
TEST(JsonParse, RefusesBadInputWithoutHarm) {
  const std::string refused[] = {
      "",   "{", "[1,]", "{\"a\" 1}", "nul",      "1 2",    "\"\\x\"", "01", "[1]x", std::string("\0", 1),
      "1e", "-", "1.e5", "1e+-5",     "[1e999x]", "-01e999"};
  for (const auto& text : refused) EXPECT_FALSE(Parse(text).ok()) << text;
}

TEST(JsonParse, DepthLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(kMaxDepth)).ok());
  Result<Value> too_deep = Parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.message(), "exceeded max depth");
}

TEST(JsonStream, ReadsSuccessiveValues) {
  // The input stops inside an object, so four values are followed by an error and not by a clean
  // end.
  const std::string input = "{\"a\":1}[2,3]\n \"s\" 4 {\"b\":";
  size_t pos = 0;
  StreamReader reader([&](char* buf, size_t size) -> std::ptrdiff_t {
    // A read of zero bytes tells the reader that the input is over.
    if (pos == input.size()) return 0;
    buf[0] = input[pos++];  // one byte at a time: values must not depend on chunking
    (void)size;
    return 1;
  });
  std::vector<std::string> seen;
  Value v;
  std::string error;
  StreamReader::Outcome outcome;
  while ((outcome = reader.Next(&v, &error)) == StreamReader::Outcome::kValue) seen.push_back(Marshal(v));
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", "[2,3]", R"("s")", "4"}));
  EXPECT_EQ(outcome, StreamReader::Outcome::kError);

  StreamReader empty([](char*, size_t) -> std::ptrdiff_t { return 0; });
  EXPECT_EQ(empty.Next(&v, &error), StreamReader::Outcome::kEnd);
}

struct Sample {
  std::string name;
  std::optional<Value> params;
  std::optional<int64_t> depth;
  std::optional<std::vector<std::string>> tags;
};

// The text must be valid JSON, since the parse result is unwrapped unchecked. The decoder writes
// through pointers into the caller's record.
Status DecodeSample(const std::string& text, Sample* s) {
  return DecodeRecord(Parse(text).value(), "Sample",
                      {StringField("name", &s->name), ObjectField("params", &s->params),
                       OptionalIntField("maxDepth", &s->depth), StringListField("tags", &s->tags)},
                      UnknownMembers::kRefuse);
}

TEST(JsonDecode, MatchesKeysExactlyThenIgnoringCase) {
  Sample s;
  ASSERT_TRUE(DecodeSample(R"({"NAME":"a","maxdepth":2,"tags":["x"]})", &s).ok());
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(s.depth, 2);
  Sample repeated;
  ASSERT_TRUE(DecodeSample(R"({"name":"a","Name":"b"})", &repeated).ok());
  // Sorted by bytes, "Name" would come before "name" and leave "a"; getting "b" shows that parsing
  // keeps the order of the text.
  EXPECT_EQ(repeated.name, "b");  // applied in arrival order
  Sample nulls;
  ASSERT_TRUE(DecodeSample(R"({"name":null,"params":null,"maxDepth":null})", &nulls).ok());
  EXPECT_FALSE(nulls.params.has_value());
  EXPECT_FALSE(nulls.depth.has_value());
  // A bare null counts as a record with no members, whereas an array or a string is refused.
  Sample none;
  EXPECT_TRUE(DecodeSample("null", &none).ok());
}

// For a list the message names the offending element's kind, so [1] reports a number where a
// string was wanted.
TEST(JsonDecode, Refusals) {
  const struct {
    std::string in, message;
  } cases[] = {
      {R"({"nope":1})", R"(json: unknown field "nope")"},
      {R"({"name":5})", "json: cannot unmarshal number into field Sample.name of type string"},
      {R"({"params":"x"})", "json: cannot unmarshal string into field Sample.params of type object"},
      {R"({"maxDepth":2.5})", "json: cannot unmarshal number into field Sample.maxDepth of type int"},
      {R"({"tags":[1]})", "json: cannot unmarshal number into field Sample.tags of type string"},
      {"[]", "json: cannot unmarshal array into record Sample"},
      {R"("x")", "json: cannot unmarshal string into record Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_EQ(DecodeSample(c.in, &s).message(), c.message) << c.in;
  }
}

}  // namespace
}  // namespace pw::json
