// Task completions that arrived before the answer naming their task was
// recorded. The browser application may send any number of completions for
// tasks this server never recorded, so the store is bounded in entries and
// bytes, keeps only what an announcement needs, and forgets in arrival order:
// each completion costs the same whatever the store holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/pipe_client.h"

namespace pw::server {

class EarlyCompletions {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t entries = 1000;
    std::size_t bytes = 4u << 20;  // task ids, statuses and error texts together
    std::chrono::seconds lifetime{60};
  };

  EarlyCompletions() = default;
  explicit EarlyCompletions(Limits limits) : limits_(limits) {}

  // Keeps the completion of `task_id` as the newest entry (replacing an
  // earlier one of the same id), after dropping the expired entries; then
  // drops the oldest while a limit is passed. Its output is not kept.
  void Put(const std::string& task_id, const bridge::TaskCompletion& response, Clock::time_point now);
  // Takes the completion kept for `task_id`; none when there is none or it expired.
  std::optional<bridge::TaskCompletion> Take(const std::string& task_id, Clock::time_point now);

  std::size_t size() const { return index_.size(); }
  std::size_t bytes() const { return bytes_; }
  // The task ids kept, oldest first.
  std::vector<std::string> TaskIds() const;

 private:
  struct Entry {
    std::string task_id;
    std::string status;
    std::optional<std::string> error;
    Clock::time_point arrived;
    std::size_t bytes = 0;
  };
  using Order = std::list<Entry>;

  bool Expired(const Entry& e, Clock::time_point now) const { return now - e.arrived > limits_.lifetime; }
  void Erase(Order::iterator it);

  Limits limits_;
  Order order_;  // oldest first: arrival times only grow along it
  std::unordered_map<std::string, Order::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace pw::server
