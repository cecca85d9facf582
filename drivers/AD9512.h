// AD9512 clock distributor: clock input, output levels and power, dividers
// (high/low cycle split), update and soft reset over the 3-wire register
// port. No status results: a failed write prints the error block.
#pragma once

#include <cstdint>

struct AD9512 {
  uint32_t address;
  uint32_t board;    // printed only
  uint8_t reset;     // register 0x00 without the reset bits
  uint8_t out[5];    // power and level, registers 0x3D-0x41
  uint8_t clock;     // clock input, register 0x45
  uint8_t divA[5];   // 0x4A, 0x4C, ...: high cycles bits 3-0, low cycles bits 7-4
  uint8_t divB[5];   // 0x4B, 0x4D, ...: bit 7 divider bypass
};

inline constexpr unsigned AD9512_OUTPUTS = 5;

// Stores the words and loads the default images; sends nothing.
void AD9512_init(AD9512* rec, uint32_t address, uint32_t board);
void AD9512_setDefaultValues(AD9512* rec);
// Selection 1 sets bit 0 of 0x45, anything else clears it.
void AD9512_setClockInput(AD9512* rec, uint32_t selection);
// Outputs above 4 change and send nothing.
void AD9512_setLevel(AD9512* rec, uint32_t output, uint32_t level);
void AD9512_powerUp(AD9512* rec, uint32_t output);
void AD9512_powerDown(AD9512* rec, uint32_t output);
// 1 bypasses the divider; 2..32 split into high and low cycles; other ratios
// keep the images; then the divider is written.
void AD9512_setDivideRatio(AD9512* rec, uint32_t output, uint32_t ratio);
void AD9512_update(AD9512* rec);
void AD9512_reset(AD9512* rec);
void AD9512_writeLevel(AD9512* rec, uint32_t output);
void AD9512_writePowerMode(AD9512* rec, uint32_t output);
void AD9512_writeDivideRatio(AD9512* rec, uint32_t output);
void AD9512_writeClock(AD9512* rec);
void AD9512_printInfo(AD9512* rec);
void AD9512_printErrMsg(AD9512* rec, const char* text);
