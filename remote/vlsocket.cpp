/*
 * Runs the listening side of the TCP SCPI server, reports the instrument's IPv4 address and backs
 * the socket time-out command. Vlsocket_open prepares the record, a non-blocking wake-up pipe and
 * the listener, then registers listenerClose and listenerOpen so a port change moves the listener.
 * The socket thread then loops over Vlsocket_handle, whose wait, accept and read go to the single-
 * or multi-session server picked on each call. A byte on the wake-up pipe pulls that thread out of
 * its wait after a reset or listener change, and g_listenMutex serialises opening and closing the
 * listener.
 */
#include "remote/vlsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"
#include "remote/vlsocket_io.h"
#include "remote/vlsocket_session.h"

Vlsocket vlsocket;
char currentIpAddress[VLSOCKET_ADDR_SIZE] = "0.0.0.0";

namespace {

// Set by Vlsocket_open; while null, the port-setting callbacks do nothing (close) or answer -1
// (open).
Vlsocket* g_listenerRecord = nullptr;
// The socket thread and a port change may open or close the listener at the
// same moment; one of them must not leak or lose a socket.
pthread_mutex_t g_listenMutex = PTHREAD_MUTEX_INITIALIZER;

// Does nothing when the pipe could not be created; a failed write is ignored because a full pipe
// already wakes the thread.
void wake(Vlsocket* v) {
  const char zero = 0;
  if (v->wakePipe[1] >= 0) (void)!::write(v->wakePipe[1], &zero, 1);
}

// The port setting moves the listener through these. The socket thread may be
// blocked in select on the old socket: waking it lets the old socket go and
// puts the new one into its set.
void listenerClose(void) {
  if (!g_listenerRecord) return;
  Vlsocket_closeListenSocket(g_listenerRecord);
  wake(g_listenerRecord);
}

// An open listener is kept as it is, so a close must come first for the new port to take effect;
// the fall-back may still move the port it ends on.
int listenerOpen(int port) {
  Vlsocket* v = g_listenerRecord;
  if (!v) return -1;
  vlsocketStore(v->port, port);
  Vlsocket_openListenSocket(v);
  wake(v);
  return vlsocketLoad(v->listenSocket) >= 0 ? 0 : -1;
}

// Returns 1 only when binding a port below 1024 failed, asking the caller to retry; every other
// outcome returns 0, and success shows only in listenSocket.
int tryListen(Vlsocket* v) {
  const int port = vlsocketLoad(v->port);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printd("Vlsocket_openListenSocket(): error opening socket (%d)\n", errno);
    return 0;
  }
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // A backlog of one: further pending connections wait in the kernel or are refused.
    if (::listen(s, 1) == 0) {
      vlsocketStore(v->listenSocket, s);
      return 0;
    }
    printd("Vlsocket_openListenSocket() error: listen error %d\n", errno);
    ::close(s);
    return 0;
  }
  const int err = errno;
  if (err == EACCES) {
    printd("Vlsocket_openListenSocket() error: bind error EACCES\n");
  } else if (err == EADDRINUSE) {
    printd("Vlsocket_openListenSocket() error: bind error EADDRINUSE\n");
  } else {
    printd("Vlsocket_openListenSocket() error: bind error %d\n", err);
  }
  ::close(s);
  // Any bind error on a privileged port falls back, not only EACCES.
  if (port >= 1024) {
    printd("vlsockOpen(): error in bind() (%d)\n", err);
    return 0;
  }
  return 1;  // a privileged port: try the fall-back port
}

// Chosen on every call, so changing the multi-session setting takes effect at the next wait, read
// or accept.
const VlsocketSession* session(void) {
  return device_config_getMses() ? &vlsocketMultiSession : &vlsocketSingleSession;
}

}  // namespace

// ---- Server ----------------------------------------------------------------

