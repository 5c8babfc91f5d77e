// The rule both systems apply to the pipe's listener: it must run as the same
// user as this process. Kept apart from the system calls that find the users
// so that the rule itself can be checked on any system.
#include "platform/platform.h"

namespace pw::platform {
namespace {

std::string Describe(const UserIdentity& user) {
  return user.name.empty() ? user.id : user.name + " (" + user.id + ")";
}

}  // namespace

Status PeerUserRefusal(const std::string& path, const UserIdentity& peer, const UserIdentity& self) {
  // The id alone decides: two accounts may share a name across domains, and
  // a name lookup may fail for one side only.
  if (peer.id == self.id) return Status::Ok();
  return Status::Error("listener at " + path + " runs as another user: " + Describe(peer) + ", not " + Describe(self));
}

}  // namespace pw::platform
