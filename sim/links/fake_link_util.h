// Small pieces both fake link devices use.
#pragma once

#include <poll.h>

// True when fd has something to read now (a frame, or a connection waiting).
inline bool fakeLinkReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0;
}
