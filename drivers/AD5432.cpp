/*
 * Drives an AD5432 DAC with a 2-byte control word kept in rec->control, which is both the word
 * sent and the cache that getValue and printInfo decode. A failed send is reported only by a
 * printed message, so none of these calls returns a status.
 */
#include "drivers/AD5432.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

static void send(AD5432* rec) {
  if (chipSendFrame(rec->address, 2, CHIP_MODE_CPOL, rec->control) != CHIP_OK)
    AD5432_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

void AD5432_init(AD5432* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  vlspi_addSlave(address, "AD5432");
  AD5432_reset(rec);
}

void AD5432_reset(AD5432* rec) {
  // The word 0x9000 goes out first. setValue(0) then overwrites the cache, so after a reset
  // control holds 0x1000.
  rec->control = 0x9000;
  send(rec);
  AD5432_setValue(rec, 0);
}

void AD5432_setValue(AD5432* rec, uint32_t code) {
  // Codes of 1024 and above are dropped with no send and no message. A valid code sits in bits
  // 2-11, so 5 becomes 0x1014.
  if (code >= 1024) return;
  rec->control = static_cast<uint16_t>(0x1000 | (code << 2));
  send(rec);
}

void AD5432_writeValue(AD5432* rec) { send(rec); }

uint32_t AD5432_getValue(AD5432* rec) { return (rec->control >> 2) & 0x3FF; }

void AD5432_printInfo(AD5432* rec) {
  chipPrintInfoHead("AD5432", rec, rec->address, rec->board);
  printf("\tvalue = 0x%X\n", rec->control & 0xFFFu);
  chipPrintInfoEnd();
}

void AD5432_printErrMsg(AD5432* rec, const char* text) {
  chipPrintErr("AD5432", rec, text, rec->address, rec->board);
}
