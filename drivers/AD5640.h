// AD5640 14-bit DAC and its 16-bit sibling AD5660 (one driver, width flag).
#pragma once

#include <cstdint>

struct AD5640 {
  uint32_t address;
  uint32_t board;
  uint32_t config;  // transfer configuration; frames go with config | 1
  uint32_t dac;     // DAC word: code and power-down bits
  uint32_t wide;    // 0 AD5640, 1 AD5660
};

void AD5640_init(AD5640* rec, uint32_t address, uint32_t board);
void AD5660_init(AD5640* rec, uint32_t address, uint32_t board);
int AD5640_setValue(AD5640* rec, uint32_t code);
int AD5640_setValue16(AD5640* rec, uint32_t code);
void AD5640_setOpMode(AD5640* rec, uint32_t mode);
void AD5640_reset(AD5640* rec);
void AD5640_setSpiConfiguration(AD5640* rec, uint32_t config);
void AD5640_setSpiClock(AD5640* rec, uint32_t sel);
uint32_t AD5640_getValue(AD5640* rec);
void AD5640_printInfo(AD5640* rec);
void AD5640_printErrMsg(AD5640* rec, const char* text);
