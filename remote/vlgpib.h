// The GPIB link on /dev/gpib: one exchange per call of the link thread,
// device clears and group execute triggers from the controller, the
// driver's unhandled signals, and the serial-poll status byte that the
// legacy command set sets.
#pragma once
#include <atomic>

struct ScpiLink;

enum : unsigned {
  VLGPIB_REQ_STB = 0xD001,
  VLGPIB_REQ_SIGNAL = 0xD002,
  VLGPIB_REQ_ACK_GET = 0xD003,
  VLGPIB_READ_FLAGS = 0x70000000,
  VLGPIB_RESULT_SIGNAL = 0x10000000,
  VLGPIB_RESULT_END = 0x20000000,
  VLGPIB_RESULT_GET = 0x40000000,
  VLGPIB_RESULT_COUNT = 0x0FFFFFFF,
};

struct Vlgpib {
  int fd;                      // -1 when not open
  std::atomic<int> countdown;  // see Vlusb
  std::atomic<int> connected;
};

extern Vlgpib vlgpib;
// Progress marker of the GPIB thread (diagnostics).
extern std::atomic<int> gpibState;

int vlgpib_open(Vlgpib* gpib, const char* path);
// 0, or -1 on EFAULT.
int vlgpib_handle(Vlgpib* gpib, ScpiLink* link);
int vlgpib_write(Vlgpib* gpib, ScpiLink* link);
// Without an open descriptor nothing happens.
void vlgpib_sendStb(Vlgpib* gpib, int value);
void vlgpib_sendAckGet(Vlgpib* gpib);
// The raw read result: count in bits 0..27 with the result flags, or -1.
int vlgpib_read(Vlgpib* gpib, int size, char* buffer);
void vlgpib_close(Vlgpib* gpib);
void vlgpib_check_connection(Vlgpib* gpib, ScpiLink* link, int traffic);
// One turn of the GPIB thread: an exchange, and after EFAULT a wait of a
// second (process clock) instead of spinning on a device that keeps failing.
void vlgpib_runOnce(Vlgpib* gpib, ScpiLink* link);
// The GPIB thread's body, for ever; after EFAULT it waits a second (process
// clock) before the next exchange instead of spinning.
void vlgpib_run(Vlgpib* gpib, ScpiLink* link);

// The status-byte hook of the program (vlhooks_setUpdateStb): passes the
// legacy set's status byte to vlgpib.
void vlgpib_updateStb(int value);
