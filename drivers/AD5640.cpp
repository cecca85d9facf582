/*
 * Drives one AD5640 (14-bit) or AD5660 (16-bit) DAC, chosen by rec->wide, through one cached word
 * rec->dac that holds the code with the power-down bits above it. Each setter clamps or masks the
 * code to the part's width, stores it and sends the whole word in 2 or 3 bytes, with the transfer
 * configuration OR'd into the mode.
 */
#include "drivers/AD5640.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

namespace {
// The power-down bits sit just above the code: from bit 14 on the narrow part and from bit 16 on
// the wide part.
unsigned pdShift(const AD5640* rec) { return rec->wide ? 16 : 14; }
uint32_t codeMask(const AD5640* rec) { return rec->wide ? 0xFFFF : 0x3FFF; }

void send(AD5640* rec) {
  if (chipSendFrame(rec->address, rec->wide ? 3 : 2, rec->config | CHIP_MODE_CPOL, rec->dac) != CHIP_OK)
    AD5640_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

int setCode(AD5640* rec, uint32_t code) {
  // Masking drops any power-down bits that setOpMode set, so every value write also sends
  // power-down field 0.
  rec->dac = code & codeMask(rec);
  send(rec);
  return 0;
}
}  // namespace

void AD5640_init(AD5640* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  vlspi_addSlave(address, "AD5640 DAC");
  rec->config = 0;
  rec->wide = 0;
  AD5640_setValue(rec, 0);
}

void AD5660_init(AD5640* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  rec->config = 0;
  rec->wide = 1;
  AD5640_setValue(rec, 0);
}

int AD5640_setValue(AD5640* rec, uint32_t code) {
  // Both parts take a 14-bit code here. The wide part scales it by 4 in 64 bits, so 0x3FFF becomes
  // 0xFFFC, and anything past 0xFFFF saturates.
  if (rec->wide) {
    uint64_t c = uint64_t{code} * 4;
    return setCode(rec, c > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(c));
  }
  return setCode(rec, code > 0x3FFF ? 0x3FFF : code);
}

int AD5640_setValue16(AD5640* rec, uint32_t code) {
  // Both parts take a 16-bit code here. The narrow part drops the two low bits, so 0xFFFF becomes
  // 0x3FFF.
  if (rec->wide) return setCode(rec, code > 0xFFFF ? 0xFFFF : code);
  code >>= 2;
  return setCode(rec, code > 0x3FFF ? 0x3FFF : code);
}

void AD5640_setOpMode(AD5640* rec, uint32_t mode) {
  // Modes outside 1..3 become 0. The cached code is kept and sent again with the new power-down
  // bits.
  uint32_t pd = (mode >= 1 && mode <= 3) ? mode : 0;
  rec->dac = (rec->dac & codeMask(rec)) | (pd << pdShift(rec));
  send(rec);
}

void AD5640_reset(AD5640* rec) { AD5640_setValue(rec, 0); }

void AD5640_setSpiConfiguration(AD5640* rec, uint32_t config) {
  // The new configuration applies from the next send, which is the zero write below, so changing
  // it also sets the output to code 0.
  rec->config = config;
  AD5640_setValue(rec, 0);
}

void AD5640_setSpiClock(AD5640* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

// Masks to 16 bits, so on the narrow part the result includes the power-down bits 14-15.
uint32_t AD5640_getValue(AD5640* rec) { return rec->dac & 0xFFFF; }

void AD5640_printInfo(AD5640* rec) {
  chipPrintInfoHead("AD5640", rec, rec->address, rec->board);
  printf("\tvalue = 0x%X\n", rec->dac & codeMask(rec));
  chipPrintInfoEnd();
}

void AD5640_printErrMsg(AD5640* rec, const char* text) {
  chipPrintErr("AD5640", rec, text, rec->address, rec->board);
}