int Vlsocket_open(Vlsocket* v, int port) {
  vlsocketStore(v->reset, 0);
  for (int& c : v->clients) c = -1;
  vlsocketStore(v->listenSocket, -1);
  vlsocketStore(v->port, port);
  FD_ZERO(&v->selectSet);
  vlsocketStore(v->timeoutSeconds, VLSOCKET_TIMEOUT_INFINITE);
  vlsocketStore(v->timeoutMicroseconds, 0);
  vlsocketStore(v->activeSlot, -1);
  v->lastSlot = -1;
  v->wakePipe[0] = v->wakePipe[1] = -1;
  int rc = 0;
  // A failed pipe still leaves a working listener; only the wake-ups are lost, and the caller sees
  // -1.
  if (::pipe2(v->wakePipe, O_CLOEXEC) != 0) {
    printd("Vlsocket_open(): error creating the wake-up pipe (%d)\n", errno);
    v->wakePipe[0] = v->wakePipe[1] = -1;
    rc = -1;
  } else {
    // A full pipe already wakes the thread; the writer must never block.
    fcntl(v->wakePipe[1], F_SETFL, fcntl(v->wakePipe[1], F_GETFL) | O_NONBLOCK);
  }
  Vlsocket_openListenSocket(v);
  // Registered only after the first open, so a port change cannot reach a half-initialised record.
  g_listenerRecord = v;
  device_config_setListener(listenerClose, listenerOpen);
  return rc;
}

void Vlsocket_handle(Vlsocket* v, ScpiLink* link) {
  Vlsocket_read(v, link);
  // The reset flag stays set for the whole read pass and is cleared at its end.
  vlsocketStore(v->reset, 0);
}

void Vlsocket_read(Vlsocket* v, ScpiLink* link) { vlsocketSessionRead(session(), v, link); }

int Vlsocket_wait(Vlsocket* v) { return vlsocketSessionWait(session(), v); }

void Vlsocket_accept(Vlsocket* v, ScpiLink* link) { vlsocketSessionAccept(session(), v, link); }

// The answer is taken from the link even when the slot is out of range or the answer is empty, so
// it is then discarded.
int Vlsocket_write(Vlsocket* v, ScpiLink* link, int slot) {
  char* answer = nullptr;
  int more = 0;
  const int n = vlcommPeekAns(link, &answer, &more);
  if (slot >= 0 && slot < VLSOCKET_MAX_CLIENTS && n > 0) vlsocketSendAll(v->clients[slot], answer, static_cast<size_t>(n));
  vlcommClearAns(link, n, &more);
  return more;
}

// Example: port 111 fails to bind, so the port becomes 2111; a second failure there returns with
// the listener still closed. Any port from 0 to 1023 thus costs at most two binds.
void Vlsocket_openListenSocket(Vlsocket* v) {
  PthreadGuard lock(&g_listenMutex);
  for (;;) {
    // Checked under the lock, so the socket thread and a port change cannot both create a
    // listener.
    if (vlsocketLoad(v->listenSocket) >= 0) return;
    if (tryListen(v) == 0) return;
    const int port = vlsocketLoad(v->port);
    const int fallback = port + 2000;
    // The redirect of the privileged port needs root; it is left to the
    // operator and never run from here (it would rewrite the host's firewall).
    printd("vlsockOpen(): please note: need root privileges to bind() to a port <1024\n");
    printd("vlsockOpen(): trying again using a port >= 1024, will use port %d\n", fallback);
    printd("\ttype the following command as root to enable\n\tMERLU LAN instrument server emulation on x86:\n");
    printd("\t\tiptables -t nat -A PREROUTING -p tcp --dport %d \n\t\t-j REDIRECT --to-ports %d\n", port, fallback);
    vlsocketStore(v->port, fallback);
  }
}

void Vlsocket_closeListenSocket(Vlsocket* v) {
  PthreadGuard lock(&g_listenMutex);
  const int s = vlsocketLoad(v->listenSocket);
  if (s >= 0) {
    printd("Vlsocket_closeListenSocket(): new connections will be denied\n");
    vlsocketStore(v->listenSocket, -1);
    ::close(s);
  }
}

void Vlsocket_reset(Vlsocket* v) {
  vlsocketStore(v->reset, 1);
  wake(v);
}

// ---- Own address ---------------------------------------------------------------

