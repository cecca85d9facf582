/*
 * Drives a W25Q NOR flash through a command address and a separate address for returned data,
 * using 3-byte addresses. Each program or erase sends write enable and then the opcode. It then
 * polls status register 1 through readStatus within a time limit. Sector reads and writes are
 * split into page operations. The binary-file functions pass this driver's sector write, read and
 * erase functions to shared spiflash helpers.
 */
#include "drivers/W25Q.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "drivers/spiflash_common.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"

namespace {

constexpr unsigned kAddressBytes = 3;
constexpr uint64_t kPageLimitUs = 100000;

// The erase limit is given in microseconds.
uint64_t eraseLimitUs(const W25Q* rec) { return rec->longTimeout == 1 ? 200000000ull : 40000000ull; }

// Lets the shared poll refresh the status through a void pointer.
int readStatus(void* rec) { return W25Q_readStatusRegister(static_cast<W25Q*>(rec)); }

int readRegister(W25Q* rec, uint8_t op, uint8_t* value) {
  return spiflashReadByte(rec->cmdAddress, rec->dataAddress, op, value);
}

// Write enable, then the opcode with the address.
int startErase(W25Q* rec, uint8_t op, uint32_t address) {
  if (W25Q_sendCommand(rec, W25Q_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  uint8_t head[4];
  return spiflashCommand(rec->cmdAddress, head, spiflashHead(head, op, address, kAddressBytes));
}

// Passes waitUs on unchanged: 1000000 for sector and chip erase, 1000 for block erase. The poll
// result goes through spiflashTimedOut with the given texts.
int pollErase(W25Q* rec, uint32_t waitUs, const char* timeoutText, const char* timeoutLine) {
  const uint64_t start = vl_abstime_us();
  const int rc = spiflashPoll(readStatus, rec, &rec->status, start, eraseLimitUs(rec), waitUs);
  return spiflashTimedOut(rc, timeoutText, timeoutLine);
}

// The flush matters for text without a newline, which could otherwise stay buffered through a long
// erase poll.
void say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

int fileWrite(void* rec, uint32_t address, const uint8_t* bytes, uint32_t n) {
  return W25Q_writeSector(static_cast<W25Q*>(rec), address, bytes, int(n));
}
int fileRead(void* rec, uint32_t address, uint8_t* dst, uint32_t n) {
  return W25Q_readSector(static_cast<W25Q*>(rec), address, dst, n);
}
int fileErase(void* rec, uint32_t address) {
  return W25Q_eraseSector(static_cast<W25Q*>(rec), address);
}
// Writes go through W25Q_writeSector, which refuses more than 4096 bytes at a time.
SpiflashFileOps fileOps(W25Q* rec) { return {"W25Q", rec, W25Q_SECTOR_BYTES, fileWrite, fileRead, fileErase}; }

}  // namespace

void W25Q_init(W25Q* rec, uint32_t cmdAddress, uint32_t dataAddress, int32_t longTimeout) {
  rec->cmdAddress = cmdAddress;
  rec->dataAddress = dataAddress;
  rec->status = 0;
  rec->longTimeout = longTimeout;
}

int W25Q_sendCommand(W25Q* rec, uint8_t op) { return spiflashCommand(rec->cmdAddress, &op, 1); }

// rec->status changes only on a successful read; after a failure it keeps its earlier value.
int W25Q_readStatusRegister(W25Q* rec) {
  uint8_t v;
  const int rc = readRegister(rec, W25Q_READ_STATUS_1, &v);
  if (rc == CHIP_OK) rec->status = v;
  return rc;
}

int W25Q_readAllStatusRegisters(W25Q* rec, uint8_t* sr1, uint8_t* sr2, uint8_t* sr3) {
  int rc = readRegister(rec, W25Q_READ_STATUS_1, sr1);
  if (rc == CHIP_OK) rc = readRegister(rec, W25Q_READ_STATUS_2, sr2);
  if (rc == CHIP_OK) rc = readRegister(rec, W25Q_READ_STATUS_3, sr3);
  printd("W25Q_readAllStatusRegisters(): 1: 0x%02X, 2: 0x%02X, 3: 0x%02X\n", *sr1, *sr2, *sr3);
  return rc;
}

int W25Q_writeStatusRegister(W25Q* rec) {
  if (W25Q_sendCommand(rec, W25Q_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  return chipSendFrame(rec->cmdAddress, 2, CHIP_MODE_PLAIN, (uint32_t(W25Q_WRITE_STATUS) << 8) | rec->status);
}

int W25Q_readId(W25Q* rec, uint8_t* manufacturer, uint8_t* device) {
  uint8_t head[4];
  return spiflashReadId(rec->cmdAddress, rec->dataAddress, head, spiflashHead(head, W25Q_READ_ID, 0, kAddressBytes),
                        manufacturer, device);
}

// Sends one read command followed by length bytes; the length is not limited to a page here.
int W25Q_readPage(W25Q* rec, uint32_t address, uint8_t* dst, uint32_t length) {
  uint8_t head[4];
  return spiflashRead(rec->cmdAddress, rec->dataAddress, head,
                      spiflashHead(head, W25Q_READ_DATA, address, kAddressBytes), dst, length);
}

// Splits the read with W25Q_PAGE_BYTES as the chunk size, and offsets each call by the bytes
// already done.
int W25Q_readSector(W25Q* rec, uint32_t address, uint8_t* dst, uint32_t length) {
  return spiflashByPage(length, W25Q_PAGE_BYTES,
                        [&](uint32_t done, uint32_t n) { return W25Q_readPage(rec, address + done, dst + done, n); });
}

// Counts outside 1..256 fail before the chip is touched. Write enable is sent again for every page
// because a finished NOR program clears the enable.
int W25Q_writePage(W25Q* rec, uint32_t address, const uint8_t* bytes, int count) {
  if (count <= 0 || uint32_t(count) > W25Q_PAGE_BYTES) {
    printd("W25Q_writePage() error: bytes: %d (W25Q_PAGE_BYTES: %d)\n", count, int(W25Q_PAGE_BYTES));
    return CHIP_ERR_TRANSFER;
  }
  if (W25Q_sendCommand(rec, W25Q_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  uint8_t head[4];
  if (spiflashProgram(rec->cmdAddress, head, spiflashHead(head, W25Q_PAGE_PROGRAM, address, kAddressBytes), bytes,
                      size_t(count)) != CHIP_OK)
    return CHIP_ERR_TRANSFER;
  // Polls with no wait interval and a 100 ms limit.
  const uint64_t start = vl_abstime_us();
  const int rc = spiflashPoll(readStatus, rec, &rec->status, start, kPageLimitUs, 0);
  return spiflashTimedOut(rc, "W25Q_writePage(): page write timed out",
                          "W25Q_writePage() error: page write timed out\n");
}

// Checks 1..4096 bytes, then programs page by page through writePage.
int W25Q_writeSector(W25Q* rec, uint32_t address, const uint8_t* bytes, int count) {
  if (count <= 0 || uint32_t(count) > W25Q_SECTOR_BYTES) {
    printd("W25Q_writeSector() error: bytes: %d (W25Q_SECTOR_BYTES: %d)\n", count, int(W25Q_SECTOR_BYTES));
    return CHIP_ERR_TRANSFER;
  }
  return spiflashByPage(uint32_t(count), W25Q_PAGE_BYTES, [&](uint32_t done, uint32_t n) {
    return W25Q_writePage(rec, address + done, bytes + done, int(n));
  });
}

// Does not use startErase, so that progress text can be printed between write enable and the erase
// opcode.
int W25Q_eraseSector(W25Q* rec, uint32_t address) {
  say("W25Q_eraseSector(): W25Q_WRITE_ENABLE\n");
  if (W25Q_sendCommand(rec, W25Q_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  say("W25Q_eraseSector(): W25Q_ERASE_SECTOR\n");
  uint8_t head[4];
  if (spiflashCommand(rec->cmdAddress, head, spiflashHead(head, W25Q_ERASE_SECTOR, address, kAddressBytes)) !=
      CHIP_OK)
    return CHIP_ERR_TRANSFER;
  say("W25Q_eraseSector(): Sector erase takes a while...");
  const int rc = pollErase(rec, 1000000, "W25Q_eraseSector(): sector erase timed out",
                           "W25Q_eraseSector() error: sector erase timed out\n");
  if (rc == CHIP_OK) say(" done\n");
  return rc;
}

int W25Q_eraseBlock64k(W25Q* rec, uint32_t address) {
  if (startErase(rec, W25Q_ERASE_BLOCK64K, address) != CHIP_OK) return CHIP_ERR_TRANSFER;
  return pollErase(rec, 1000, "W25Q_eraseBlock64k(): 64k block erase timed out",
                   "W25Q_eraseBlock64k() error: 64k block erase timed out\n");
}

int W25Q_eraseRange(W25Q* rec, uint32_t start, uint32_t length) {
  say("W25Q_eraseRange(): Memory range erase takes a while...\n");
  int rc = CHIP_OK;
  // A zero length erases nothing and returns 0.
  if (length > 0) {
    // Every block the range touches, so an unaligned start still clears the end.
    const uint64_t end = uint64_t(start) + length;
    for (uint64_t block = start / W25Q_BLOCK_BYTES * W25Q_BLOCK_BYTES; block < end; block += W25Q_BLOCK_BYTES) {
      rc = W25Q_eraseBlock64k(rec, uint32_t(block));
      // The first failure ends the loop and its code is returned; " done" is still printed.
      if (rc != CHIP_OK) {
        printf("W25Q_eraseRange() error: W25Q_eraseBlock64k() returned %d\n", rc);
        break;
      }
    }
  }
  say(" done\n");
  return rc;
}

int W25Q_eraseChip(W25Q* rec) {
  say("W25Q_eraseChip(): W25Q_WRITE_ENABLE\n");
  if (W25Q_sendCommand(rec, W25Q_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  say("W25Q_eraseChip(): W25Q_ERASE_CHIP\n");
  // Chip erase takes no address, so the opcode goes out as a single byte.
  if (W25Q_sendCommand(rec, W25Q_ERASE_CHIP) != CHIP_OK) return CHIP_ERR_TRANSFER;
  say("W25Q_eraseChip(): Chip erase takes a while...");
  const int rc = pollErase(rec, 1000000, "W25Q_eraseChip(): chip erase timed out",
                           "W25Q_eraseChip() error: chip erase timed out\n");
  if (rc == CHIP_OK) say(" done\n");
  return rc;
}

int W25Q_writeBinary(W25Q* rec, const char* path, uint32_t address) {
  return spiflashWriteBinary(fileOps(rec), path, address);
}

// Compares in sector-sized units and names the failing sector in the message.
int W25Q_compareBinary(W25Q* rec, const char* path, uint32_t address) {
  return spiflashCompareBinary(fileOps(rec), path, address, W25Q_SECTOR_BYTES,
                               "W25Q_compareBinary(): invalid data at sector 0x%X\n");
}

int W25Q_readBinary(W25Q* rec, const char* path, uint32_t address, uint32_t length) {
  SpiflashFileOps ops = fileOps(rec);
  // Replaces the sector read with readPage, so each chunk the helper asks for is read with one
  // command.
  ops.read = [](void* r, uint32_t a, uint8_t* dst, uint32_t n) { return W25Q_readPage(static_cast<W25Q*>(r), a, dst, n); };
  return spiflashReadBinary(ops, path, address, length);
}

// rec is unused; the result comes from globalErrorHandler.
int W25Q_error(W25Q*, int code, const char* text) { return globalErrorHandler(code, text); }
