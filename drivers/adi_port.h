// The 3-wire register port of the sampling ADCs (AD9268, AD9467) and the
// clock distributor (AD9512): a 16-bit instruction (bits 14-13 byte count - 1,
// bits 12-0 register), then the data bytes; buffered writes take effect when
// bit 0 of the part's transfer register is written.
#pragma once

#include <cstdint>

#include "drivers/chipdriver.h"

// One data byte: the count bits stay 0. 0 or CHIP_ERR_TRANSFER.
inline int adiPortWrite1(uint32_t address, uint16_t reg, uint8_t data) {
  return chipSendFrame(address, 3, CHIP_MODE_PLAIN, (uint32_t(reg & 0x1FFF) << 8) | data);
}

// The register, then the transfer; no transfer after a failed write.
inline int adiPortWriteAndTransfer(uint32_t address, uint16_t reg, uint8_t data, uint16_t transferReg) {
  const int rc = adiPortWrite1(address, reg, data);
  return rc != CHIP_OK ? rc : adiPortWrite1(address, transferReg, 0x01);
}

// Register map the two sampling ADCs have in common.
inline constexpr uint16_t ADIADC_TEST_MODE = 0x0D;
inline constexpr uint16_t ADIADC_OUTPUT_MODE = 0x14;
inline constexpr uint16_t ADIADC_TRANSFER = 0xFF;

inline uint8_t adiAdcTestPattern(uint8_t image, uint32_t pattern) {
  return uint8_t((image & ~0x07) | (pattern & 0x07));
}
inline uint8_t adiAdcOffsetBinary(uint8_t image) { return uint8_t(image & ~0x03); }
inline uint8_t adiAdcTwosComplement(uint8_t image) { return uint8_t((image & ~0x03) | 0x01); }

// Setters of the two ADCs' records (address, testMode, outputMode): the image
// keeps its new value even when the write fails.
template <class Adc>
int adiAdcSetOutput(Adc* rec, uint8_t image) {
  rec->outputMode = image;
  return adiPortWriteAndTransfer(rec->address, ADIADC_OUTPUT_MODE, image, ADIADC_TRANSFER);
}
template <class Adc>
int adiAdcSetTestMode(Adc* rec, uint32_t pattern) {
  rec->testMode = adiAdcTestPattern(rec->testMode, pattern);
  return adiPortWriteAndTransfer(rec->address, ADIADC_TEST_MODE, rec->testMode, ADIADC_TRANSFER);
}
