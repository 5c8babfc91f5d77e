// One connection of the protocol layer: a reader thread that decodes incoming
// messages and acts on cancellations at once, and a worker thread that runs
// requests one at a time in arrival order (a request that cannot block, met
// while the worker is idle, is answered by the reader itself). Answers to a
// batch are written together, as one array on one line.
//
// Serve runs on the caller's thread and starts the other two; End may be
// called from any thread. The reader may outlive Serve, blocked in a read, so
// the connection keeps everything it uses alive itself.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/thread_annotations.h"
#include "json/value.h"
#include "mcp/identity.h"
#include "mcp/methods.h"
#include "mcp/session.h"
#include "mcp/tool_table.h"
#include "mcp/transport.h"

namespace pw::mcp {

class Connection {
 public:
  // `session` writes to the client through `transport`.
  Connection(std::shared_ptr<const ToolTable> tools, Identity identity, const Transport& transport,
             std::shared_ptr<Session> session);

  // Serves until the connection ends and accepted requests are answered.
  // `self` keeps the connection alive for a reader still blocked in a read.
  void Serve(const std::shared_ptr<Connection>& self);

 private:
  // The answers of one batch, filled by whichever thread runs its requests.
  struct Batch {
    Mutex mu;
    std::vector<std::string> answers GUARDED_BY(mu);  // in request order
    size_t remaining GUARDED_BY(mu) = 0;
  };
  struct Pending : Request {
    std::string id_key;
    std::shared_ptr<Batch> batch;
    size_t slot = 0;
  };

  void ReadLoop();
  // False when the value ends the connection.
  bool Accept(json::Value message);
  void Cancel(const json::Value& params);
  void WorkLoop();
  void Run(const Pending& request);
  void Deliver(const Pending& request, std::string answer);
  void End();

  Transport transport_;
  std::shared_ptr<Session> session_;
  Methods methods_;  // used only by the thread that marked the worker busy

  Mutex mu_;
  CondVar cv_;       // Serve waits on it for the end
  CondVar work_cv_;  // the worker waits on it for requests
  std::deque<Pending> queue_ GUARDED_BY(mu_);
  std::map<std::string, Context> active_ GUARDED_BY(mu_);  // queued or running, by id
  bool reading_done_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;
  bool worker_busy_ GUARDED_BY(mu_) = false;
};

}  // namespace pw::mcp
