// Client ends of loopback TCP for tests that talk to a server as a remote
// program would.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

// A port of the given socket type that was free on every address a moment ago.
int freePort(int type = SOCK_STREAM);

sockaddr_in loopbackAddress(int port);

// A connected stream socket with a 5 s receive time-out, or -1 when refused.
int connectTo(int port);
