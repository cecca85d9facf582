// AD9914 DDS: 32-bit tuning word, eight profiles. Each frame is 5 bytes in
// transfer mode 0: the register (bit 7 = 0, write), then the 32-bit value,
// most significant byte first. Every word goes to all eight profile
// registers, so that any selected profile produces the frequency.
#pragma once

#include <cstdint>

#include "drivers/FTW.h"
#include "foundation/vltypes.h"

struct AD9914 {
  uint32_t address;
  FTW ftw;               // N = 32
  uint16_t phaseOffset;  // 0..65535
  uint16_t amplitude;    // amplitude scale factor 0..4095
  uint32_t cfr1, cfr2, cfr3, cfr4;
};

enum : uint32_t {
  AD9914_REG_CFR1 = 0x00,
  AD9914_REG_CFR2 = 0x01,
  AD9914_REG_CFR3 = 0x02,
  AD9914_REG_CFR4 = 0x03,
  AD9914_REG_PROFILE0_FTW = 0x0B,  // + 2n
  AD9914_REG_PROFILE0_PA = 0x0C,   // + 2n: amplitude << 16 | phase offset
  AD9914_PROFILES = 8,
};

// Results: 0, CHIP_ERR_TRANSFER (-200), CHIP_ERR_STATE (-221) for a DAC
// calibration in power-down, CHIP_ERR_ARG (-224) for a profile above 7.
int AD9914_init(AD9914* rec, uint32_t address);
int AD9914_writeRegister(AD9914* rec, uint32_t reg, uint32_t value);
int AD9914_powerUp(AD9914* rec);
int AD9914_powerDown(AD9914* rec);
int AD9914_enableOsk(AD9914* rec);
int AD9914_enableProfileMode(AD9914* rec);
int AD9914_setDacCalibrationBit(AD9914* rec);
int AD9914_clearDacCalibrationBit(AD9914* rec);
// About 4 ms: calibration bit set, I/O update, cleared, I/O update.
int AD9914_calibrateDac(AD9914* rec);

int AD9914_presetInputFrequency(AD9914* rec, vlfreq f);
int AD9914_presetOutputFrequency(AD9914* rec, vlfreq f);
int AD9914_calculateFtw(AD9914* rec);
// Nearest word whose low n bits are 0, ties up.
int AD9914_roundFtw(AD9914* rec, unsigned n);
uint64_t AD9914_getFtw(const AD9914* rec);
vlfreq* AD9914_getOutputFrequency(AD9914* rec);
// The word to profiles 0..7; the result of the profile 7 write.
int AD9914_applyFtw(AD9914* rec);
int AD9914_setFtw(AD9914* rec, uint64_t word);
int AD9914_writeProfileFtw(AD9914* rec, unsigned profile);
int AD9914_setPhaseOffsetWord(AD9914* rec, uint32_t word);
int AD9914_setAmplitudeScaleFactor(AD9914* rec, uint32_t factor);
int AD9914_writeProfilePhaseAmplitude(AD9914* rec, unsigned profile);
void AD9914_printInfo(const AD9914* rec);
