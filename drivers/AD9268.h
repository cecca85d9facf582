// AD9268 sampling ADC: output format and test patterns over the 3-wire
// register port (16-bit instruction, then data). Each setter writes its
// register, then the transfer (0xFF = 1). Results 0, or -200 at the first
// failed write; the images keep their new values.
#pragma once

#include <cstdint>

struct AD9268 {
  uint32_t address;
  uint8_t testMode;    // register 0x0D
  uint8_t outputMode;  // register 0x14
};

// Stores the address word, both images 0; sends nothing.
int AD9268_init(AD9268* rec, uint32_t address);
int AD9268_setOutputModeOffsetBinary(AD9268* rec);
int AD9268_setOutputMode2Complement(AD9268* rec);
int AD9268_setOutputModeLvds(AD9268* rec);
// Pattern 0 (off) to 7, taken AND 7.
int AD9268_setTestMode(AD9268* rec, uint32_t pattern);
int AD9268_sendBytes1(AD9268* rec, uint8_t data, uint16_t reg);
int AD9268_transfer(AD9268* rec);
