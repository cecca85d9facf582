/*
 * Reads an AD7940 ADC as a 2-byte frame and takes the 14-bit result from bits 1-14 into
 * rec->value. AD7940_getValue runs two conversions and returns the second, and init performs one
 * read so that value is filled from the start.
 */
#include "drivers/AD7940.h"

#include <cstdio>

#include "drivers/chipdriver.h"

void AD7940_init(AD7940* rec, uint32_t address, uint32_t board) {
  rec->address = address;
  rec->board = board;
  AD7940_readValue(rec);
}

void AD7940_init_unregistered(AD7940* rec, uint32_t address, uint32_t board) { AD7940_init(rec, address, board); }

int AD7940_readValue(AD7940* rec) {
  uint64_t frame = 0;
  // A dead bus must read 0 (fails every lock window), not half the last value.
  int r = chipRecvFrame(rec->address, rec->board, 2, CHIP_MODE_CPOL, &frame);
  if (r != CHIP_OK) chipPrintErr("AD7940", rec, CHIP_TXT_READ_VALUE, rec->address, rec->board);
  // A frame of 0x7FFE decodes to 0x3FFF; bit 0 and bit 15 are dropped.
  rec->value = static_cast<uint16_t>((frame >> 1) & 0x3FFF);
  return r;
}

uint16_t AD7940_getValue(AD7940* rec) {
  // The first conversion's value is overwritten. Only the second value is returned, and neither
  // read's status is returned.
  AD7940_readValue(rec);
  AD7940_readValue(rec);
  return rec->value;
}

void AD7940_setSpiClock(AD7940* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void AD7940_printInfo(AD7940* rec) {
  chipPrintInfoHead("AD7940", rec, rec->address, rec->board);
  printf("\tvalue = %u\n", rec->value);
  chipPrintInfoEnd();
}
