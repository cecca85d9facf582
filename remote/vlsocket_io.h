// Small helpers that the socket link's files share: the record's lock-free
// fields, select sets, scaled waits and whole sends.
#pragma once
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/clock.h"
#include "remote/vlsocket.h"

// The record has no lock: the executor moves the listener and sets the
// time-out while the socket thread reads them.
inline int vlsocketLoad(const int& v) {
  return std::atomic_ref<int>(const_cast<int&>(v)).load(std::memory_order_relaxed);
}
inline void vlsocketStore(int& v, int x) { std::atomic_ref<int>(v).store(x, std::memory_order_relaxed); }

inline bool vlsocketTimeoutIsZero(const Vlsocket* v) {
  return vlsocketLoad(v->timeoutSeconds) == 0 && vlsocketLoad(v->timeoutMicroseconds) == 0;
}
inline bool vlsocketTimeoutIsInfinite(const Vlsocket* v) {
  return vlsocketLoad(v->timeoutSeconds) == VLSOCKET_TIMEOUT_INFINITE;
}
inline bool vlsocketTimeoutIsSet(const Vlsocket* v) { return !vlsocketTimeoutIsZero(v); }

// Select waits are shortened by the process time scale like every other wait.
inline timeval vlsocketScaled(double seconds) {
  const double s = seconds / platform_time_scale();
  timeval tv;
  tv.tv_sec = static_cast<time_t>(s);
  tv.tv_usec = static_cast<suseconds_t>((s - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

// A descriptor beyond the set's reach is left out rather than overrunning it.
inline void vlsocketAddFd(int fd, fd_set* set, int* maxFd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  FD_SET(fd, set);
  *maxFd = std::max(*maxFd, fd);
}

inline bool vlsocketIsIn(int fd, const fd_set* set) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set); }

// How long a client may leave its answer untaken: one socket thread serves
// every session, and a client that does not read would hold all of them.
// 10 s of process time, never less than 2 s of wall time.
inline int vlsocketSendWaitMs() {
  const double ms = 10000.0 / platform_time_scale();
  return ms > 2000.0 ? static_cast<int>(std::min(ms, 1e9)) : 2000;
}

// Gives up quietly on a closed peer: the read side notices and cleans up. A
// peer that takes nothing for the bound is shut down, which the read side
// sees as its end.
inline void vlsocketSendAll(int fd, const char* bytes, size_t n) {
  size_t sent = 0;
  while (fd >= 0 && sent < n) {
    const ssize_t w = ::send(fd, bytes + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, vlsocketSendWaitMs());
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}
