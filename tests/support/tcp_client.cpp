#include "tests/support/tcp_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>

int freePort(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 on the zeroed address, any interface, makes the kernel pick an unused port; getsockname
  // then reads it back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopbackAddress(port);
  sockaddr_in self{};
  socklen_t len = sizeof self;
  // A port of the ephemeral range with no listener can connect to itself.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) != 0 || self.sin_port == a.sin_port) {
    close(s);
    return -1;
  }
  return s;
}

std::string readLine(int fd, std::string& pending) {
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string l = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return l;
    }
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A peer that closed (0) and a time-out or error (-1) both end here. Bytes already in pending
    // stay there.
    if (n <= 0) return "<timeout>";
    pending.append(buf, static_cast<size_t>(n));
  }
}
