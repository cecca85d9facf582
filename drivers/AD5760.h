// AD5760 16-bit DAC (register images of the 24-bit frames).
#pragma once

#include <cstdint>

struct AD5760 {
  uint32_t address;
  uint32_t dac;       // register 1
  uint32_t control;   // register 2
  uint32_t clearcode; // register 3
  uint32_t swctl;     // register 4 (software control)
};

// Stores the address with 0x8000 set and returns only the result of the last of its three control
// writes.
int AD5760_init(AD5760* rec, uint32_t address);
int AD5760_setDacFormatBinary(AD5760* rec);
int AD5760_setDacFormatTwosCompl(AD5760* rec);
int AD5760_disableSdo(AD5760* rec);
int AD5760_enableSdo(AD5760* rec);
int AD5760_setOutputDac(AD5760* rec);
int AD5760_setOutputWeakGnd(AD5760* rec);
int AD5760_setOutputHiZ(AD5760* rec);
// Sends the code, then the load pulse; returns CHIP_OK only when both transfers succeed.
int AD5760_setValue(AD5760* rec, uint32_t code);
int AD5760_load(AD5760* rec);
int AD5760_reset(AD5760* rec);
// Raw 24-bit frame; the register images are left unchanged.
int AD5760_writeRegister(AD5760* rec, uint32_t frame);
// The code in bits 4-19 of the cached DAC image.
uint32_t AD5760_getValue(AD5760* rec);
void AD5760_setSpiClock(AD5760* rec, uint32_t sel);
void AD5760_printInfo(AD5760* rec);
