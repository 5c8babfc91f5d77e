/*
 * Holds each tool as a shared immutable object under one lock, and caches the rendered first page
 * until the next Add drops it.
 */
#include "mcp/tool_table.h"

namespace pw::mcp {

void ToolTable::Add(std::vector<Tool> tools) {
  MutexLock lock(&mu_);
  for (Tool& t : tools) {
    // Copied first, because t is moved from in the statement that uses the key.
    std::string name = t.name;
    tools_[name] = std::make_shared<const Tool>(std::move(t));
  }
  first_page_.reset();
}

std::shared_ptr<const Tool> ToolTable::Find(const std::string& name) const {
  MutexLock lock(&mu_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

ToolTable::ToolList ToolTable::SortedTools() const {
  MutexLock lock(&mu_);
  return SortedLocked();
}

std::shared_ptr<const std::string> ToolTable::FirstPage(const RenderFn& render) const {
  MutexLock lock(&mu_);
  // Uses SortedLocked because mu_ is already held; render must not call back into this table.
  if (!first_page_) first_page_ = std::make_shared<const std::string>(render(SortedLocked()));
  return first_page_;
}

ToolTable::ToolList ToolTable::SortedLocked() const {
  ToolList tools;
  for (const auto& [name, tool] : tools_) tools.push_back(tool);  // std::map: byte order
  return tools;
}

}  // namespace pw::mcp
