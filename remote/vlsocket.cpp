#include "remote/vlsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"
#include "remote/vl_event.h"
#include "foundation/vlstuff.h"

Vlsocket vlsocket;
VlsocketBcast rcmdevFinderSocket = {-1, nullptr};
char currentIpAddress[VLSOCKET_ADDR_SIZE] = "0.0.0.0";

namespace {

constexpr int kChunk = 128;
// A file receive gives up after this much silence: the executor holds the
// device-access lock meanwhile.
constexpr int kReceiveStallSeconds = 10;
constexpr char kEndLine[] = "/\n";

static_assert(sizeof(FinderReply) == 111, "the finder's answer is 111 bytes on the wire");

// The record has no lock: the executor moves the listener and sets the
// time-out while the socket thread reads them.
int ld(const int& v) { return std::atomic_ref<int>(const_cast<int&>(v)).load(std::memory_order_relaxed); }
void st(int& v, int x) { std::atomic_ref<int>(v).store(x, std::memory_order_relaxed); }

Vlsocket* g_listenerRecord = nullptr;
// The socket thread and a port change may open or close the listener at the
// same moment; one of them must not leak or lose a socket.
pthread_mutex_t g_listenMutex = PTHREAD_MUTEX_INITIALIZER;

bool isZero(const Vlsocket* v) { return ld(v->timeoutSeconds) == 0 && ld(v->timeoutMicroseconds) == 0; }
bool isInfinite(const Vlsocket* v) { return ld(v->timeoutSeconds) == VLSOCKET_TIMEOUT_INFINITE; }
bool isSet(const Vlsocket* v) { return !isZero(v); }

// Select waits are shortened by the process time scale like every other wait.
timeval scaled(double seconds) {
  const double s = seconds / platform_time_scale();
  timeval tv;
  tv.tv_sec = static_cast<time_t>(s);
  tv.tv_usec = static_cast<suseconds_t>((s - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

timeval localTimeout(const Vlsocket* v) {
  return scaled(ld(v->timeoutSeconds) + ld(v->timeoutMicroseconds) * 1e-6);
}

void addFd(int fd, fd_set* set, int* maxFd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  FD_SET(fd, set);
  *maxFd = std::max(*maxFd, fd);
}

bool isIn(int fd, const fd_set* set) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set); }

void sendAll(int fd, const char* bytes, size_t n) {
  size_t sent = 0;
  while (fd >= 0 && sent < n) {
    const ssize_t w = ::send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

void wake(Vlsocket* v) {
  const char zero = 0;
  if (v->wakePipe[1] >= 0) (void)!::write(v->wakePipe[1], &zero, 1);
}

void flushLink(ScpiLink* link) {
  PthreadGuard lock(&link->bufferMutex);
  scpi_link_flush(link);
}

int usedSlots(const Vlsocket* v) {
  return static_cast<int>(std::count_if(std::begin(v->clients), std::end(v->clients), [](int c) { return c >= 0; }));
}

// The port setting moves the listener through these. The socket thread may be
// blocked in select on the old socket: waking it lets the old socket go and
// puts the new one into its set.
void listenerClose(void) {
  if (!g_listenerRecord) return;
  Vlsocket_closeListenSocket(g_listenerRecord);
  wake(g_listenerRecord);
}

int listenerOpen(int port) {
  Vlsocket* v = g_listenerRecord;
  if (!v) return -1;
  st(v->port, port);
  Vlsocket_openListenSocket(v);
  wake(v);
  return ld(v->listenSocket) >= 0 ? 0 : -1;
}

int tryListen(Vlsocket* v) {
  const int port = ld(v->port);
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
    if (::listen(s, 1) == 0) {
      st(v->listenSocket, s);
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
  if (port >= 1024) {
    printd("vlsockOpen(): error in bind() (%d)\n", err);
    return 0;
  }
  return 1;  // a privileged port: try the fall-back port
}

// ---- Waits ---------------------------------------------------------------

int wait_single(Vlsocket* v) {
  timeval local = localTimeout(v);
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    const int client = v->clients[0];
    const int lsock = ld(v->listenSocket);
    addFd(client, &set, &maxFd);
    addFd(lsock, &set, &maxFd);
    addFd(v->wakePipe[0], &set, &maxFd);
    const bool block = isZero(v) || isInfinite(v) || client < 0;
    const int r = ::select(maxFd + 1, &set, nullptr, nullptr, block ? nullptr : &local);
    if (r > 0) {
      if (isIn(v->wakePipe[0], &set)) {
        char b;
        (void)!::read(v->wakePipe[0], &b, 1);
        if (ld(v->reset)) return -256;
      }
      int result = 0;
      if (isIn(client, &set)) {
        if (isSet(v)) Vlsocket_closeListenSocket(v);
        result |= 2;
      }
      if (lsock >= 0 && lsock == ld(v->listenSocket) && isIn(lsock, &set)) result |= 1;
      return result;
    }
    if (r == 0) {
      printd("Vlsocket_wait(): timed out, opening listening socket\n");
      Vlsocket_openListenSocket(v);
      local = localTimeout(v);
      if (v->clients[0] >= 0) continue;
      return 0;
    }
    if ((errno == EAGAIN || errno == EINTR) && v->clients[0] >= 0) continue;
    return 0;
  }
}

int wait_multi(Vlsocket* v) {
  timeval local = localTimeout(v);
  for (;;) {
    FD_ZERO(&v->selectSet);
    int maxFd = -1;
    const int used = usedSlots(v);
    for (int c : v->clients) addFd(c, &v->selectSet, &maxFd);
    const int lsock = used < VLSOCKET_MAX_CLIENTS ? ld(v->listenSocket) : -1;
    addFd(lsock, &v->selectSet, &maxFd);
    addFd(v->wakePipe[0], &v->selectSet, &maxFd);
    const bool block = isZero(v) || isInfinite(v) || used == 0;
    const int r = ::select(maxFd + 1, &v->selectSet, nullptr, nullptr, block ? nullptr : &local);
    if (r > 0) {
      if (isIn(v->wakePipe[0], &v->selectSet)) {
        char b;
        (void)!::read(v->wakePipe[0], &b, 1);
        if (ld(v->reset)) return -256;
      }
      int result = 0;
      for (int c : v->clients) {
        if (isIn(c, &v->selectSet)) result |= 2;
      }
      if (lsock >= 0 && lsock == ld(v->listenSocket) && isIn(lsock, &v->selectSet)) result |= 1;
      if (isSet(v) && v->clients[VLSOCKET_MAX_CLIENTS - 1] >= 0 && usedSlots(v) == VLSOCKET_MAX_CLIENTS) {
        Vlsocket_closeListenSocket(v);
      }
      return result;
    }
    if (r == 0) {
      printd("Vlsocket_wait(): timed out, opening listening socket\n");
      Vlsocket_openListenSocket(v);
      local = localTimeout(v);
      if (usedSlots(v) > 0) continue;
      return 0;
    }
    if ((errno == EAGAIN || errno == EINTR) && usedSlots(v) > 0) continue;
    return 0;
  }
}

// ---- Accepting -----------------------------------------------------------

// The accepted descriptor, or -1. A descriptor beyond the select set's
// reach could never be waited on and is refused.
int acceptPending(Vlsocket* v, sockaddr_in* peer) {
  socklen_t len = sizeof *peer;
  const int fd = ::accept4(ld(v->listenSocket), reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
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

void accept_single(Vlsocket* v, ScpiLink* link) {
  if (v->clients[0] >= 0) {
    printd("Vlsocket_accept(): closing (hijacking) inactive connection\n");
    ::close(v->clients[0]);
    v->clients[0] = -1;
    // The old client's unexecuted bytes must not run for the new one.
    flushLink(link);
  }
  sockaddr_in peer{};
  const int fd = acceptPending(v, &peer);
  if (fd >= 0) {
    v->clients[0] = fd;
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    printd("Vlsocket_accept():     ...done, host %s, port %d\n", host, ntohs(peer.sin_port));
    vlcommEvent(link, VLEV_CONNECT_LAN);
  } else {
    printd("Vlsocket_accept(): error in accept()\n");
  }
  st(v->reset, 0);
}

void accept_multi(Vlsocket* v, ScpiLink* link) {
  int slot = -1;
  for (int i = 0; i < VLSOCKET_MAX_CLIENTS && slot < 0; ++i) {
    if (v->clients[i] < 0) slot = i;
  }
  if (slot >= 0) {
    sockaddr_in peer{};
    const int fd = acceptPending(v, &peer);
    if (fd >= 0) {
      v->clients[slot] = fd;
      vlcommEvent(link, VLEV_CONNECT_LAN);
    } else {
      printd("Vlsocket_accept_multi(): error in accept()\n");
    }
  } else {
    vlcommEvent(link, VLEV_CONNECT_LAN);
  }
  st(v->reset, 0);
}

// ---- Reading -------------------------------------------------------------

// Reads one client into the link and runs it; returns true when the client
// was closed.
bool readClient(Vlsocket* v, ScpiLink* link, int slot, bool messages) {
  const int fd = v->clients[slot];
  char* where = nullptr;
  int room = vlcommOpenCmd(link, &where);
  if (v->lastSlot != slot && link->cmdFill > 0) {
    // Shared link of several clients: another client's unfinished message
    // would be completed by this client's bytes.
    scpi_link_flush(link);
    where = link->cmdBuf;
    room = link->cmdSize;
  }
  ssize_t n = 1;  // a full buffer reads nothing but still gets handled
  if (room > 0) {
    n = ::recv(fd, where, static_cast<size_t>(room), 0);
    vlcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
  } else {
    vlcommCloseCmd(link, 0);
  }
  if (n <= 0) {
    if (messages) printd("Vlsocket_read(): connection closed by host\n");
    ::close(fd);
    v->clients[slot] = -1;
    flushLink(link);
    vlcommEvent(link, VLEV_DISCONNECT_LAN);
    st(v->reset, 0);
    Vlsocket_openListenSocket(v);
    if (messages) printd("Vlsocket_read(): returning to listen\n");
    return true;
  }
  v->lastSlot = slot;
  st(v->activeSlot, slot);
  int more = 0;
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    more = Vlsocket_write(v, link, slot);
  } while (more);
  st(v->activeSlot, -1);
  return false;
}

void read_single(Vlsocket* v, ScpiLink* link) {
  const int r = Vlsocket_wait(v);
  if (r <= 0) return;
  if (r & 1) {
    printd("Vlsocket_read(): pending incoming connection\n");
    Vlsocket_accept(v, link);
    if (isSet(v)) Vlsocket_closeListenSocket(v);
    printd("Vlsocket_read(): accepted incoming connection\n");
  } else if (r & 2) {
    readClient(v, link, 0, true);
  }
}

void read_multi(Vlsocket* v, ScpiLink* link) {
  const int used = usedSlots(v);
  const int r = Vlsocket_wait(v);
  if (r <= 0) return;
  if (r & 1) {
    printd("Vlsocket_read_multi(): pending incoming connection %i\n", used);
    Vlsocket_accept(v, link);
    if (isSet(v) && v->clients[VLSOCKET_MAX_CLIENTS - 1] >= 0 && used == VLSOCKET_MAX_CLIENTS) {
      Vlsocket_closeListenSocket(v);
    }
    printd("Vlsocket_read_multi(): accepted incoming connection\n");
  } else if (r & 2) {
    for (int slot = 0; slot < VLSOCKET_MAX_CLIENTS; ++slot) {
      if (v->clients[slot] < 0 || !isIn(v->clients[slot], &v->selectSet)) continue;
      if (readClient(v, link, slot, false)) break;
    }
  }
}

int transferSlot(const Vlsocket* v) {
  const int slot = ld(v->activeSlot);
  return slot >= 0 ? slot : 0;
}

}  // namespace

// ---- Server ----------------------------------------------------------------

int Vlsocket_open(Vlsocket* v, int port) {
  st(v->reset, 0);
  for (int& c : v->clients) c = -1;
  st(v->listenSocket, -1);
  st(v->port, port);
  FD_ZERO(&v->selectSet);
  st(v->timeoutSeconds, VLSOCKET_TIMEOUT_INFINITE);
  st(v->timeoutMicroseconds, 0);
  st(v->activeSlot, -1);
  v->lastSlot = -1;
  v->wakePipe[0] = v->wakePipe[1] = -1;
  int rc = 0;
  if (::pipe2(v->wakePipe, O_CLOEXEC) != 0) {
    printd("Vlsocket_open(): error creating the wake-up pipe (%d)\n", errno);
    v->wakePipe[0] = v->wakePipe[1] = -1;
    rc = -1;
  } else {
    // A full pipe already wakes the thread; the writer must never block.
    fcntl(v->wakePipe[1], F_SETFL, fcntl(v->wakePipe[1], F_GETFL) | O_NONBLOCK);
  }
  Vlsocket_openListenSocket(v);
  g_listenerRecord = v;
  device_config_setListener(listenerClose, listenerOpen);
  return rc;
}

void Vlsocket_handle(Vlsocket* v, ScpiLink* link) {
  Vlsocket_read(v, link);
  st(v->reset, 0);
}

void Vlsocket_read(Vlsocket* v, ScpiLink* link) {
  if (device_config_getMses()) {
    read_multi(v, link);
  } else {
    read_single(v, link);
  }
}

int Vlsocket_wait(Vlsocket* v) { return device_config_getMses() ? wait_multi(v) : wait_single(v); }

void Vlsocket_accept(Vlsocket* v, ScpiLink* link) {
  if (device_config_getMses()) {
    accept_multi(v, link);
  } else {
    accept_single(v, link);
  }
}

int Vlsocket_write(Vlsocket* v, ScpiLink* link, int slot) {
  char* answer = nullptr;
  int more = 0;
  const int n = vlcommPeekAns(link, &answer, &more);
  if (slot >= 0 && slot < VLSOCKET_MAX_CLIENTS && n > 0) sendAll(v->clients[slot], answer, static_cast<size_t>(n));
  vlcommClearAns(link, n, &more);
  return more;
}

void Vlsocket_openListenSocket(Vlsocket* v) {
  PthreadGuard lock(&g_listenMutex);
  for (;;) {
    if (ld(v->listenSocket) >= 0) return;
    if (tryListen(v) == 0) return;
    const int port = ld(v->port);
    const int fallback = port + 2000;
    // The redirect of the privileged port needs root; it is left to the
    // operator and never run from here (it would rewrite the host's firewall).
    printd("vlsockOpen(): please note: need root privileges to bind() to a port <1024\n");
    printd("vlsockOpen(): trying again using a port >= 1024, will use port %d\n", fallback);
    printd("\ttype the following command as root to enable\n\tMERLU LAN instrument server emulation on x86:\n");
    printd("\t\tiptables -t nat -A PREROUTING -p tcp --dport %d \n\t\t-j REDIRECT --to-ports %d\n", port, fallback);
    st(v->port, fallback);
  }
}

void Vlsocket_closeListenSocket(Vlsocket* v) {
  PthreadGuard lock(&g_listenMutex);
  const int s = ld(v->listenSocket);
  if (s >= 0) {
    printd("Vlsocket_closeListenSocket(): new connections will be denied\n");
    st(v->listenSocket, -1);
    ::close(s);
  }
}

void Vlsocket_reset(Vlsocket* v) {
  st(v->reset, 1);
  wake(v);
}

// ---- File transfer -----------------------------------------------------------

int Vlsocket_rcmSendFile(Vlsocket* v, const char* path) {
  const int fd = v->clients[transferSlot(v)];
  if (fd < 0) return -1;
  FILE* f = std::fopen(fsroot_path(path).c_str(), "rb");
  if (f) {
    char buf[kChunk];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      const int next = std::getc(f);
      if (next == EOF) {
        if (buf[n - 1] == '\n') --n;
      } else {
        std::ungetc(next, f);
      }
      sendAll(fd, buf, n);
    }
    std::fclose(f);
  }
  sendAll(fd, kEndLine, 2);
  return 0;
}

int Vlsocket_rcmReceiveFile(Vlsocket* v, const char* path) {
  const int fd = v->clients[transferSlot(v)];
  if (fd < 0) return -1;
  vlstuffWriteVl();
  const int file = ::open(fsroot_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int rc = 0;
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    const int lsock = ld(v->listenSocket);
    addFd(fd, &set, &maxFd);
    addFd(lsock, &set, &maxFd);
    timeval tv = scaled(kReceiveStallSeconds);
    const int r = ::select(maxFd + 1, &set, nullptr, nullptr, &tv);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      printd("Vlsocket_rcmReceiveFile(): no data for %d s, giving up\n", kReceiveStallSeconds);
      rc = -365;
      break;
    }
    if (r < 0 || isIn(lsock, &set) || !isIn(fd, &set)) break;
    char chunk[kChunk];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      sendAll(fd, kEndLine, 2);
      break;
    }
    const char* slash = static_cast<const char*>(std::memchr(chunk, '/', static_cast<size_t>(n)));
    const ssize_t count = slash ? slash - chunk : n;
    if (file >= 0 && count > 0) (void)!::write(file, chunk, static_cast<size_t>(count));
    sendAll(fd, kEndLine, 2);
    if (slash) break;
  }
  if (file >= 0) {
    (void)!::write(file, "\n", 1);
    fchmod(file, 0644);
    ::close(file);
  }
  vlstuffProtectVl();
  if (device_config_getMses()) {
    std::puts("file written");
    std::fflush(stdout);
  }
  return rc;
}

// ---- Own address ---------------------------------------------------------------

int VlsocketGetMyAddr(char* text) {
  std::snprintf(text, VLSOCKET_ADDR_SIZE, "0.0.0.0");
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    printd("VlsocketGetMyAddr(): socket failed\n");
    return -1;
  }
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
  const double us = *seconds * 1e6;
  // The command's limits keep the value in 0..1e6 s; clamp what a caller
  // might pass beyond them instead of converting out of range.
  const uint64_t total = us <= 0.0 || std::isnan(us) ? 0 : us >= 1e15 ? 1000000000000000ull : static_cast<uint64_t>(us);
  st(vlsocket.timeoutSeconds, static_cast<int>(total / 1000000u));
  st(vlsocket.timeoutMicroseconds, static_cast<int>(total % 1000000u));
  return 0;
}

