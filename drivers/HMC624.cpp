#include "HMC624.h"

#include <cstdio>

#include "chipdriver.h"
#include "vlspi.h"

static void send(HMC624* rec) {
  uint8_t frame = static_cast<uint8_t>(~rec->steps);
  if (chipSendFrame(rec->address, 1, rec->mode, frame) != CHIP_OK) HMC624_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

void HMC624_init(HMC624* rec, uint32_t address) {
  rec->address = address;
  vlspi_addSlave(address, "HMC624");
  rec->mode = CHIP_MODE_PLAIN;
  rec->steps = 0;
  send(rec);
}

void HMC624_initInvertedLE(HMC624* rec, uint32_t address) {
  rec->address = address;
  vlspi_addSlave(address, "HMC624 inv LE");
  rec->mode = CHIP_MODE_LE;
  rec->steps = 0;
  send(rec);
}

void HMC624_setAttenuation(HMC624* rec, uint32_t steps) {
  rec->steps = static_cast<uint8_t>(steps > 63 ? 63 : steps);
  send(rec);
}

void HMC624_increaseAttenuation(HMC624* rec) {
  if (rec->steps >= 63) return;
  ++rec->steps;
  send(rec);
}

void HMC624_decreaseAttenuation(HMC624* rec) {
  if (rec->steps == 0) return;
  --rec->steps;
  send(rec);
}

uint32_t HMC624_getAttenuation(HMC624* rec) { return rec->steps; }
uint32_t HMC624_getAttenuationMax(HMC624*) { return 63; }

void HMC624_setSpiClock(HMC624* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void HMC624_printInfo(HMC624* rec) {
  chipPrintInfoHead("HMC624", rec, rec->address);
  printf("\tvalue = 0x%X ( x 0.5dB)\n", rec->steps);
  chipPrintInfoEnd();
}

void HMC624_printErrMsg(HMC624* rec, const char* text) { chipPrintErr("HMC624", rec, text, rec->address); }
