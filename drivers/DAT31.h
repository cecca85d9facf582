// DAT31 6-bit step attenuator (latch-enable or chip-select wiring).
#pragma once

#include <cstdint>

struct DAT31 {
  uint32_t address;
  uint32_t board;
  uint32_t mode;  // 0 chip select, 2 latch enable
  uint8_t steps;
};

void DAT31_init(DAT31* rec, uint32_t address, uint32_t board);
void DAT31_initChipSelect(DAT31* rec, uint32_t address);
void DAT31_setAttenuation(DAT31* rec, uint32_t steps);
void DAT31_increaseAttenuation(DAT31* rec);
void DAT31_decreaseAttenuation(DAT31* rec);
void DAT31_setSpiClock(DAT31* rec, uint32_t sel);
void DAT31_printInfo(DAT31* rec);
void DAT31_printErrMsg(DAT31* rec, const char* text);
