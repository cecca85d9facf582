// The UDP device finder of the LAN: answers an empty datagram with the
// instrument's name and serial number.
#pragma once

struct Device;

enum { VLSOCKET_FINDER_PORT = 9998 };

// The 111-byte answer of the device finder.
struct FinderReply {
  char zero[21];
  char name[30];
  char sn[29];
  char tail[31];
};

struct VlsocketBcast {
  int socket;  // -1 when it could not be opened
  Device* device;
};

extern VlsocketBcast rcmdevFinderSocket;

// The finder's UDP port: VLSOCKET_FINDER_PORT, or TAVO_FINDER_PORT of the
// simulated platform (tests running side by side).
int vlsocketFinderPort(void);
// 0, or -1 when the socket cannot be opened or bound (the finder then idles).
int vlsocketBcastOpen(VlsocketBcast* finder, int port, Device* device);
// One pass of the finder thread (called in an endless loop).
void vlsocketBcastHandle(VlsocketBcast* finder);
void vlsocketBcastClose(VlsocketBcast* finder);
// Builds the finder's answer (exposed for the tests).
void vlsocketBuildFinderReply(FinderReply* reply, Device* device);
