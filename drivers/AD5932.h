// AD5932 frequency scan generator used as a fixed-frequency source: start
// frequency from a 24-bit tuning word, increment 0, sine/triangle, MSBOUT,
// DAC power. 16-bit words whose top four bits name the register.
#pragma once

#include <cstdint>

#include "drivers/FTW.h"
#include "foundation/vltypes.h"

struct AD5932 {
  uint32_t address;
  uint32_t board;  // printed only
  FTW ftw;         // N = 24: in = MCLK, out = start frequency
  uint16_t ctrl;   // control register image
  uint8_t mode;    // transfer mode: 1 inverted clock polarity, or 0
  uint32_t delta;  // frequency increment word
};

// Registers the slave, defaults, then writes control, start and delta.
void AD5932_init(AD5932* rec, uint32_t address, uint32_t board);
// The same, returning the delta write's result.
int AD5932_init_cpolinv(AD5932* rec, uint32_t address, uint32_t board);
// The same with transfer mode 0.
int AD5932_init_cpolnorm(AD5932* rec, uint32_t address, uint32_t board);
// Control 0x0EFB, delta 0, MCLK 50 MHz, start 5 MHz; nothing written.
void AD5932_setDefaultValues(AD5932* rec);
// Results of the start-frequency write (0 or -200).
int AD5932_setRefFreq(AD5932* rec, vlfreq mclk);
int AD5932_setStartFreq(AD5932* rec, vlfreq f);
// Start word 2^24 >> floor(log2(divider)) (0 and 1: 2^24, sent as 0).
int AD5932_setPow2Divider(AD5932* rec, uint32_t divider);
void AD5932_setSineOut(AD5932* rec);
void AD5932_setTriangleOut(AD5932* rec);
void AD5932_enableMsbout(AD5932* rec);
void AD5932_disableMsbout(AD5932* rec);
void AD5932_powerUp(AD5932* rec);
void AD5932_powerDown(AD5932* rec);
void AD5932_writeCtrlReg(AD5932* rec);
int AD5932_writeStartFreq(AD5932* rec);
int AD5932_writeDeltaFreq(AD5932* rec);
void AD5932_printInfo(AD5932* rec);
void AD5932_printErrMsg(AD5932* rec, const char* text);
