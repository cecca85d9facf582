#include "DAT31.h"

#include <cstdio>

#include "chipdriver.h"
#include "vlspi.h"

static void send(DAT31* rec) {
  if (chipSendFrame(rec->address, 1, rec->mode, rec->steps) != CHIP_OK) DAT31_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

void DAT31_init(DAT31* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  vlspi_addSlave(address, "DAT31 (le mode)");
  rec->mode = CHIP_MODE_LE;
  rec->steps = 0;
  send(rec);
}

void DAT31_initChipSelect(DAT31* rec, uint32_t address) {
  rec->address = address;
  vlspi_addSlave(address, "DAT31 (cs mode)");
  rec->mode = CHIP_MODE_PLAIN;
  rec->steps = 0;
  send(rec);
}

void DAT31_setAttenuation(DAT31* rec, uint32_t steps) {
  rec->steps = static_cast<uint8_t>(steps > 63 ? 63 : steps);
  send(rec);
}

void DAT31_increaseAttenuation(DAT31* rec) {
  if (rec->steps > 62) return;
  ++rec->steps;
  send(rec);
}

void DAT31_decreaseAttenuation(DAT31* rec) {
  if (rec->steps == 0) return;
  --rec->steps;
  send(rec);
}

void DAT31_setSpiClock(DAT31* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void DAT31_printInfo(DAT31* rec) {
  chipPrintInfoHead("DAT31", rec, rec->address, rec->board);
  printf("\tvalue = %u\n", rec->steps);
  chipPrintInfoEnd();
}

void DAT31_printErrMsg(DAT31* rec, const char* text) {
  chipPrintErr("DAT31", rec, text, rec->address, rec->board);
}
