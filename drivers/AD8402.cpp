/*
 * Drives an AD8402 dual potentiometer with 2-byte words, each holding an 8-bit code below a bit 8
 * that is clear for channel 1 and set for channel 2. The resistance setters convert ohms to a code
 * against the nominal resistance and a fixed 50 Ω wiper resistance, then send it. Init registers
 * the slave and sets both channels to code 0.
 */
#include "drivers/AD8402.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

static void send(AD8402* rec, uint32_t word) {
  if (chipSendFrame(rec->address, 2, CHIP_MODE_PLAIN, word) != CHIP_OK) AD8402_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

void AD8402_init(AD8402* rec, uint32_t address, uint32_t board, uint32_t nominal) {
  rec->address = address;
  rec->board = board;
  rec->nominal = nominal;
  vlspi_addSlave(address, "AD8402 digital potentiometer");
  rec->rwiper = 50;
  AD8402_setResistanceWB1(rec, 0);
  AD8402_setResistanceWB2(rec, 0);
}

uint32_t AD8402_calcValueRWB(AD8402* rec, uint32_t ohms) {
  // At or below the wiper resistance the code is 0, and at or above wiper plus nominal it is 255.
  // In between it is (ohms - 50) x 256 / nominal, so 5050 Ω on a 10 kΩ part gives 128.
  if (ohms <= rec->rwiper) return 0;
  if (ohms >= rec->rwiper + rec->nominal) return 255;
  return ((ohms - rec->rwiper) * 256u / rec->nominal) & 0xFF;
}

void AD8402_setResistanceWB1(AD8402* rec, uint32_t ohms) { AD8402_setValueWB1(rec, AD8402_calcValueRWB(rec, ohms)); }
void AD8402_setResistanceWB2(AD8402* rec, uint32_t ohms) { AD8402_setValueWB2(rec, AD8402_calcValueRWB(rec, ohms)); }

void AD8402_setValueWB1(AD8402* rec, uint32_t code) {
  // The last word sent is cached per channel; failures are reported only by message.
  rec->ch1 = code & 0xFF;
  send(rec, rec->ch1);
}

void AD8402_setValueWB2(AD8402* rec, uint32_t code) {
  rec->ch2 = (code & 0xFF) | 0x100;
  send(rec, rec->ch2);
}

void AD8402_setSpiClock(AD8402* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void AD8402_printInfo(AD8402* rec) {
  chipPrintInfoHead("AD8402", rec, rec->address, rec->board);
  printf("\tmaximum Resistance = %d\n", static_cast<int>(rec->nominal));
  chipPrintInfoEnd();
}

void AD8402_printErrMsg(AD8402* rec, const char* text) {
  chipPrintErr("AD8402", rec, text, rec->address, rec->board);
}
