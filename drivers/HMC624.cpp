/*
 * Drives a 6-bit attenuator in 0.5 dB steps. The record keeps an SPI address, the mode passed to
 * each frame, and a step count from 0 to 63. Each init registers the slave and sends 0 steps at
 * once. Set, increase and decrease update the count and resend it as an inverted one-byte frame.
 * Failed sends print an error and return nothing.
 */
#include "drivers/HMC624.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

constexpr uint8_t kMaxSteps = 63;

static void send(HMC624* rec) {
  // The frame is the complement of the count, so 0 steps sends 0xFF and 63 steps sends 0xC0.
  uint8_t frame = static_cast<uint8_t>(~rec->steps);
  if (chipSendFrame(rec->address, 1, rec->mode, frame) != CHIP_OK) HMC624_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

// Registers the slave, then sends 0 dB in the wiring's mode.
static void start(HMC624* rec, uint32_t address, const char* name, uint32_t mode) {
  rec->address = address;
  vlspi_addSlave(address, name);
  rec->mode = mode;
  rec->steps = 0;
  send(rec);
}

// The two inits differ only in the slave name and the mode given to chipSendFrame.
void HMC624_init(HMC624* rec, uint32_t address) { start(rec, address, "HMC624", CHIP_MODE_PLAIN); }
void HMC624_initInvertedLE(HMC624* rec, uint32_t address) { start(rec, address, "HMC624 inv LE", CHIP_MODE_LE); }

void HMC624_setAttenuation(HMC624* rec, uint32_t steps) {
  rec->steps = chipStepClamp(steps, kMaxSteps);
  send(rec);
}

void HMC624_increaseAttenuation(HMC624* rec) {
  if (chipStepUp(&rec->steps, kMaxSteps)) send(rec);
}

void HMC624_decreaseAttenuation(HMC624* rec) {
  if (chipStepDown(&rec->steps)) send(rec);
}

uint32_t HMC624_getAttenuation(HMC624* rec) { return rec->steps; }
// The maximum is in half-dB steps, so 63 stands for 31.5 dB.
uint32_t HMC624_getAttenuationMax(HMC624*) { return kMaxSteps; }

void HMC624_setSpiClock(HMC624* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void HMC624_printInfo(HMC624* rec) {
  chipPrintInfoHead("HMC624", rec, rec->address);
  // Printed in hex, so 20 steps shows as 0x14, that is 10 dB.
  printf("\tvalue = 0x%X ( x 0.5dB)\n", rec->steps);
  chipPrintInfoEnd();
}

void HMC624_printErrMsg(HMC624* rec, const char* text) { chipPrintErr("HMC624", rec, text, rec->address); }
