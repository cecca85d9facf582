/*
 * Reads a TC77 as a 2-byte frame and caches degrees Celsius. Init adds the current address route
 * to the address, registers the slave and reads once. The getters read again and return the cached
 * value whether or not that read succeeded. Only the async read prints on failure.
 */
#include "drivers/TC77.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

namespace {
// Clears the three low bits and reads the rest as a signed count of 1/128 °C. For example, 0x0C87
// becomes 0x0C80, which is 3200, or 25.0 °C; 0xFF80 gives -1.0 °C.
void store(TC77* rec, uint64_t frame) {
  auto raw = static_cast<int16_t>(static_cast<uint16_t>(frame & ~7ull));
  rec->temperature = static_cast<float>(raw) / 128.0f;
}
}  // namespace

float TC77_init(TC77* rec, uint32_t address, uint32_t board) {
  rec->address = address | vlspi_getCurrentAddressRoute();
  rec->board = board;
  vlspi_addSlave(rec->address, "TC77");
  TC77_readValue(rec);
  return rec->temperature;
}

int TC77_readValue(TC77* rec) {
  uint64_t frame;
  if (chipRecvFrame(rec->address, rec->board, 2, CHIP_MODE_PLAIN, &frame) != CHIP_OK) return CHIP_ERR_TRANSFER;
  store(rec, frame);
  return CHIP_OK;
}

int TC77_readValue_async(TC77* rec) {
  uint64_t frame;
  if (chipRecvFrame_async(rec->address, rec->board, 2, CHIP_MODE_PLAIN, &frame) != CHIP_OK) {
    TC77_printErrMsg(rec, CHIP_TXT_READ_TEMP);
    return CHIP_ERR_TRANSFER;
  }
  store(rec, frame);
  return CHIP_OK;
}

float TC77_getTemperature(TC77* rec) {
  TC77_readValue(rec);
  return rec->temperature;
}

float TC77_getTemperature_async(TC77* rec) {
  TC77_readValue_async(rec);
  return rec->temperature;
}

void TC77_printInfo(TC77* rec) {
  chipPrintInfoHead("TC77", rec, rec->address, rec->board);
  printf("\ttemperature = %f\n", static_cast<double>(rec->temperature));
  chipPrintInfoEnd();
}

void TC77_printErrMsg(TC77* rec, const char* text) {
  chipPrintErr("TC77", rec, text, rec->address, rec->board, "\n");
}
