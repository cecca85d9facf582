#include "drivers/AD7680.h"

#include "drivers/chipdriver.h"

void AD7680_init(AD7680* rec, uint32_t address) {
  rec->address = address;
  AD7680_getValue(rec);
}

uint16_t AD7680_getValue(AD7680* rec) {
  uint64_t frame = 0;
  // A failed read reads 0, never a stale or uninitialised conversion.
  if (chipRecvFrame(rec->address, 0, 3, CHIP_MODE_PLAIN, &frame) != CHIP_OK)
    chipPrintErr("AD7680", rec, CHIP_TXT_READ_VALUE, rec->address);
  rec->value = static_cast<uint16_t>((frame >> 5) & 0xFFFF);
  return rec->value;
}