int VlsocketGetMyAddr(char* text) {
  std::snprintf(text, VLSOCKET_ADDR_SIZE, "0.0.0.0");
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printd("VlsocketGetMyAddr(): socket failed\n");
    return -1;
  }
  // Only the first ten interfaces the kernel reports are searched; ifc_len comes back as the bytes
  // actually filled.
  ifreq reqs[10];
  ifconf conf{};
  conf.ifc_len = sizeof reqs;
  conf.ifc_req = reqs;
  if (::ioctl(s, SIOCGIFCONF, &conf) < 0) {
    printd("VlsocketGetMyAddr(): ioctl failed\n");
    ::close(s);
    return -1;
  }
  ::close(s);
  const char* env = std::getenv("TAVO_IFACE");
  const std::string base = env && *env ? env : "eth0";
  const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
  const ifreq* found = nullptr;
  // With base "eth0" the alias "eth0:avahi" wins over "eth0" when both exist.
  for (const std::string& name : {base + ":avahi", base}) {
    for (int i = 0; i < count && !found; ++i) {
      if (name == reqs[i].ifr_name) found = &reqs[i];
    }
    if (found) break;
  }
  if (!found) return -1;
  const auto* addr = reinterpret_cast<const sockaddr_in*>(&found->ifr_addr);
  inet_ntop(AF_INET, &addr->sin_addr, text, VLSOCKET_ADDR_SIZE);
  return 0;
}

int Vlsocket_hasAddressChanged(char* text) {
  VlsocketGetMyAddr(text);
  if (std::strncmp(text, currentIpAddress, VLSOCKET_ADDR_SIZE) == 0) return 0;
  std::snprintf(currentIpAddress, sizeof currentIpAddress, "%s", text);
  return 1;
}

void VlsocketPrintMyAddr(void) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // Interfaces without an address or with a non-IPv4 address are skipped.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char host[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, host, sizeof host);
      printd("    %s: %s\n", i->ifa_name, host);
    }
    freeifaddrs(list);
  }
  printd("    Active links:\n");
  printd("        VXI-11 portmapper on port 111\n");
  printd("        Socket\n");
  printd("        Console\n");
  printd("        Front Panel\n");
}

// ---- Time-out leaf callbacks -------------------------------------------------

int Vlsocket_setInactivityTimeout(Device*, const double* seconds) {
  // Example: 2.5 s gives 2500000 us, stored as 2 s and 500000 us.
  const double us = *seconds * 1e6;
  // The command's limits keep the value in 0..1e6 s; clamp what a caller
  // might pass beyond them instead of converting out of range.
  const uint64_t total = us <= 0.0 || std::isnan(us) ? 0 : us >= 1e15 ? 1000000000000000ull : static_cast<uint64_t>(us);
  vlsocketStore(vlsocket.timeoutSeconds, static_cast<int>(total / 1000000u));
  vlsocketStore(vlsocket.timeoutMicroseconds, static_cast<int>(total % 1000000u));
  return 0;
}

double* Vlsocket_getInactivityTimeout(Device*) {
  // With the infinite marker this reports 2147483647 s.
  globalVlTime = vlsocketLoad(vlsocket.timeoutSeconds) + vlsocketLoad(vlsocket.timeoutMicroseconds) * 1e-6;
  return &globalVlTime;
}

double* Vlsocket_getInactivityTimeoutMin(Device*) {
  globalVlTime = 0.0;
  return &globalVlTime;
}

double* Vlsocket_getInactivityTimeoutMax(Device*) {
  // Reports the command's limit; the setter itself accepts up to 1e9 s.
  globalVlTime = 1e6;
  return &globalVlTime;
}

int Vlsocket_setInactivityTimeoutInfinite(Device*) {
  // The infinite marker lives in the seconds field, with the microseconds zeroed.
  vlsocketStore(vlsocket.timeoutSeconds, VLSOCKET_TIMEOUT_INFINITE);
  vlsocketStore(vlsocket.timeoutMicroseconds, 0);
  return 0;
}

int Vlsocket_isInactivityTimeoutInfinite(Device*) { return vlsocketTimeoutIsInfinite(&vlsocket) ? 1 : 0; }
