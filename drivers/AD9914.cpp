/*
 * Drives an AD9914 through 5-byte register frames and keeps images in the record of the four
 * control registers, the 32-bit tuning word and the profile phase and amplitude. Setters edit an
 * image and write its register. Tuning-word, phase and amplitude changes are written to each of
 * the AD9914_PROFILES profiles through writeEach. DAC calibration pulses the CFR4 calibration bit
 * with board I/O updates between the steps, and it refuses to run while the power-down bits are
 * set in the CFR1 image.
 */
#include "drivers/AD9914.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlhooks.h"
#include "foundation/printd.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"

namespace {

constexpr uint32_t kCfr1Default = 0x000100C8;
constexpr uint32_t kCfr2Default = 0x00000100;
constexpr uint32_t kCfr3Default = 0x0000191C;
constexpr uint32_t kCfr4Default = 0x00052120;

constexpr uint32_t kCfr1PowerDown = (1u << 7) | (1u << 6);
constexpr uint32_t kCfr1Osk = 1u << 8;
constexpr uint32_t kCfr2ProfileMode = 1u << 23;
constexpr uint32_t kCfr4DacCal = 1u << 24;

constexpr uint32_t kCalWaitUs = 1000;

// Writes every profile in order and returns the result of the last one written.
int writeEach(AD9914* rec, int (*write)(AD9914*, unsigned)) {
  int rc = CHIP_OK;
  for (unsigned n = 0; n < AD9914_PROFILES; ++n) rc = write(rec, n);
  return rc;
}

// Each step writes CFR4, then issues the board's I/O update between two 1 ms waits.
void calibrationStep(AD9914* rec, bool set) {
  if (set)
    AD9914_setDacCalibrationBit(rec);
  else
    AD9914_clearDacCalibrationBit(rec);
  vlstuff_delay_us_spi(kCalWaitUs);
  Device_ioupdate();
  vlstuff_delay_us_spi(kCalWaitUs);
}

}  // namespace

int AD9914_init(AD9914* rec, uint32_t address) {
  printd("AD9914_init(): address %d\n", static_cast<int>(address));
  vlspi_addSlave(address, "AD9914");
  *rec = AD9914{};
  rec->address = address;
  FTW_init(&rec->ftw, 32);
  rec->cfr1 = kCfr1Default;
  rec->cfr2 = kCfr2Default;
  rec->cfr3 = kCfr3Default;
  rec->cfr4 = kCfr4Default;
  AD9914_writeRegister(rec, AD9914_REG_CFR1, rec->cfr1);
  AD9914_writeRegister(rec, AD9914_REG_CFR2, rec->cfr2);
  AD9914_writeRegister(rec, AD9914_REG_CFR3, rec->cfr3);
  // Only the CFR4 write's result is returned.
  return AD9914_writeRegister(rec, AD9914_REG_CFR4, rec->cfr4);
}

int AD9914_writeRegister(AD9914* rec, uint32_t reg, uint32_t value) {
  // One address byte masked to 7 bits, then the 32-bit value, makes 5 bytes in all.
  const uint64_t frame = (uint64_t{reg & 0x7F} << 32) | value;
  return chipSendFrame(rec->address, 5, CHIP_MODE_PLAIN, frame);
}

int AD9914_powerUp(AD9914* rec) {
  // Clears both bit 7 and bit 6, the two bits that powerDown sets.
  rec->cfr1 &= ~kCfr1PowerDown;
  return AD9914_writeRegister(rec, AD9914_REG_CFR1, rec->cfr1);
}

int AD9914_powerDown(AD9914* rec) {
  rec->cfr1 |= kCfr1PowerDown;
  return AD9914_writeRegister(rec, AD9914_REG_CFR1, rec->cfr1);
}

int AD9914_enableOsk(AD9914* rec) {
  rec->cfr1 |= kCfr1Osk;
  return AD9914_writeRegister(rec, AD9914_REG_CFR1, rec->cfr1);
}

int AD9914_enableProfileMode(AD9914* rec) {
  rec->cfr2 |= kCfr2ProfileMode;
  return AD9914_writeRegister(rec, AD9914_REG_CFR2, rec->cfr2);
}

