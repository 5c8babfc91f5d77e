// The rule for the pipe's listener, apart from the system calls that find
// its user: only the id decides, and a refusal names the path and both users.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pw::platform {
namespace {

TEST(PeerUser, OnlyTheSameIdPasses) {
  const std::string path = "\\\\.\\pipe\\quillet-browser";
  const UserIdentity alice{"S-1-5-21-1-2-3-1000", "HOST\\alice"};
  const struct {
    UserIdentity peer;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {alice, ""},
      {{"S-1-5-21-1-2-3-1000", ""}, ""},              // no name found for the peer
      {{"S-1-5-21-1-2-3-1000", "OTHER\\alice"}, ""},  // names do not decide
      {{"S-1-5-21-1-2-3-1001", "HOST\\bob"},
       "listener at \\\\.\\pipe\\quillet-browser runs as another user: HOST\\bob (S-1-5-21-1-2-3-1001), "
       "not HOST\\alice (S-1-5-21-1-2-3-1000)"},
      {{"S-1-5-21-1-2-3-1001", "HOST\\alice"},  // the same name in another domain
       "listener at \\\\.\\pipe\\quillet-browser runs as another user: HOST\\alice (S-1-5-21-1-2-3-1001), "
       "not HOST\\alice (S-1-5-21-1-2-3-1000)"},
      {{"S-1-5-18", ""},
       "listener at \\\\.\\pipe\\quillet-browser runs as another user: S-1-5-18, not HOST\\alice "
       "(S-1-5-21-1-2-3-1000)"},
  };
  for (const auto& c : cases) {
    Status s = PeerUserRefusal(path, c.peer, alice);
    EXPECT_EQ(s.message(), c.refusal) << c.peer.id << " " << c.peer.name;
  }
}

}  // namespace
}  // namespace pw::platform
