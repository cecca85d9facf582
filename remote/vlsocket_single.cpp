// Single session: one client in slot 0; a new connection takes over from it.
#include <unistd.h>

#include "foundation/printd.h"
#include "remote/vlsocket_session.h"

namespace {

int claimSlot(Vlsocket* v, ScpiLink* link) {
  if (v->clients[0] >= 0) {
    printd("Vlsocket_accept(): closing (hijacking) inactive connection\n");
    ::close(v->clients[0]);
    v->clients[0] = -1;
    // The old client's unexecuted bytes must not run for the new one.
    vlsocketFlushLink(link);
  }
  return 0;
}

}  // namespace

const VlsocketSession vlsocketSingleSession = {
    1, true, claimSlot, "Vlsocket_read", "Vlsocket_accept", true,
};
