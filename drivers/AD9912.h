// AD9912 DDS: 48-bit tuning word. Writes only, transfer mode 0. Each frame is
// a 16-bit instruction (bit 15 = 0 write, bits 14-13 byte count: 00 one,
// 01 two, 11 streaming; bits 12-0 register) followed by the data, highest
// register first. New words take effect at the board's I/O update
// (Device_ioupdate), which this driver does not issue.
#pragma once

#include <cstdint>

#include "drivers/FTW.h"
#include "foundation/vltypes.h"

struct AD9912 {
  uint32_t address;
  uint32_t board;         // printed only
  FTW ftw;                // N = 48
  uint32_t update;        // low 8 bits: data of the register-update write
  uint32_t reset;         // low 8 bits: data of the soft-reset write
  uint16_t phase;         // 14 bits used, 2 pi = 16384
  uint16_t fsc;           // DAC full-scale current code
  uint32_t byteRegister;  // low 8 bits: register of the single-byte write
  uint8_t byteData;
  uint8_t power;  // image of register 0x0010, 0xD0 after init
};

// Writes return 0, or CHIP_ERR_TRANSFER after the error block.
void AD9912_init(AD9912* rec, uint32_t address, uint32_t board);
void AD9912_setDefaultValues(AD9912* rec);
int AD9912_powerUp(AD9912* rec);
int AD9912_powerDown(AD9912* rec);
int AD9912_enableSysclkPLL(AD9912* rec, int enable);
int AD9912_enableCMOSdriver(AD9912* rec, int enable);
int AD9912_setFsc(AD9912* rec, uint16_t code);
// The angle is folded into [0, 2 pi) first.
int AD9912_setPhase_sync(AD9912* rec, double radians);
double AD9912_getPhase(const AD9912* rec);

void AD9912_presetDDSIn(AD9912* rec, vlfreq f);
void AD9912_presetDDSOut(AD9912* rec, vlfreq f);
void AD9912_calculatePreset(AD9912* rec);
// Calculates; copies the whole tuning-word record to dst when given.
void AD9912_calculateFtw(AD9912* rec, FTW* dst);
void AD9912_getDDSIn(vlfreq* dst, const AD9912* rec);
void AD9912_getDDSOut(vlfreq* dst, const AD9912* rec);
int AD9912_setDDSIn(AD9912* rec, vlfreq f);
int AD9912_setDDSOut(AD9912* rec, vlfreq f);

void AD9912_getFtwOnly(const AD9912* rec, uint64_t* dst);
void AD9912_presetFtwOnly(AD9912* rec, const uint64_t* word);
int AD9912_applyFtwOnly(AD9912* rec, const uint64_t* word);
int AD9912_setFtw(AD9912* rec, uint64_t word);
// Copies src over the chip's tuning-word record when given, then writes the word.
int AD9912_applyFtw(AD9912* rec, const FTW* src);
// Stores the word, writes only its bits 47-32.
int AD9912_applyFast16bitFtwOnly(AD9912* rec, const uint64_t* word);
void AD9912_getFtwLut(AD9912* rec, vlfreq f, uint64_t factor, uint64_t* dst, int16_t shift);

int AD9912_sendByte(AD9912* rec, uint32_t reg, uint8_t data);
int AD9912_RegisterUpdate(AD9912* rec);
// Soft reset of the chip's SPI port: register 0x0000 with the reset request
// set, then cleared.
int AD9912_resetSpi(AD9912* rec);

void AD9912_setSpiClock(AD9912* rec, uint32_t sel);
void AD9912_printInfo(const AD9912* rec);
void AD9912_printErrMsg(const AD9912* rec, const char* text);

// The tuning word comes from the FS FPGA's modulator; that step's result.
int AD9912_setFrequency_unimod(AD9912* rec);
