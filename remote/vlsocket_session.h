// The socket thread's wait, accept and read, shared by the single-session and
// the multi-session server; a VlsocketSession record names what differs.
#pragma once
#include "remote/vlsocket.h"

struct VlsocketSession {
  int slots;  // client slots the mode uses, from slot 0
  // A new connection takes over from the client when every slot is taken, so
  // the listener stays in the wait set.
  bool hijack;
  // The slot for a pending connection, emptied as the mode wants; -1: none.
  int (*claimSlot)(Vlsocket* v, ScpiLink* link);
  const char* readName;    // names in the debug output
  const char* acceptName;
  bool verbose;            // a line for every connection and close
};

extern const VlsocketSession vlsocketSingleSession;
extern const VlsocketSession vlsocketMultiSession;

int vlsocketSessionWait(const VlsocketSession* mode, Vlsocket* v);
void vlsocketSessionAccept(const VlsocketSession* mode, Vlsocket* v, ScpiLink* link);
void vlsocketSessionRead(const VlsocketSession* mode, Vlsocket* v, ScpiLink* link);
// Drops the link's unexecuted bytes (under its buffer lock).
void vlsocketFlushLink(ScpiLink* link);
