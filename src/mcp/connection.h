// One connection of the protocol layer: a reader thread that decodes incoming
// messages and acts on cancellations at once, and a worker thread that runs
// requests one at a time in arrival order (a request that cannot block, met
// while the worker is idle, is answered by the reader itself). Answers to a
// batch are written together, as one array on one line.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "json/value.h"
#include "mcp/server.h"
#include "mcp/session.h"

namespace pw::mcp {

class Connection {
 public:
  Connection(Server& server, const Transport& transport);

  std::shared_ptr<Session> session() const { return session_; }

  // Serves until the connection ends and accepted requests are answered.
  // `self` keeps the connection alive for a reader still blocked in a read.
  void Serve(const std::shared_ptr<Connection>& self);

 private:
  struct Batch {
    std::vector<std::string> answers;  // in request order
    size_t remaining = 0;
  };
  struct Request {
    json::Value id;
    std::string id_key;
    std::string method;
    json::Value params;  // null when absent
    Context ctx;
    std::shared_ptr<Batch> batch;
    size_t slot = 0;
  };

  void ReadLoop();
  // False when the value ends the connection.
  bool Accept(json::Value message);
  void Cancel(const json::Value& params);
  void WorkLoop();
  void Run(const Request& request);
  void Deliver(const Request& request, std::string answer);
  void End();

  // Answers one request: the whole response message.
  std::string Answer(const Request& r);
  std::string Initialize(const Request& r);
  std::string ListTools(const Request& r);
  std::string CallTool(const Request& r);

  Server& server_;
  Transport transport_;
  std::shared_ptr<Session> session_;

  std::mutex mu_;
  std::condition_variable cv_;       // Serve waits on it for the end
  std::condition_variable work_cv_;  // the worker waits on it for requests
  std::deque<Request> queue_;                // guarded by mu_
  std::map<std::string, Context> active_;    // queued or running, by id; guarded by mu_
  bool reading_done_ = false;                // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
  bool worker_busy_ = false;                 // guarded by mu_
  std::mutex batch_mu_;                      // guards Batch contents
};

// Key under which a request id is tracked: numbers and texts never collide.
std::string IdKey(const json::Value& id);

}  // namespace pw::mcp
