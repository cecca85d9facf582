/*
 * Answers device-finder queries on a UDP port. The port comes from TAVO_FINDER_PORT when it holds
 * a number in 1..65535, else the default. vlsocketBcastOpen binds a datagram socket on all
 * interfaces and keeps the device. The finder thread then calls vlsocketBcastHandle again and
 * again: it waits for a datagram and answers an empty one with the 111-byte FinderReply, which
 * holds the device name and serial number, sent back to the sender. When opening failed the socket
 * stays -1 and each pass just sleeps a second.
 */
#include "remote/vlfinder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "remote/vlsocket_io.h"

VlsocketBcast rcmdevFinderSocket = {-1, nullptr};

static_assert(sizeof(FinderReply) == 111, "the finder's answer is 111 bytes on the wire");

int vlsocketFinderPort(void) {
  const char* env = std::getenv("TAVO_FINDER_PORT");
  if (env && *env) {
    char* end = nullptr;
    const long p = std::strtol(env, &end, 10);
    // The whole string must be the number, so "12x", "0", "-5" or "70000" all fall back to the
    // default port.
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
  // Zeroing first keeps the zero and tail fields, and every byte after the text, zero on the wire.
  std::memset(reply, 0, sizeof *reply);
  const char* name = nullptr;
  // The name is asked for only when a device is given and its getter is registered; otherwise the
  // fixed test name is sent.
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
    // The one-second pause keeps the caller's endless loop from spinning when there is no socket.
    vlstuff_delay_us(1000000);
    return;
  }
  // poll, not select: a descriptor past the select set's reach would leave
  // select waiting on nothing, forever.
  pollfd p{finder->socket, POLLIN, 0};
  // Waits with no time-out; a poll error ends the pass and the next pass polls again.
  if (::poll(&p, 1, -1) <= 0) return;
  char buf[31];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(finder->socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // Only an empty datagram is a query; any payload, or a receive error (-1), gets no answer.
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
