// Client of the timer-pulse device "vl_tpt_driver", the real-time driver that
// plays the pulse modulator on boards without the FS option. Requests go
// through the platform's RTDM seam; the board operations ignore their results
// (a closed device fails in the kernel layer).
#pragma once

#include <cstdint>

enum : int {
  VLTPT_INTLINE_0 = 0xE020,
  VLTPT_INTLINE_1 = 0xE021,
  VLTPT_LOAD_PULM = 0xE022,    // opens the pulse modulator's own device
  VLTPT_UNLOAD_PULM = 0xE023,
  VLTPT_START = 0xE024,        // argument 0
  VLTPT_STOP = 0xE025,         // argument 0
  VLTPT_SET_INTERNAL = 0xE026,   // address of VltptInternal
  VLTPT_SET_BITSTREAM = 0xE027,  // address of VltptBitstream
  VLTPT_SWEEP_RF_STATE = 0xE035, // argument: the state
};

// Argument of VLTPT_SET_INTERNAL: three 32-bit words.
struct VltptInternal {
  uint32_t zeroes;
  uint32_t ones;
  uint32_t divider;
};

// Argument of VLTPT_SET_BITSTREAM: six 32-bit words on the instrument, the
// last the address of the pattern (pointer-sized, so a 64-bit host keeps it).
struct VltptBitstream {
  uint32_t startBit;
  uint32_t bitCount;
  uint32_t divider;
  uint32_t prescaler;
  uint32_t direction;  // 1 most significant bit first
  uintptr_t pattern;
};

// -1 while closed.
extern int vltpt_fid;

// 0 when open or opened; -200 when the device does not open.
int Vltpt_init(void);
// Closes an open device; 0.
int Vltpt_release(void);
// One request with an argument by value or an address; the driver's result.
int Vltpt_request(int request, uintptr_t argument);
