// AD5643 dual 14-bit DAC. Skips writes of an unchanged code.
#pragma once

#include <cstdint>

#include "foundation/vlspi.h"

struct AD5643 {
  uint32_t address;
  int32_t code[2];    // cached code per channel, -1 unknown
  int32_t calSet[2];  // calibration set word per channel (kept for the board)
  VlspiInvalidationListener listener;
};

void AD5643_init(AD5643* rec, uint32_t address);
int AD5643_init_unregistered(AD5643* rec, uint32_t address);
int AD5643_write(AD5643* rec, uint32_t cmd, uint32_t addr, uint32_t data);
int AD5643_setValue(AD5643* rec, uint32_t code, uint32_t channel);
int AD5643_writeValue(AD5643* rec, uint32_t code, uint32_t channel);
int AD5643_setValue_mod(AD5643* rec, uint32_t code, uint32_t channel);
int AD5643_setOperatingMode(AD5643* rec, uint32_t mode, uint32_t channel);
int AD5643_setInternalReferenceSetup(AD5643* rec, uint32_t setup);
int AD5643_reset(AD5643* rec);
uint16_t AD5643_getValue(AD5643* rec, uint32_t channel);
int AD5643_setCalSet(AD5643* rec, int32_t value, uint32_t channel);
int32_t AD5643_getCalSet(AD5643* rec, uint32_t channel);
void AD5643_invalidate(void* rec);
void AD5643_setSpiClock(AD5643* rec, uint32_t sel);
void AD5643_printInfo(AD5643* rec);
void AD5643_printErrMsg(AD5643* rec, const char* text);

// Over the FS FPGA stream: the FPGA's modulator supplies the data word of
// the channel. The modulator step's result.
int AD5643_setValue_unimod(AD5643* rec, uint32_t channel);
