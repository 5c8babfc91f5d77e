/*
 * Keeps the sessions being served and one tool table that all connections share. Run registers a
 * session, serves its connection until that ends, then unregisters it. AddTools changes the table
 * first and notifies the sessions afterwards, so a client that lists again at once sees the new
 * tools.
 */
#include "mcp/server.h"

#include <algorithm>

#include "common/logger.h"
#include "mcp/connection.h"

namespace pw::mcp {

Server::Server(Identity identity) : identity_(std::move(identity)) {}

void Server::AddTools(std::vector<Tool> tools) {
  tools_->Add(std::move(tools));
  static constexpr char kMethod[] = "notifications/tools/list_changed";
  for (const Status& s : Notify(kMethod, "{}")) {
    if (!s.ok()) logger::Log(std::string("calling ") + kMethod + ": " + s.message());
  }
}

std::vector<std::shared_ptr<Session>> Server::Sessions() const {
  MutexLock lock(&mu_);
  return sessions_;
}

std::vector<Status> Server::Notify(std::string_view method, std::string_view params_json) {
  std::vector<Status> sent;
  // Walks a copy of the list, so mu_ is not held while a write blocks.
  for (const auto& session : Sessions()) sent.push_back(session->Notify(method, params_json));
  return sent;
}

void Server::Run(const Transport& transport) {
  auto session = std::make_shared<Session>(transport.write);
  {
    MutexLock lock(&mu_);
    sessions_.push_back(session);
  }
  auto connection = std::make_shared<Connection>(tools_, identity_, transport, session);
  connection->Serve(connection);
  {
    MutexLock lock(&mu_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  }
}

}  // namespace pw::mcp
