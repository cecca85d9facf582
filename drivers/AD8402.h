// AD8402 dual 8-bit digital potentiometer.
#pragma once

#include <cstdint>

struct AD8402 {
  uint32_t address;
  uint32_t board;
  uint32_t nominal;  // ohms
  uint32_t rwiper;   // wiper resistance, ohms
  uint32_t ch1;      // last word of channel 1
  uint32_t ch2;      // last word of channel 2
};

void AD8402_init(AD8402* rec, uint32_t address, uint32_t board, uint32_t nominal);
uint32_t AD8402_calcValueRWB(AD8402* rec, uint32_t ohms);
void AD8402_setResistanceWB1(AD8402* rec, uint32_t ohms);
void AD8402_setResistanceWB2(AD8402* rec, uint32_t ohms);
void AD8402_setValueWB1(AD8402* rec, uint32_t code);
void AD8402_setValueWB2(AD8402* rec, uint32_t code);
void AD8402_setSpiClock(AD8402* rec, uint32_t sel);
void AD8402_printInfo(AD8402* rec);
void AD8402_printErrMsg(AD8402* rec, const char* text);
