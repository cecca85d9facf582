// Link devices: the character devices of the front panel, USB-TMC and GPIB.
// On the instrument a link device is a driver node and every call passes
// straight to the system. In a simulated root the node (mapped through
// fsroot) is a listening Unix socket held by a fake device: each open
// connects to it, so the descriptor is a socket that select() sees, and
// reads, writes and requests travel as frames over that connection.
//
// Framing (both directions): a LinkdevFrame header, then `length` bytes.
//   daemon -> fake                       fake -> daemon
//   OPEN    value = open flags           -
//   WRITE   bytes, flags = count flags   RESULT  value = count or -1, err
//   IOCTL   value = request, arg = int   RESULT  value, err, arg = int out
//   TAKEN   value = bytes a read took    -
//   -                                    DATA    bytes, tag = port, flags
// A read consumes one DATA frame (or what is left of it) and tells the fake
// how much it took with TAKEN, so the fake knows what was read last; a
// RESULT frame in place of DATA fails that read with its errno (TAKEN -1).
// An IOCTL may carry bytes (a buffer argument); its RESULT then carries the
// bytes the driver filled in.
// A read-write open connects twice: the read side (OPEN tag 0) and a request
// side (OPEN tag 1) for writes and requests, so that a thread blocked in a
// read never takes another thread's RESULT.
#pragma once
#include <sys/types.h>

#include <cstdint>

enum {
  LINKDEV_OPEN = 1,
  LINKDEV_WRITE = 2,
  LINKDEV_IOCTL = 3,
  LINKDEV_TAKEN = 4,
  LINKDEV_DATA = 5,
  LINKDEV_RESULT = 6,
  LINKDEV_MAX_PAYLOAD = 1 << 20,
};

struct LinkdevFrame {
  uint32_t type;    // LINKDEV_*
  uint32_t tag;     // DATA: the port the bytes arrived on
  uint32_t flags;   // WRITE, DATA: count flags of the device
  int32_t value;    // see above
  int32_t arg;      // IOCTL and its RESULT: the int argument
  int32_t err;      // RESULT: errno of a failure
  uint32_t length;  // payload bytes that follow
};

// ---- Daemon side: the five calls of a link driver ---------------------------
// Instrument path (mapped through fsroot); a descriptor or -1 with errno.
int linkdev_open(const char* path, int flags);
// As read(2). On a fake, *flags (may be null) receives the frame's count flags
// and the frame tag is dropped; the tag is asked with a request, as on the
// instrument. A vanished fake reads as -1 with EIO.
ssize_t linkdev_read(int fd, void* buffer, size_t count);
ssize_t linkdev_readFlags(int fd, void* buffer, size_t count, uint32_t* flags);
// A read whose count carries the device's flag bits: on the instrument
// read(count | countFlags) and its raw result (count and result flags in one
// word); on a fake the count alone travels and the DATA frame's flags come
// back ORed into the byte count. -1 with errno on failure.
ssize_t linkdev_readCounted(int fd, void* buffer, size_t count, uint32_t countFlags);
// As write(2); flags are the device's count flags (write(count | flags) on
// the instrument, carried beside the count to a fake).
ssize_t linkdev_write(int fd, const void* buffer, size_t count);
ssize_t linkdev_writeFlags(int fd, const void* buffer, size_t count, uint32_t flags);
// A request with an int argument in and out (arg may be null: argument 0).
int linkdev_ioctl(int fd, unsigned long request, int* arg);
// A request whose argument is the value itself, not a pointer.
int linkdev_ioctlValue(int fd, unsigned long request, int value);
// A request whose argument points to size bytes, in and out.
int linkdev_ioctlBytes(int fd, unsigned long request, void* bytes, size_t size);
int linkdev_close(int fd);

// ---- Fake side --------------------------------------------------------------
// Creates the listening socket at the mapped path (replacing a stale one).
// Returns its descriptor or -1.
int linkdev_listen(const char* path);
// One whole frame; payload receives at most size bytes, the rest is dropped.
// 0, or -1 on end of connection or error.
int linkdev_recvFrame(int fd, LinkdevFrame* frame, void* payload, size_t size);
int linkdev_sendFrame(int fd, const LinkdevFrame* frame, const void* payload);