double* Vlsocket_getInactivityTimeout(Device*) {
  globalVlTime = ld(vlsocket.timeoutSeconds) + ld(vlsocket.timeoutMicroseconds) * 1e-6;
  return &globalVlTime;
}

double* Vlsocket_getInactivityTimeoutMin(Device*) {
  globalVlTime = 0.0;
  return &globalVlTime;
}

double* Vlsocket_getInactivityTimeoutMax(Device*) {
  globalVlTime = 1e6;
  return &globalVlTime;
}

int Vlsocket_setInactivityTimeoutInfinite(Device*) {
  st(vlsocket.timeoutSeconds, VLSOCKET_TIMEOUT_INFINITE);
  st(vlsocket.timeoutMicroseconds, 0);
  return 0;
}

int Vlsocket_isInactivityTimeoutInfinite(Device*) { return isInfinite(&vlsocket) ? 1 : 0; }

// ---- Device finder -----------------------------------------------------------

int vlsocketFinderPort(void) {
  const char* env = std::getenv("TAVO_FINDER_PORT");
  if (env && *env) {
    char* end = nullptr;
    const long p = std::strtol(env, &end, 10);
    if (*end == '\0' && p > 0 && p <= 65535) return static_cast<int>(p);
  }
  return VLSOCKET_FINDER_PORT;
}

