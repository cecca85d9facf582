// Multi session: up to VLSOCKET_MAX_CLIENTS clients share the socket link.
#include "remote/vlsocket_session.h"

namespace {

int claimSlot(Vlsocket* v, ScpiLink*) {
  for (int i = 0; i < VLSOCKET_MAX_CLIENTS; ++i) {
    if (v->clients[i] < 0) return i;
  }
  return -1;
}

}  // namespace

const VlsocketSession vlsocketMultiSession = {
    VLSOCKET_MAX_CLIENTS, false, claimSlot, "Vlsocket_read_multi", "Vlsocket_accept_multi", false,
};
