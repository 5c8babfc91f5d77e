#include "server/early_completions.h"

namespace pw::server {

void EarlyCompletions::Put(const std::string& task_id, const bridge::TaskCompletion& response, Clock::time_point now) {
  if (auto it = index_.find(task_id); it != index_.end()) Erase(it->second);
  // Expired entries are all at the front, so this stops at the first live one.
  while (!order_.empty() && Expired(order_.front(), now)) Erase(order_.begin());

  Entry entry;
  entry.task_id = task_id;
  entry.status = response.status;
  if (response.error) entry.error = response.error->message;
  entry.arrived = now;
  entry.bytes = entry.task_id.size() + entry.status.size() + (entry.error ? entry.error->size() : 0);
  bytes_ += entry.bytes;
  order_.push_back(std::move(entry));
  index_.emplace(task_id, std::prev(order_.end()));
  // An entry larger than the byte limit on its own drops itself here.
  while (!order_.empty() && (order_.size() > limits_.entries || bytes_ > limits_.bytes)) Erase(order_.begin());
}

std::optional<bridge::TaskCompletion> EarlyCompletions::Take(const std::string& task_id, Clock::time_point now) {
  auto it = index_.find(task_id);
  if (it == index_.end()) return std::nullopt;
  Entry& entry = *it->second;
  std::optional<bridge::TaskCompletion> taken;
  if (!Expired(entry, now)) {
    taken.emplace();
    // Copied because Erase still needs it as the index key. The moves below do not upset the byte
    // total, as Put stored the entry's size.
    taken->id = entry.task_id;
    taken->status = std::move(entry.status);
    if (entry.error) taken->error = bridge::TaskError{std::move(*entry.error)};
  }
  Erase(it->second);
  return taken;
}

std::vector<std::string> EarlyCompletions::TaskIds() const {
  std::vector<std::string> ids;
  ids.reserve(order_.size());
  for (const Entry& e : order_) ids.push_back(e.task_id);
  return ids;
}

void EarlyCompletions::Erase(Order::iterator it) {
  bytes_ -= it->bytes;
  // The key lies in the list node, so the node goes last.
  index_.erase(it->task_id);
  order_.erase(it);
}

}  // namespace pw::server
