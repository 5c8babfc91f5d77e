// The server end of the browser application's pipe, for the fake browser
// application. Each system provides one implementation file.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace pw::testing {

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next client; an error once Close was called.
  virtual Result<std::unique_ptr<platform::Connection>> Accept() = 0;
  // Wakes a waiting Accept, stops listening and removes the address.
  virtual void Close() = 0;
};

// Listens at `path`, replacing a stale address. `backlog` is how many clients
// may wait to be accepted.
Result<std::unique_ptr<Listener>> Listen(const std::string& path, int backlog = 16);

}  // namespace pw::testing
