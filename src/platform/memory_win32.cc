// Memory advice on Windows: large pages need a privilege that a program
// started by an MCP client does not hold, so there is nothing to ask for.
#include "platform/platform.h"

namespace pw::platform {

void AdviseLargeBuffer(void*, std::size_t) {}

// The Windows heap already gives large blocks their own virtual memory and
// releases it when they are freed.
void ReturnLargeBlocksWhenFreed() {}

}  // namespace pw::platform
