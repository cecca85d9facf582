/*
 * Drives a 6-bit step attenuator through the chipdriver frame helpers. Each record holds an SPI
 * address, a wiring mode and a step count from 0 to 63. Every change is sent as a one-byte frame
 * carrying the raw step count. A failed send prints an error message instead of returning a code.
 */
#include "drivers/DAT31.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

// Cap for the step count, the largest 6-bit code.
constexpr uint8_t kMaxSteps = 63;

static void send(DAT31* rec) {
  // Unlike the inverted HMC624 frame, the byte sent is the step count itself.
  if (chipSendFrame(rec->address, 1, rec->mode, rec->steps) != CHIP_OK) DAT31_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

// Registers the slave, then sends 0 dB in the wiring's mode.
static void start(DAT31* rec, uint32_t address, const char* name, uint32_t mode) {
  rec->address = address;
  vlspi_addSlave(address, name);
  rec->mode = mode;
  rec->steps = 0;
  send(rec);
}

void DAT31_init(DAT31* rec, uint32_t address, uint32_t board) {
  rec->board = board;
  // Only this init records a board number for the info and error printouts.
  start(rec, address, "DAT31 (le mode)", CHIP_MODE_LE);
}

void DAT31_initChipSelect(DAT31* rec, uint32_t address) { start(rec, address, "DAT31 (cs mode)", CHIP_MODE_PLAIN); }

void DAT31_setAttenuation(DAT31* rec, uint32_t steps) {
  rec->steps = chipStepClamp(steps, kMaxSteps);
  send(rec);
}

void DAT31_increaseAttenuation(DAT31* rec) {
  // A frame goes out only when chipStepUp returns true, so calls made at the cap send nothing.
  if (chipStepUp(&rec->steps, kMaxSteps)) send(rec);
}

void DAT31_decreaseAttenuation(DAT31* rec) {
  if (chipStepDown(&rec->steps)) send(rec);
}

// Passes the address field by pointer; every later frame is sent to that same field.
void DAT31_setSpiClock(DAT31* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void DAT31_printInfo(DAT31* rec) {
  chipPrintInfoHead("DAT31", rec, rec->address, rec->board);
  printf("\tvalue = %u\n", rec->steps);
  chipPrintInfoEnd();
}

void DAT31_printErrMsg(DAT31* rec, const char* text) {
  chipPrintErr("DAT31", rec, text, rec->address, rec->board);
}
