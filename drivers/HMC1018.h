// HMC1018 5-bit 1 dB step attenuator.
#pragma once

#include <cstdint>

struct HMC1018 {
  uint32_t address;
  // Last requested value in dB, always clamped to 0 to 31, as it was before inversion.
  uint32_t attenuation;  // dB
};

void HMC1018_init(HMC1018* rec, uint32_t address);
int HMC1018_setAttenuation(HMC1018* rec, uint32_t dB);
uint32_t HMC1018_getAttenuation(HMC1018* rec);
uint32_t HMC1018_getAttenuationMax(HMC1018* rec);
void HMC1018_setSpiClock(HMC1018* rec, uint32_t sel);
void HMC1018_printInfo(HMC1018* rec);
