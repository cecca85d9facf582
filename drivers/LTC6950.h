// LTC6950 PLL and clock distribution: the 23 registers 0x00-0x16 are written
// as one burst; every change starts again from the default image.
#pragma once

#include <cstdint>

inline constexpr int LTC6950_REGS = 23;

struct LTC6950 {
  uint32_t address;
  uint32_t board;
  uint8_t reg[LTC6950_REGS];  // register 0x00 first
};

void LTC6950_init(LTC6950* rec, uint32_t address, uint32_t board);
void LTC6950_init_debug(LTC6950* rec, uint32_t address, uint32_t board);
void LTC6950_update(LTC6950* rec);
void LTC6950_CP_sink(LTC6950* rec);
void LTC6950_CP_source(LTC6950* rec);
void LTC6950_set_R_div(LTC6950* rec, uint32_t R);
void LTC6950_printErrMsg(LTC6950* rec, const char* text);
