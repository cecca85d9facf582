// AD7680 16-bit ADC.
#pragma once

#include <cstdint>

struct AD7680 {
  uint32_t address;
  uint16_t value;  // last reading; 0 after a failed read
};

void AD7680_init(AD7680* rec, uint32_t address);
uint16_t AD7680_getValue(AD7680* rec);