int AD9914_setDacCalibrationBit(AD9914* rec) {
  rec->cfr4 |= kCfr4DacCal;
  AD9914_writeRegister(rec, AD9914_REG_CFR4, rec->cfr4);
  return CHIP_OK;
}

int AD9914_clearDacCalibrationBit(AD9914* rec) {
  rec->cfr4 &= ~kCfr4DacCal;
  AD9914_writeRegister(rec, AD9914_REG_CFR4, rec->cfr4);
  return CHIP_OK;
}

int AD9914_calibrateDac(AD9914* rec) {
  // Checks only the CFR1 image; nothing is read back from the chip.
  if (rec->cfr1 & kCfr1PowerDown) {
    printd("AD9914_calibrateDac() error: can't calibrate in power down mode\n");
    return CHIP_ERR_STATE;
  }
  calibrationStep(rec, true);
  calibrationStep(rec, false);
  return CHIP_OK;
}

int AD9914_presetInputFrequency(AD9914* rec, vlfreq f) {
  FTW_presetIn(&rec->ftw, f);
  return CHIP_OK;
}

int AD9914_presetOutputFrequency(AD9914* rec, vlfreq f) {
  FTW_presetOut(&rec->ftw, f);
  return CHIP_OK;
}

int AD9914_calculateFtw(AD9914* rec) {
  FTW_calcPreset(&rec->ftw);
  return CHIP_OK;
}

int AD9914_roundFtw(AD9914* rec, unsigned n) {
  FTW_roundToPattern(&rec->ftw.ftw, n, 0);
  return CHIP_OK;
}

uint64_t AD9914_getFtw(const AD9914* rec) { return rec->ftw.ftw; }

// Returns a pointer into the record, so later frequency changes show through it.
vlfreq* AD9914_getOutputFrequency(AD9914* rec) { return &rec->ftw.out; }

int AD9914_applyFtw(AD9914* rec) {
  printd("AD9914_applyFtw(): %llu\n", static_cast<unsigned long long>(rec->ftw.ftw));
  return writeEach(rec, AD9914_writeProfileFtw);
}

int AD9914_setFtw(AD9914* rec, uint64_t word) {
  rec->ftw.ftw = word;
  return AD9914_applyFtw(rec);
}

int AD9914_writeProfileFtw(AD9914* rec, unsigned profile) {
  // Past profile 7 the register would be another function's.
  if (profile >= AD9914_PROFILES) return CHIP_ERR_ARG;
  // Profile n's FTW register sits 2n above profile 0's, and only the low 32 bits of the word are
  // sent.
  return AD9914_writeRegister(rec, AD9914_REG_PROFILE0_FTW + 2 * profile, static_cast<uint32_t>(rec->ftw.ftw));
}

int AD9914_setPhaseOffsetWord(AD9914* rec, uint32_t word) {
  // Values above 0xFFFF are clamped, not wrapped.
  rec->phaseOffset = static_cast<uint16_t>(word > 0xFFFF ? 0xFFFF : word);
  return writeEach(rec, AD9914_writeProfilePhaseAmplitude);
}

int AD9914_setAmplitudeScaleFactor(AD9914* rec, uint32_t factor) {
  // The amplitude is clamped to 12 bits, so 5000 becomes 4095.
  rec->amplitude = static_cast<uint16_t>(factor > 4095 ? 4095 : factor);
  return writeEach(rec, AD9914_writeProfilePhaseAmplitude);
}

int AD9914_writeProfilePhaseAmplitude(AD9914* rec, unsigned profile) {
  if (profile >= AD9914_PROFILES) return CHIP_ERR_ARG;
  // Amplitude goes in the high half and phase in the low half, so amplitude 4095 with phase 0x4000
  // gives 0x0FFF4000.
  const uint32_t value = (uint32_t{rec->amplitude} << 16) | rec->phaseOffset;
  return AD9914_writeRegister(rec, AD9914_REG_PROFILE0_PA + 2 * profile, value);
}

void AD9914_printInfo(const AD9914* rec) {
  printf("AD9914: %p\n", static_cast<const void*>(rec));
  printf("\taddress = %u\n", rec->address);
  printf("\n");
}
