/*
 * Reads a serial-out shift register into an 8-byte buffer and decodes it as a little-endian
 * number. Init fixes the address, the board, plain mode and a count capped at 8. Each value query
 * reads again before it decodes.
 */
#include "drivers/ShiftRegisterOut.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

void SRO_init(ShiftRegisterOut* rec, uint32_t address, uint32_t board, uint32_t count) {
  rec->address = address;
  rec->board = board;
  // The receive buffer holds 8 bytes.
  rec->count = count > SRO_MAX_BYTES ? SRO_MAX_BYTES : count;
  rec->mode = CHIP_MODE_PLAIN;
}

// A failed read only prints an error, and rx keeps the bytes of the last good read.
void SRO_readValue(ShiftRegisterOut* rec) {
  uint32_t n = rec->count > SRO_MAX_BYTES ? SRO_MAX_BYTES : rec->count;
  if (vlspiRecv(rec->address, rec->board, n, rec->mode, rec->rx) != 0) SRO_printErrMsg(rec, CHIP_TXT_READ_VALUE);
}

// For example, rx bytes 0x34, 0x12 with count 2 give 0x1234.
uint64_t SRO_getValue64(ShiftRegisterOut* rec) {
  SRO_readValue(rec);
  return chipFrameLoad(rec->rx, rec->count > SRO_MAX_BYTES ? SRO_MAX_BYTES : rec->count);
}

// Drops the lowest bit, so 0x0006 yields 0x0003.
uint64_t SRO_getValue64_unshifted(ShiftRegisterOut* rec) { return SRO_getValue64(rec) >> 1; }

void SRO_printInfo(ShiftRegisterOut* rec) {
  SRO_readValue(rec);
  uint32_t n = rec->count > SRO_MAX_BYTES ? SRO_MAX_BYTES : rec->count;
  printf("Shift Register: %p\n", static_cast<void*>(rec));
  printf("\tboard = %u\n", rec->board);
  printf("\taddress = %u\n", rec->address);
  printf("\tbytes = %u\n", rec->count);
  printf("\tvalue = 0X|");
  for (uint32_t k = n; k > 0; --k) printf("%X|", rec->rx[k - 1]);
  printf("\n\n");
}

void SRO_printErrMsg(ShiftRegisterOut* rec, const char* text) {
  chipPrintErr("Shift Register", rec, text, rec->address, rec->board);
}
