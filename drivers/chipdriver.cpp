/*
 * Converts integers to short byte frames and back, sends and receives frames over vlspi, and
 * prints error and info blocks. Byte 0 of a frame is the least significant, and at most 8 bytes
 * carry value bits. Every transfer helper maps a nonzero vlspi result to CHIP_ERR_TRANSFER.
 */
#include "drivers/chipdriver.h"

#include <cstdio>
#include <cstring>

#include "foundation/vlspi.h"

// Bytes past the eighth are zeroed. For example, 0x123456 with len 3 stores 0x56, 0x34, 0x12.
void chipFrameStore(uint8_t* buf, size_t len, uint64_t value) {
  for (size_t i = 0; i < len; ++i) {
    buf[i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
  }
}

uint64_t chipFrameLoad(const uint8_t* buf, size_t len) {
  uint64_t v = 0;
  // Shifts in bytes from the highest one down and ignores any byte past the eighth.
  for (size_t k = len < 8 ? len : 8; k > 0; --k) v = (v << 8) | buf[k - 1];
  return v;
}

int chipSendFrame(uint32_t address, size_t len, uint32_t mode, uint64_t value) {
  uint8_t buf[8];
  // A frame longer than 8 bytes is refused before any transfer.
  if (len > sizeof buf) return CHIP_ERR_TRANSFER;
  chipFrameStore(buf, len, value);
  return vlspiSend(address, len, mode, buf) == 0 ? CHIP_OK : CHIP_ERR_TRANSFER;
}

int chipSendFrame_async(uint32_t address, size_t len, uint32_t mode, uint64_t value) {
  uint8_t buf[8];
  if (len > sizeof buf) return CHIP_ERR_TRANSFER;
  chipFrameStore(buf, len, value);
  return vlspiSend_async(address, len, mode, buf) == 0 ? CHIP_OK : CHIP_ERR_TRANSFER;
}

int chipSendBytes(uint32_t address, size_t len, uint32_t mode, uint8_t* data) {
  return vlspiSend(address, len, mode, data) == 0 ? CHIP_OK : CHIP_ERR_TRANSFER;
}

int chipRecvFrame(uint32_t address, uint32_t board, size_t len, uint32_t mode, uint64_t* value) {
  // value is cleared first, so a refused or failed read leaves it at 0.
  uint8_t buf[8] = {};
  *value = 0;
  if (len > sizeof buf) return CHIP_ERR_TRANSFER;
  if (vlspiRecv(address, board, len, mode, buf) != 0) return CHIP_ERR_TRANSFER;
  *value = chipFrameLoad(buf, len);
  return CHIP_OK;
}

int chipRecvFrame_async(uint32_t address, uint32_t board, size_t len, uint32_t mode, uint64_t* value) {
  uint8_t buf[8] = {};
  *value = 0;
  if (len > sizeof buf) return CHIP_ERR_TRANSFER;
  if (vlspiRecv_async(address, board, len, mode, buf) != 0) return CHIP_ERR_TRANSFER;
  *value = chipFrameLoad(buf, len);
  return CHIP_OK;
}

// Writes to stderr. The board line is skipped when board equals CHIP_NO_BOARD, and a null trailer
// is skipped.
void chipPrintErr(const char* chip, const void* rec, const char* text, uint32_t address, int64_t board,
                  const char* trailer) {
  fprintf(stderr, "ERROR - %s: %s\n", text, chip);
  fprintf(stderr, "\tIC: %p\n", rec);
  if (board != CHIP_NO_BOARD) fprintf(stderr, "\tboard: %u\n", static_cast<unsigned>(board));
  fprintf(stderr, "\taddress: %u\n", address);
  if (trailer) fputs(trailer, stderr);
}

// Uses the same board rule; chipPrintInfoEnd ends the block with a blank line.
void chipPrintInfoHead(const char* chip, const void* rec, uint32_t address, int64_t board) {
  printf("%s: %p\n", chip, rec);
  if (board != CHIP_NO_BOARD) printf("\tboard = %u\n", static_cast<unsigned>(board));
  printf("\taddress = %u\n", address);
}

void chipPrintInfoEnd() { printf("\n"); }
