// AD7940 14-bit ADC.
#pragma once

#include <cstdint>

struct AD7940 {
  uint32_t address;
  uint32_t board;
  uint16_t value;  // last reading; 0 after a failed read
};

void AD7940_init(AD7940* rec, uint32_t address, uint32_t board);
void AD7940_init_unregistered(AD7940* rec, uint32_t address, uint32_t board);
// 0, or -200 (value then 0).
int AD7940_readValue(AD7940* rec);
// Two conversions; the second's value (0 when it failed).
uint16_t AD7940_getValue(AD7940* rec);
void AD7940_setSpiClock(AD7940* rec, uint32_t sel);
void AD7940_printInfo(AD7940* rec);
