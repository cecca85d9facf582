// HMC624 6-bit 0.5 dB step attenuator.
#pragma once

#include <cstdint>

struct HMC624 {
  uint32_t address;
  // Passed unchanged to chipSendFrame with every frame.
  uint32_t mode;  // 0, or 2 for inverted latch enable
  // Count before inversion, kept within 0 to 63 by the setters.
  uint8_t steps;  // 0.5 dB steps
};

void HMC624_init(HMC624* rec, uint32_t address);
void HMC624_initInvertedLE(HMC624* rec, uint32_t address);
void HMC624_setAttenuation(HMC624* rec, uint32_t steps);
void HMC624_increaseAttenuation(HMC624* rec);
void HMC624_decreaseAttenuation(HMC624* rec);
uint32_t HMC624_getAttenuation(HMC624* rec);
uint32_t HMC624_getAttenuationMax(HMC624* rec);
void HMC624_setSpiClock(HMC624* rec, uint32_t sel);
void HMC624_printInfo(HMC624* rec);
void HMC624_printErrMsg(HMC624* rec, const char* text);
