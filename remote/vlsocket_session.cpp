/*
 * The socket thread waits with select on every client slot, the listener and the wake pipe, then
 * either accepts a pending connection into the slot the mode claims or reads a ready client into
 * the shared link and runs it through the executor. A VlsocketSession record supplies the slot
 * count, whether a full server keeps listening (hijack) and the slot choice, so the single and
 * multi servers share this code. The listener, reset and activeSlot fields go through vlsocketLoad
 * and vlsocketStore because the executor reads or moves them too. vlsocketSessionRead is the
 * entry: it calls the wait, then the accept or readClient, and the wait leaves its ready set in
 * v->selectSet for the read to test.
 */
#include "remote/vlsocket_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_link.h"
#include "remote/vl_event.h"
#include "remote/vlsocket_io.h"

namespace {

// Counts open descriptors among the first mode->slots entries; -1 marks an empty slot.
int usedSlots(const VlsocketSession* mode, const Vlsocket* v) {
  return static_cast<int>(std::count_if(v->clients, v->clients + mode->slots, [](int c) { return c >= 0; }));
}

// Seconds and microseconds joined and scaled: 2 s and 500000 µs give 2.5 s divided by the process
// time scale.
timeval localTimeout(const Vlsocket* v) {
  return vlsocketScaled(vlsocketLoad(v->timeoutSeconds) + vlsocketLoad(v->timeoutMicroseconds) * 1e-6);
}

// The accepted descriptor, or -1. A descriptor beyond the select set's
// reach could never be waited on and is refused.
int acceptPending(Vlsocket* v, sockaddr_in* peer) {
  socklen_t len = sizeof *peer;
  const int fd = ::accept4(vlsocketLoad(v->listenSocket), reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
  // An accepted descriptor at or above FD_SETSIZE is closed; a failed accept4 (-1) skips both
  // branches and is returned as -1.
  if (fd >= FD_SETSIZE) {
    ::close(fd);
    return -1;
  }
  if (fd >= 0) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return fd;
}

// Reads one client into the link and runs it; returns true when the client
// was closed.
bool readClient(const VlsocketSession* mode, Vlsocket* v, ScpiLink* link, int slot) {
  const int fd = v->clients[slot];
  char* where = nullptr;
  int room = vlcommOpenCmd(link, &where);
  // lastSlot is the slot whose bytes the link took last, so a switch of client with half a command
  // or block pending drops that remainder first.
  if (v->lastSlot != slot && (link->cmdFill > 0 || scpi_exec_receivingBlockData(link))) {
    // Shared link of several clients: another client's unfinished message
    // or block would be completed by this client's bytes.
    scpi_link_flush(link);
    where = link->cmdBuf;
    room = link->cmdSize;
  }
  // With no room the client must not look closed, so n stays positive and the pending command is
  // still handled below.
  ssize_t n = 1;  // a full buffer reads nothing but still gets handled
  if (room > 0) {
    n = ::recv(fd, where, static_cast<size_t>(room), 0);
    vlcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
  } else {
    vlcommCloseCmd(link, 0);
  }
  // Zero is an orderly close and a negative value an error; both empty the slot, drop the link's
  // bytes, raise the disconnect event and reopen the listener, which a full server may have
  // closed.
  if (n <= 0) {
    if (mode->verbose) printd("%s(): connection closed by host\n", mode->readName);
    ::close(fd);
    v->clients[slot] = -1;
    vlsocketFlushLink(link);
    vlcommEvent(link, VLEV_DISCONNECT_LAN);
    vlsocketStore(v->reset, 0);
    Vlsocket_openListenSocket(v);
    if (mode->verbose) printd("%s(): returning to listen\n", mode->readName);
    return true;
  }
  v->lastSlot = slot;
  // activeSlot tells the file transfer run by the executor which client to use; it goes back to -1
  // afterwards, so those transfers fall back to slot 0.
  vlsocketStore(v->activeSlot, slot);
  int more = 0;
  // Each pass lets the executor handle the link, waits for it to finish and sends the answer; a
  // nonzero result from Vlsocket_write repeats the pass.
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    more = Vlsocket_write(v, link, slot);
  } while (more);
  vlsocketStore(v->activeSlot, -1);
  return false;
}

}  // namespace

void vlsocketFlushLink(ScpiLink* link) {
  PthreadGuard lock(&link->bufferMutex);
  scpi_link_flush(link);
}

