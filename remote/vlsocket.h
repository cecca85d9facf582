// The TCP SCPI server of the socket link, its line-based file transfer and the
// instrument's own IPv4 address. The single-session and multi-session servers
// share one wait/accept/read (remote/vlsocket_session.h); the UDP device
// finder is remote/vlfinder.h.
#pragma once
#include <sys/select.h>

struct ScpiLink;
struct Device;

enum {
  VLSOCKET_MAX_CLIENTS = 20,
  VLSOCKET_TIMEOUT_INFINITE = 0x7fffffff,  // time-out seconds meaning "never"
  VLSOCKET_ADDR_SIZE = 17,
};

struct Vlsocket {
  int listenSocket;                       // -1 while closed
  int clients[VLSOCKET_MAX_CLIENTS];      // -1: free slot; single-session uses slot 0
  int port;
  fd_set selectSet;                       // read set of the last wait
  int wakePipe[2];                        // read end, write end
  int reset;                              // next wait returns -256
  int timeoutSeconds;                     // VLSOCKET_TIMEOUT_INFINITE: infinite
  int timeoutMicroseconds;
  int activeSlot;                         // slot whose message the executor runs, -1 none
  int lastSlot;                           // slot whose bytes the link last took
};

extern Vlsocket vlsocket;
extern char currentIpAddress[VLSOCKET_ADDR_SIZE];

// ---- Server (socket link thread) -------------------------------------------
// Clears the record, sets the time-out infinite, creates the wake-up pipe,
// listens on port, and registers the record with the port setting so that a
// port change moves the listener. 0, or -1 when the pipe cannot be created.
int Vlsocket_open(Vlsocket* v, int port);
// One pass of the socket link thread (called in an endless loop).
void Vlsocket_handle(Vlsocket* v, ScpiLink* link);
void Vlsocket_read(Vlsocket* v, ScpiLink* link);
// Bit 0: a connection is pending; bit 1: a client is readable; -256: woken by
// Vlsocket_reset; 0: nothing.
int Vlsocket_wait(Vlsocket* v);
void Vlsocket_accept(Vlsocket* v, ScpiLink* link);
// Sends the link's pending answer to the slot's client; returns the link's
// more-to-come flag.
int Vlsocket_write(Vlsocket* v, ScpiLink* link, int slot);
void Vlsocket_openListenSocket(Vlsocket* v);
void Vlsocket_closeListenSocket(Vlsocket* v);
// Any thread: makes the socket thread's wait return -256.
void Vlsocket_reset(Vlsocket* v);

// ---- Line-based file transfer (executor, for a command of the socket link) --
// Paths are instrument paths. Both go to the client whose message is running
// (the first slot when none). 0, or -1 when no client is connected; the
// receive gives -365 when the client stays silent for the bounded wait, and
// -200 when nothing was stored (a null path takes and acknowledges the
// client's chunks and keeps them nowhere).
int Vlsocket_rcmSendFile(Vlsocket* v, const char* path);
int Vlsocket_rcmReceiveFile(Vlsocket* v, const char* path);

// ---- Own address -------------------------------------------------------------
// text (VLSOCKET_ADDR_SIZE bytes) receives the dotted IPv4 address of
// "eth0:avahi", else "eth0" ("0.0.0.0" when unknown); 0 or -1. The simulated
// platform may name another interface in TAVO_IFACE.
int VlsocketGetMyAddr(char* text);
// Reads the address into text; 1 when it differs from currentIpAddress (which
// then takes it), else 0.
int Vlsocket_hasAddressChanged(char* text);
void VlsocketPrintMyAddr(void);

// ---- Leaf callbacks of the socket time-out command ---------------------------
// Time values pass as the address of a double in seconds; getters answer in
// globalVlTime.
extern double globalVlTime;
int Vlsocket_setInactivityTimeout(Device* device, const double* seconds);
double* Vlsocket_getInactivityTimeout(Device* device);
double* Vlsocket_getInactivityTimeoutMin(Device* device);
double* Vlsocket_getInactivityTimeoutMax(Device* device);
int Vlsocket_setInactivityTimeoutInfinite(Device* device);
int Vlsocket_isInactivityTimeoutInfinite(Device* device);
