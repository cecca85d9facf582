// Client ends of loopback TCP for tests that talk to a server as a remote
// program would.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

// A port of the given socket type that was free on every address a moment ago.
int freePort(int type = SOCK_STREAM);

sockaddr_in loopbackAddress(int port);

// A connected stream socket with a 5 s receive time-out, or -1 when refused.
int connectTo(int port);

// One line from a stream socket, without its newline; bytes received past it
// stay in pending for the next call. "<timeout>" when the peer sent no line.
std::string readLine(int fd, std::string& pending);
