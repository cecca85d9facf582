/*
 * Drives a 5-bit attenuator in 1 dB steps. The value is clamped to 0 to 31, stored, and sent as
 * its bitwise complement in a one-byte frame.
 */
#include "drivers/HMC1018.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

void HMC1018_init(HMC1018* rec, uint32_t address) {
  rec->address = address;
  vlspi_addSlave(address, "HMC1018");
  // Init records 31 dB but sends nothing, so the part is first written by setAttenuation.
  rec->attenuation = 31;
}

int HMC1018_setAttenuation(HMC1018* rec, uint32_t dB) {
  rec->attenuation = dB > 31 ? 31 : dB;
  // For example, 5 dB sends ~5 = 0xFA. The result is chipSendFrame's code.
  return chipSendFrame(rec->address, 1, CHIP_MODE_PLAIN, static_cast<uint8_t>(~rec->attenuation));
}

uint32_t HMC1018_getAttenuation(HMC1018* rec) { return rec->attenuation; }
uint32_t HMC1018_getAttenuationMax(HMC1018*) { return 31; }

void HMC1018_setSpiClock(HMC1018* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void HMC1018_printInfo(HMC1018* rec) {
  chipPrintInfoHead("HMC1018", rec, rec->address);
  printf("\tattenuation = %u\n", rec->attenuation);
  chipPrintInfoEnd();
}