int vlsocketBcastOpen(VlsocketBcast* finder, int port, Device* device) {
  finder->device = device;
  finder->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (finder->socket < 0) {
    printd("vlsockBcast(): error opening socket (%d)\n", errno);
    finder->socket = -1;
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(finder->socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    printd("vlsockBcast(): error in bind() (%d)\n", errno);
    printd("vlsockBcast(): please note: need root privileges to bind() to a port <1024\n");
    // An unbound socket would never receive: the finder idles instead.
    ::close(finder->socket);
    finder->socket = -1;
    return -1;
  }
  return 0;
}

void vlsocketBuildFinderReply(FinderReply* reply, Device* device) {
  std::memset(reply, 0, sizeof *reply);
  const char* name = nullptr;
  if (device && DEVICE_REGISTERED(Device_getName)) name = Device_getName(device);
  if (name) {
    std::snprintf(reply->name, sizeof reply->name, "%s%s", name, device_config_getModelNameExt_bracketed());
  } else {
    std::snprintf(reply->name, sizeof reply->name, "%s", "(ARM test device)");
  }
  reply->name[sizeof reply->name - 1] = '\0';
  std::snprintf(reply->sn, sizeof reply->sn, "%s", device_config_getSN());
}

void vlsocketBcastHandle(VlsocketBcast* finder) {
  if (finder->socket < 0) {
    vlstuff_delay_us(1000000);
    return;
  }
  fd_set set;
  FD_ZERO(&set);
  int maxFd = -1;
  addFd(finder->socket, &set, &maxFd);
  if (::select(maxFd + 1, &set, nullptr, nullptr, nullptr) <= 0) return;
  char buf[31];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(finder->socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n != 0) return;
  FinderReply reply;
  vlsocketBuildFinderReply(&reply, finder->device);
  ::sendto(finder->socket, &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
}

void vlsocketBcastClose(VlsocketBcast* finder) {
  if (finder->socket < 0) return;
  ::close(finder->socket);
  finder->socket = -1;
}
