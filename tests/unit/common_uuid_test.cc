// UUIDs as the pipe requests carry them: the canonical form with the version
// and variant bits set, and no identifier at all when the random source fails.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/uuid.h"

namespace pw {
namespace {

Status CountingBytes(unsigned char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(0xf0 + i);
  return Status::Ok();
}

Status FailingSource(unsigned char*, std::size_t) { return Status::Error("the random source failed"); }

TEST(Uuid, CanonicalFormWithVersionAndVariantBits) {
  Result<std::string> fixed = NewUuid(CountingBytes);
  ASSERT_TRUE(fixed.ok());
  // Byte 6 keeps its low nibble under version 4; byte 8 its low six bits under the variant.
  EXPECT_EQ(fixed.value(), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");

  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Result<std::string> id = NewUuid();
    ASSERT_TRUE(id.ok()) << id.message();
    EXPECT_TRUE(std::regex_match(id.value(), form)) << id.value();
    seen.insert(id.value());
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, AFailedRandomReadGivesAnErrorNotAnIdentifier) {
  Result<std::string> id = NewUuid(FailingSource);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.message(), "failed to generate UUID: the random source failed");
}

}  // namespace
}  // namespace pw
