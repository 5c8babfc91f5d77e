// Status kinds, which wrapping keeps, and a Result that refuses an ok status
// in place of a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace pw {
namespace {

// Which checks a status answers yes to, as a word each.
std::string KindsOf(const Status& s) {
  std::vector<std::string> kinds;
  if (s.ok()) kinds.push_back("ok");
  if (s.IsForeignListener()) kinds.push_back("foreign");
  if (s.IsTimedOut()) kinds.push_back("timed-out");
  if (s.IsClosed()) kinds.push_back("closed");
  if (s.IsExited()) kinds.push_back("exited");
  if (s.IsNotFound()) kinds.push_back("not-found");
  if (s.IsPermissionDenied()) kinds.push_back("denied");
  std::string text;
  for (const std::string& k : kinds) text += (text.empty() ? "" : " ") + k;
  return text;
}

TEST(Status, EachKindIsToldApartAndSurvivesWrapping) {
  const struct {
    Status status;
    const char* kinds;
  } cases[] = {
      {Status::Ok(), "ok"},
      {Status::Error("e"), ""},
      {Status::ForeignListener("e"), "foreign"},
      {Status::TimedOut("e"), "timed-out"},
      {Status::Closed("e"), "closed"},
      {Status::Exited("e"), "exited"},
      {Status::NotFound("e"), "not-found"},
      {Status::PermissionDenied("e"), "denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindsOf(c.status), c.kinds) << c.kinds;
    if (c.status.ok()) continue;
    const Status wrapped = c.status.Wrap("outer: ").Wrap("top: ");
    EXPECT_EQ(KindsOf(wrapped), c.kinds);
    EXPECT_EQ(wrapped.message(), "top: outer: e");
  }
}

// Wrapping an ok status is a caller's mistake: asserted, and without
// assertions an error of no kind rather than a success.
TEST(StatusDeathTest, WrappingAnOkStatusIsAsserted) {
  Status wrapped_ok;
  EXPECT_DEBUG_DEATH(wrapped_ok = Status::Ok().Wrap("failed: "), "Wrap of an ok status");
#ifdef NDEBUG
  EXPECT_EQ(KindsOf(wrapped_ok), "");
  EXPECT_EQ(wrapped_ok.message(), "failed: ");
#endif
}

TEST(Result, CarriesAValueOrAnErrorWithItsKind) {
  const Result<std::string> value = std::string("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "v");

  const Result<std::string> closed = Status::Closed("write: use of closed connection");
  EXPECT_FALSE(closed.ok());
  EXPECT_TRUE(closed.status().IsClosed());
  EXPECT_EQ(closed.message(), "write: use of closed connection");
}

// An ok status says nothing about a value: made into a Result it is an error,
// never an ok result whose value is missing.
TEST(Result, RefusesAnOkStatusInPlaceOfAValue) {
  const Result<std::string> r = Status::Ok();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(KindsOf(r.status()), "");
  EXPECT_EQ(r.message(), "internal error: a result was made from an ok status, without a value");
}

}  // namespace
}  // namespace pw
