// The store of completions that overtook their task's recording: bounded in
// entries and bytes, oldest dropped first, expired in arrival order, and only
// what an announcement needs kept.
#include <gtest/gtest.h>

#include <string>

#include "server/early_completions.h"

namespace pw::server {
namespace {

using namespace std::chrono_literals;
using Clock = EarlyCompletions::Clock;

bridge::TaskCompletion Completion(const std::string& id, std::string error = "", std::size_t output_bytes = 0) {
  bridge::TaskCompletion r;
  r.id = id;
  r.status = error.empty() ? "completed" : "failed";
  if (!error.empty()) r.error = bridge::TaskError{std::move(error)};
  if (output_bytes > 0) {
    json::Value output = json::Value::EmptyObject();
    output.Set("blob", std::string(output_bytes, 'x'));
    r.output = std::move(output);
  }
  return r;
}

TEST(EarlyCompletions, KeepsTheNewestWithinTheEntryLimit) {
  EarlyCompletions store(EarlyCompletions::Limits{.entries = 3});
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 10; ++i) store.Put("t" + std::to_string(i), Completion("x"), t0);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"t7", "t8", "t9"}));
  EXPECT_FALSE(store.Take("t6", t0));

  // A second completion of a kept id replaces it and becomes the newest.
  store.Put("t7", Completion("t7", "second"), t0);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"t8", "t9", "t7"}));
  store.Put("t10", Completion("x"), t0);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"t9", "t7", "t10"}));

  std::optional<bridge::TaskCompletion> taken = store.Take("t7", t0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, "t7");
  EXPECT_EQ(taken->status, "failed");
  ASSERT_TRUE(taken->error);
  EXPECT_EQ(taken->error->message, "second");
  EXPECT_FALSE(store.Take("t7", t0)) << "taken once";
  EXPECT_EQ(store.size(), 2u);
}

TEST(EarlyCompletions, KeepsNoOutputAndStaysWithinTheByteLimit) {
  EarlyCompletions store(EarlyCompletions::Limits{.entries = 1000, .bytes = 10000});
  const Clock::time_point t0 = Clock::now();
  // Outputs of a megabyte each are not kept at all.
  for (int i = 0; i < 20; ++i) store.Put("big" + std::to_string(i), Completion("x", "", 1 << 20), t0);
  EXPECT_EQ(store.size(), 20u);
  EXPECT_LE(store.bytes(), 20u * 16);
  std::optional<bridge::TaskCompletion> taken = store.Take("big3", t0);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->output);
  EXPECT_EQ(taken->status, "completed");
  EXPECT_FALSE(taken->error);

  // Error texts count: the oldest go until the rest fits.
  for (int i = 0; i < 10; ++i) store.Put("e" + std::to_string(i), Completion("x", std::string(3000, 'e')), t0);
  EXPECT_LE(store.bytes(), 10000u);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"e7", "e8", "e9"}));
  // One entry larger than the whole limit is not kept, and takes the rest with it.
  store.Put("huge", Completion("x", std::string(20000, 'h')), t0);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.bytes(), 0u);
}

TEST(EarlyCompletions, ExpiresInArrivalOrder) {
  EarlyCompletions store(EarlyCompletions::Limits{.lifetime = 60s});
  const Clock::time_point t0 = Clock::now();
  store.Put("a", Completion("a"), t0);
  store.Put("b", Completion("b"), t0 + 20s);
  store.Put("c", Completion("c"), t0 + 40s);
  // Within its lifetime an entry is taken; past it, it is gone.
  EXPECT_TRUE(store.Take("b", t0 + 80s));
  EXPECT_FALSE(store.Take("a", t0 + 61s));
  // A new completion drops the expired ones from the front, and only them.
  store.Put("d", Completion("d"), t0 + 90s);
  store.Put("e", Completion("e"), t0 + 101s);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"d", "e"}));
  store.Put("f", Completion("f"), t0 + 150s);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"d", "e", "f"}));
  store.Put("g", Completion("g"), t0 + 151s);
  EXPECT_EQ(store.TaskIds(), (std::vector<std::string>{"e", "f", "g"}));
}

}  // namespace
}  // namespace pw::server
