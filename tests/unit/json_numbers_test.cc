// Numbers as they are read: every number is the double nearest its text, and
// one beyond the range of a double is refused rather than read as infinity,
// which nothing could write back. Zeros with large exponents once came out
// as arbitrary numbers (found by fuzzing script output).
#include <string>

#include <gtest/gtest.h>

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

TEST(JsonNumbers, BeyondTheRangeOfADoubleIsRefused) {
  for (const std::string in : {"2e308", "1.7976931348623159e308", "-1e400", "[1,2e308]"}) {
    Result<Value> v = Parse(in);
    ASSERT_FALSE(v.ok()) << in << " read as " << Marshal(v.value());
    EXPECT_NE(v.message().find("Number too big"), std::string::npos) << v.message();
  }
  // The same on a stream: the value is refused, the reader stops there.
  std::string input = "{\"id\":2e308} 1";
  StreamReader reader([&](char* buffer, std::size_t size) -> std::ptrdiff_t {
    const std::size_t n = std::min(size, input.size());
    input.copy(buffer, n);
    input.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
  });
  Value value;
  std::string error;
  EXPECT_EQ(reader.Next(&value, &error), StreamReader::Outcome::kError);
  EXPECT_NE(error.find("Number too big"), std::string::npos) << error;
}

}  // namespace
}  // namespace pw::json
