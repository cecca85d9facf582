// Serial-out shift register (1..8 bytes) read as a little-endian number.
#pragma once

#include <cstdint>

inline constexpr uint32_t SRO_MAX_BYTES = 8;

struct ShiftRegisterOut {
  uint32_t address;
  uint32_t board;
  uint32_t count;  // bytes per read, 1..8
  uint8_t rx[SRO_MAX_BYTES];
  uint8_t mode;
};

void SRO_init(ShiftRegisterOut* rec, uint32_t address, uint32_t board, uint32_t count);
void SRO_readValue(ShiftRegisterOut* rec);
uint64_t SRO_getValue64(ShiftRegisterOut* rec);
uint64_t SRO_getValue64_unshifted(ShiftRegisterOut* rec);
void SRO_printInfo(ShiftRegisterOut* rec);
void SRO_printErrMsg(ShiftRegisterOut* rec, const char* text);
