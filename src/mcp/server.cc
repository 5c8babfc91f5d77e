#include "mcp/server.h"

#include <algorithm>

#include "common/logger.h"
#include "mcp/connection.h"

namespace pw::mcp {

Server::Server(Identity identity) : identity_(std::move(identity)) {}
Server::~Server() = default;

void Server::AddTools(std::vector<Tool> tools) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Tool& t : tools) {
      std::string name = t.name;
      tools_[name] = std::make_shared<const Tool>(std::move(t));
    }
    first_page_.reset();
  }
  NotifyListChanged();
}

void Server::RemoveTools(const std::vector<std::string>& names) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& name : names) removed |= tools_.erase(name) > 0;
    if (removed) first_page_.reset();
  }
  if (removed) NotifyListChanged();
}

std::vector<std::shared_ptr<Session>> Server::Sessions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_;
}

std::shared_ptr<const Tool> Server::FindTool(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const Tool>> Server::SortedTools() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::shared_ptr<const Tool>> tools;
  for (const auto& [name, tool] : tools_) tools.push_back(tool);  // std::map: byte order
  return tools;
}

std::shared_ptr<const std::string> Server::FirstToolsPage(const RenderToolsFn& render) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!first_page_) {
    std::vector<std::shared_ptr<const Tool>> tools;
    for (const auto& [name, tool] : tools_) tools.push_back(tool);  // std::map: byte order
    first_page_ = std::make_shared<const std::string>(render(tools));
  }
  return first_page_;
}

void Server::NotifyListChanged() {
  static constexpr char kMethod[] = "notifications/tools/list_changed";
  for (const auto& session : Sessions()) {
    Status s = session->Notify(kMethod, "{}");
    if (!s.ok()) logger::Log(std::string("calling ") + kMethod + ": " + s.message());
  }
}

Status Server::Run(const Transport& transport) {
  auto connection = std::make_shared<Connection>(*this, transport);
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.push_back(connection->session());
  }
  connection->Serve(connection);
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), connection->session()),
                    sessions_.end());
  }
  return Status::Ok();
}

}  // namespace pw::mcp