// Returns -256 when woken with reset set, 0 on a time-out or error without clients, otherwise bit
// 1 for a pending connection on the current listener and bit 2 for a readable client.
int vlsocketSessionWait(const VlsocketSession* mode, Vlsocket* v) {
  fd_set* set = &v->selectSet;
  timeval local = localTimeout(v);
  for (;;) {
    FD_ZERO(set);
    int maxFd = -1;
    const int used = usedSlots(mode, v);
    const bool full = used == mode->slots;
    for (int slot = 0; slot < mode->slots; ++slot) vlsocketAddFd(v->clients[slot], set, &maxFd);
    // A full server that does not hijack leaves the listener out, so new connections wait in its
    // backlog.
    const int lsock = !full || mode->hijack ? vlsocketLoad(v->listenSocket) : -1;
    vlsocketAddFd(lsock, set, &maxFd);
    vlsocketAddFd(v->wakePipe[0], set, &maxFd);
    // The time-out only applies while some client is held; otherwise select blocks until a
    // descriptor is ready.
    const bool block = vlsocketTimeoutIsZero(v) || vlsocketTimeoutIsInfinite(v) || used == 0;
    const int r = ::select(maxFd + 1, set, nullptr, nullptr, block ? nullptr : &local);
    if (r > 0) {
      if (vlsocketIsIn(v->wakePipe[0], set)) {
        char b;
        (void)!::read(v->wakePipe[0], &b, 1);
        if (vlsocketLoad(v->reset)) return -256;
      }
      int result = 0;
      for (int slot = 0; slot < mode->slots; ++slot) {
        if (vlsocketIsIn(v->clients[slot], set)) result |= 2;
      }
      // With a time-out set, a full server stops listening; one that hijacks
      // only once its client speaks, so an idle client can still be replaced.
      if (vlsocketTimeoutIsSet(v) && full && (!mode->hijack || (result & 2))) Vlsocket_closeListenSocket(v);
      // The listener is compared with the record again because it may have just been closed above,
      // so no accept is tried on a stale descriptor.
      if (lsock >= 0 && lsock == vlsocketLoad(v->listenSocket) && vlsocketIsIn(lsock, set)) result |= 1;
      return result;
    }
    // After the client's silence the listener is reopened so another client can connect; with
    // clients still held the wait goes on with a fresh time-out.
    if (r == 0) {
      printd("Vlsocket_wait(): timed out, opening listening socket\n");
      Vlsocket_openListenSocket(v);
      local = localTimeout(v);
      if (usedSlots(mode, v) > 0) continue;
      return 0;
    }
    // EAGAIN or EINTR retries only while clients remain; every other failure returns 0.
    if ((errno == EAGAIN || errno == EINTR) && usedSlots(mode, v) > 0) continue;
    return 0;
  }
}

void vlsocketSessionAccept(const VlsocketSession* mode, Vlsocket* v, ScpiLink* link) {
  // claimSlot may empty a slot first; with -1 nothing is accepted and the connection stays
  // pending, yet the connect event is still raised.
  const int slot = mode->claimSlot(v, link);
  if (slot >= 0) {
    sockaddr_in peer{};
    const int fd = acceptPending(v, &peer);
    if (fd >= 0) {
      v->clients[slot] = fd;
      if (mode->verbose) {
        // Starts empty so a failed inet_ntop prints no host.
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        printd("%s():     ...done, host %s, port %d\n", mode->acceptName, host, ntohs(peer.sin_port));
      }
      vlcommEvent(link, VLEV_CONNECT_LAN);
    } else {
      printd("%s(): error in accept()\n", mode->acceptName);
    }
  } else {
    vlcommEvent(link, VLEV_CONNECT_LAN);
  }
  vlsocketStore(v->reset, 0);
}

void vlsocketSessionRead(const VlsocketSession* mode, Vlsocket* v, ScpiLink* link) {
  // Taken before the wait, so it counts the clients held before any accept this call makes.
  const int used = usedSlots(mode, v);
  const int r = vlsocketSessionWait(mode, v);
  if (r <= 0) return;
  // A pending connection is served before ready clients; those are reported again by the next
  // wait.
  if (r & 1) {
    if (mode->verbose) {
      printd("%s(): pending incoming connection\n", mode->readName);
    } else {
      printd("%s(): pending incoming connection %i\n", mode->readName, used);
    }
    vlsocketSessionAccept(mode, v, link);
    // Only a server that now holds a client stops listening: after a failed
    // accept nobody could reach it any more.
    const int last = mode->slots - 1;
    // With a time-out set the listener closes once the last slot is filled; a mode that does not
    // hijack also needs every slot taken before this accept.
    if (vlsocketTimeoutIsSet(v) && v->clients[last] >= 0 && (mode->hijack || used == mode->slots)) {
      Vlsocket_closeListenSocket(v);
    }
    printd("%s(): accepted incoming connection\n", mode->readName);
  } else if (r & 2) {
    for (int slot = 0; slot < mode->slots; ++slot) {
      // Tests the set the wait just filled; readClient returning true stops the scan.
      if (v->clients[slot] < 0 || !vlsocketIsIn(v->clients[slot], &v->selectSet)) continue;
      if (readClient(mode, v, link, slot)) break;
    }
  }
}
