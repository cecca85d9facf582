// AD5432 10-bit DAC.
#pragma once

#include <cstdint>

struct AD5432 {
  uint32_t address;
  uint32_t board;
  uint16_t control;  // last control word sent
};

void AD5432_init(AD5432* rec, uint32_t address, uint32_t board);
void AD5432_reset(AD5432* rec);
// Takes codes 0..1023; a larger code leaves both the chip and the cache unchanged.
void AD5432_setValue(AD5432* rec, uint32_t code);
void AD5432_writeValue(AD5432* rec);
// Decodes bits 2-11 of the cached word, not a value read from the chip.
uint32_t AD5432_getValue(AD5432* rec);
void AD5432_printInfo(AD5432* rec);
void AD5432_printErrMsg(AD5432* rec, const char* text);
