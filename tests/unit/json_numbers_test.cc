// Numbers as they are read: every number is the double nearest its text, and
// one beyond the range of a double is kept as written (it once ended the
// session), reads as an infinity where a double is asked of it, and is
// refused by a field that must hold an integer. Zeros with large exponents
// once came out as arbitrary numbers (found by fuzzing script output).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <cmath>

#include "json/decode.h"
#include "json/parse.h"
#include "json/write.h"

namespace pw::json {
namespace {

TEST(JsonNumbers, ReadAsTheNearestDouble) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"0e255", "0"},
      {"[0e255,-0.0E300,0.000e300,0e-400]", "[0,0,0,0]"},
      {"1e-400", "0"},
      {"-1e-330", "0"},
      {"2.4703282292062328e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"9007199254740993", "9007199254740992"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"0.1", "0.1"},
      {"-2.5E-10", "-2.5e-10"},
      {"{\"id\":7,\"n\":-0}", "{\"id\":7,\"n\":0}"},
  };
  for (const auto& c : cases) {
    Result<Value> v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.message();
    EXPECT_EQ(Marshal(v.value()), c.out) << c.in;
  }
}

TEST(JsonNumbers, BeyondTheRangeOfADoubleIsKeptAsWritten) {
  // The last case, found by fuzzing, holds an escape, which the reader once
  // took down another road that refused such numbers.
  for (const std::string in :
       {"2e308", "1.7976931348623159e308", "-1e999", "[1,2e308]", "{\"a\":{\"b\":-1E+400}}", "{\"a\\nb\":1e700}"}) {
    Result<Value> v = Parse(in);
    ASSERT_TRUE(v.ok()) << in << ": " << v.message();
    EXPECT_EQ(Marshal(v.value()), in);
    const Value copy = v.value();  // copies keep the text too
    EXPECT_EQ(copy, v.value());
    EXPECT_EQ(Marshal(copy), in);
  }
  Result<Value> big = Parse("-1e999");
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big.value().is_number());
  EXPECT_EQ(big.value().as_number(), -HUGE_VAL);
  EXPECT_FALSE(big.value() == Parse("-2e999").value());
  EXPECT_FALSE(big.value() == Value(-HUGE_VAL));

  // On a stream the reader goes on to the next value.
  std::string input = "{\"id\":2e308} 1";
  StreamReader reader([&](char* buffer, std::size_t size) -> std::ptrdiff_t {
    const std::size_t n = std::min(size, input.size());
    input.copy(buffer, n);
    input.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
  });
  Value value;
  std::string error;
  ASSERT_EQ(reader.Next(&value, &error), StreamReader::Outcome::kValue) << error;
  EXPECT_EQ(Marshal(value), "{\"id\":2e308}");
  ASSERT_EQ(reader.Next(&value, &error), StreamReader::Outcome::kValue) << error;
  EXPECT_EQ(Marshal(value), "1");
}

TEST(JsonNumbers, AnIntegerFieldRefusesANumberBeyondADoublesRange) {
  for (const char* in : {"{\"maxDepth\":2e308}", "{\"maxDepth\":-1e999}"}) {
    std::optional<int64_t> depth;
    const Status s = DecodeRecord(Parse(in).value(), "PageContextInput", {OptionalIntField("maxDepth", &depth)},
                                  UnknownMembers::kRefuse);
    ASSERT_FALSE(s.ok()) << in;
    EXPECT_NE(s.message().find("maxDepth"), std::string::npos) << s.message();
    EXPECT_FALSE(depth.has_value());
  }
}

}  // namespace
}  // namespace pw::json
