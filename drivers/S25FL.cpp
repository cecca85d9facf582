/*
 * Drives a serial NOR flash through the spiflash_common helpers, using separate command and data
 * addresses. Init reads the ID to choose the family and the page and sector sizes, resets the part
 * in that family's way, and enables quad mode. Program and erase steps each send write-enable,
 * then the command, then poll status until a time limit ends. The file helpers are built from
 * sectorSize, so the geometry must be read before they are used. Most steps print progress.
 */
#include "drivers/S25FL.h"

#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "drivers/spiflash_common.h"
#include "foundation/vlstuff.h"

namespace {

// Every read, program and erase header carries a 4-byte address, so head[5] is the opcode plus
// four address bytes.
constexpr unsigned kAddressBytes = 4;
// Polling limits in microseconds: 0.1 s per page, 3 s per sector or quad enable, 370 s for the
// whole chip.
constexpr uint64_t kPageLimitUs = 100000;
constexpr uint64_t kSectorLimitUs = 3000000;
constexpr uint64_t kQuadLimitUs = 3000000;
constexpr uint64_t kChipLimitUs = 370000000;
// compareBinary reads the flash back in chunks of this many bytes.
constexpr uint32_t kReadChunk = 512;

// Adapter for spiflashPoll; each call refreshes rec->status.
int readStatus(void* rec) { return S25FL_readStatusRegister(static_cast<S25FL*>(rec)); }

int readRegister(S25FL* rec, uint8_t op, uint8_t* value) {
  return spiflashReadByte(rec->cmdAddress, rec->dataAddress, op, value);
}

void setGeometry(S25FL* rec, uint32_t page, uint32_t sector) {
  rec->pageSize = page;
  rec->sectorSize = sector;
}


int fileWrite(void* rec, uint32_t address, const uint8_t* bytes, uint32_t n) {
  return S25FL_writeSector(static_cast<S25FL*>(rec), address, bytes, int(n));
}
int fileRead(void* rec, uint32_t address, uint8_t* dst, uint32_t n) {
  return S25FL_readData(static_cast<S25FL*>(rec), address, dst, n);
}
int fileErase(void* rec, uint32_t address) { return S25FL_eraseSector(static_cast<S25FL*>(rec), address); }
// sectorSize is copied when the bundle is built, so it reflects the geometry at that moment.
SpiflashFileOps fileOps(S25FL* rec) { return {"S25FL", rec, rec->sectorSize, fileWrite, fileRead, fileErase}; }

}  // namespace

// Only the quad-enable result is returned. A failed ID read still leaves usable sizes and goes on.
int S25FL_init(S25FL* rec, uint32_t cmdAddress, uint32_t dataAddress) {
  rec->status = 0;
  rec->config = 0;
  rec->sectorSize = 0;
  rec->pageSize = 0;
  rec->family = 0;
  rec->cmdAddress = cmdAddress;
  rec->dataAddress = dataAddress;
  S25FL_readSectorArchitecture(rec);
  S25FL_softReset(rec);
  return S25FL_enableQuadSPI(rec);
}

int S25FL_readSectorArchitecture(S25FL* rec) {
  uint8_t op = S25FL_READ_ID;
  uint8_t id[8] = {};
  const int rc = spiflashRead(rec->cmdAddress, rec->dataAddress, &op, 1, id, sizeof id);
  printd("S25FL_readSectorArchitecture()  read bytes: 0x");
  for (uint8_t b : id) printd("%02X ", b);
  printd("\n");
  if (rc != CHIP_OK) {
    // Without an identification the sizes must still be usable (never 0).
    rec->family = S25FL_FAMILY_S;
    setGeometry(rec, 512, 262144);
    return rc;
  }
  // Byte 1 of the ID picks the L family, with 256 B pages and 64 KiB sectors.
  if (id[1] == 0x60) {
    printd("S25FLxxxL family\n");
    rec->family = S25FL_FAMILY_L;
    setGeometry(rec, 256, 65536);
    printd("setting 64kB sectors, 256B pages\n");
    return CHIP_OK;
  }
  printd("S25FLxxxS family\n");
  rec->family = S25FL_FAMILY_S;
  // For the S family, byte 4 picks the sizes. An unknown value falls back to 512 B and 256 KiB but
  // returns CHIP_ERR_TRANSFER.
  switch (id[4]) {
    case 0:
      setGeometry(rec, 512, 262144);
      printd("setting 256kB sectors, 512B pages\n");
      return CHIP_OK;
    case 1:
      setGeometry(rec, 256, 65536);
      printd("setting 64kB sectors, 256B pages\n");
      return CHIP_OK;
    default:
      printd("S25FL_readSectorArchitecture() error: unknown sector architecture.\nUsing default sector size 256kB\n");
      setGeometry(rec, 512, 262144);
      return CHIP_ERR_TRANSFER;
  }
}

int S25FL_softReset(S25FL* rec) {
  // The S family takes one reset command, while the L family needs reset-enable and then reset.
  // Each is followed by 100 µs, and CHIP_OK is returned whatever the sends report.
  if (rec->family == S25FL_FAMILY_S) {
    printf("S25FL_S softReset()\n");
    S25FL_sendCommand(rec, S25FL_RESET_S);
    vlstuff_delay_us(100);
  } else {
    printf("S25FL_L softReset()\n");
    S25FL_sendCommand(rec, S25FL_RESET_ENABLE_L);
    vlstuff_delay_us(100);
    S25FL_sendCommand(rec, S25FL_RESET_L);
    vlstuff_delay_us(100);
  }
  return CHIP_OK;
}

int S25FL_enableQuadSPI(S25FL* rec) {
  printf("S25FL_enableQuadSPI()\n");
  // The write-enable opcode depends on the family. The register write that follows ends with 0x02,
  // the same bit the config readback below checks.
  S25FL_sendCommand(rec, rec->family == S25FL_FAMILY_S ? S25FL_WRITE_ENABLE : S25FL_WRITE_ENABLE_VOLATILE);
  const uint8_t write[3] = {S25FL_WRITE_REGISTERS, 0x00, 0x02};
  spiflashCommand(rec->cmdAddress, write, sizeof write);
  const uint64_t start = vl_abstime_us();
  int rc = spiflashPoll(readStatus, rec, &rec->status, start, kQuadLimitUs, 1000);
  // spiflashTimedOut gets a short and a long message along with the poll result.
  rc = spiflashTimedOut(rc, "S25FL_enableQuadSPI(): timed out", "S25FL_enableQuadSPI() error: timed out\n");
  if (rc != CHIP_OK) return rc;
  rc = S25FL_readConfigurationRegister(rec);
  if (rc != CHIP_OK) return rc;
  if (rec->config & 0x02) {
    printf("S25FL_enableQuadSPI() Success. Config Register readback: 0x%02X\n", rec->config);
    return CHIP_OK;
  }
  fputs("S25FL_enableQuadSPI() error: configuration register readback mismatch\n", stderr);
  return CHIP_ERR_TRANSFER;
}

int S25FL_sendCommand(S25FL* rec, uint8_t op) { return spiflashCommand(rec->cmdAddress, &op, 1); }

int S25FL_readStatusRegister(S25FL* rec) {
  uint8_t v;
  const int rc = readRegister(rec, S25FL_READ_STATUS, &v);
  if (rc == CHIP_OK) rec->status = v;
  return rc;
}

int S25FL_readConfigurationRegister(S25FL* rec) {
  uint8_t v;
  const int rc = readRegister(rec, S25FL_READ_CONFIG, &v);
  if (rc == CHIP_OK) rec->config = v;
  return rc;
}

int S25FL_readId(S25FL* rec, uint8_t* manufacturer, uint8_t* device) {
  const uint8_t op = S25FL_READ_ID;
  return spiflashReadId(rec->cmdAddress, rec->dataAddress, &op, 1, manufacturer, device);
}

int S25FL_readData(S25FL* rec, uint32_t address, uint8_t* dst, uint32_t length) {
  uint8_t head[5];
  return spiflashRead(rec->cmdAddress, rec->dataAddress, head,
                      spiflashHead(head, S25FL_READ_DATA, address, kAddressBytes), dst, length);
}

int S25FL_writePage(S25FL* rec, uint32_t address, const uint8_t* bytes, int count) {
  // The count must be 1 to pageSize; anything else fails before any transfer.
  if (count <= 0 || uint32_t(count) > rec->pageSize) {
    printd("S25FL_writePage() error: bytes: %d (pageSize: %d)\n", count, int(rec->pageSize));
    return CHIP_ERR_TRANSFER;
  }
  // Every program operation needs its own write-enable first.
  if (S25FL_sendCommand(rec, S25FL_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  uint8_t head[5];
  if (spiflashProgram(rec->cmdAddress, head, spiflashHead(head, S25FL_PAGE_PROGRAM, address, kAddressBytes), bytes,
                      size_t(count)) != CHIP_OK)
    return CHIP_ERR_TRANSFER;
  const uint64_t start = vl_abstime_us();
  const int rc = spiflashPoll(readStatus, rec, &rec->status, start, kPageLimitUs, 0);
  return spiflashTimedOut(rc, "S25FL_writePage(): page write timed out",
                          "S25FL_writePage() error: page write timed out\n");
}

int S25FL_writeSector(S25FL* rec, uint32_t address, const uint8_t* bytes, int count) {
  // pageSize is checked because it is the step size for splitting the data.
  if (count <= 0 || uint32_t(count) > rec->sectorSize || rec->pageSize == 0) {
    printd("S25FL_writeSector() error: bytes: %d (S25FL sectorSize: %d)\n", count, int(rec->sectorSize));
    return CHIP_ERR_TRANSFER;
  }
  // The lambda writes n bytes at offset done from both the flash address and the buffer. The first
  // failing page result ends the write.
  return spiflashByPage(uint32_t(count), rec->pageSize, [&](uint32_t done, uint32_t n) {
    return S25FL_writePage(rec, address + done, bytes + done, int(n));
  });
}

int S25FL_eraseSector(S25FL* rec, uint32_t address) {
  if (S25FL_sendCommand(rec, S25FL_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  uint8_t head[5];
  if (spiflashCommand(rec->cmdAddress, head, spiflashHead(head, S25FL_ERASE_SECTOR, address, kAddressBytes)) !=
      CHIP_OK)
    return CHIP_ERR_TRANSFER;
  const uint64_t start = vl_abstime_us();
  const int rc = spiflashPoll(readStatus, rec, &rec->status, start, kSectorLimitUs, 10000);
  return spiflashTimedOut(rc, "S25FL_eraseSector(): timed out", "S25FL_eraseSector() error: sector erase timed out\n");
}

int S25FL_eraseRange(S25FL* rec, uint32_t start, uint32_t length) {
  // The start must be sector-aligned, but the length need not be. The loop rounds up, so a
  // 70000-byte length with 65536-byte sectors erases two sectors. A length of 0 erases nothing and
  // returns CHIP_OK.
  if (rec->sectorSize == 0 || start % rec->sectorSize != 0) {
    printf("S25FL_eraseRange() error: range not aligned returned %d\n", CHIP_ERR_ARG);
    return CHIP_ERR_ARG;
  }
  printf("S25FL_eraseRange(): Memory range erase takes a while...\n");
  int rc = CHIP_OK;
  for (uint64_t offset = 0; offset < length; offset += rec->sectorSize) {
    rc = S25FL_eraseSector(rec, uint32_t(start + offset));
    // Stops at the first failed sector and returns that code.
    if (rc != CHIP_OK) {
      printf("S25FL_eraseRange() error: S25FL_eraseSector() returned %d\n", rc);
      break;
    }
  }
  printf(" done\n");
  return rc;
}

int S25FL_eraseChip(S25FL* rec) {
  // Refuses only when a status read succeeds and shows bit 0 set; a failed read goes on to erase.
  if (S25FL_readStatusRegister(rec) == CHIP_OK && (rec->status & 1)) {
    printf("S25FL_eraseChip(): error: chip busy\n");
    return CHIP_ERR_TRANSFER;
  }
  printf("S25FL_eraseChip(): S25FL_WRITE_ENABLE\n");
  if (S25FL_sendCommand(rec, S25FL_WRITE_ENABLE) != CHIP_OK) return CHIP_ERR_TRANSFER;
  printf("S25FL_eraseChip(): S25FL_ERASE_CHIP\n");
  if (S25FL_sendCommand(rec, S25FL_ERASE_CHIP) != CHIP_OK) return CHIP_ERR_TRANSFER;
  printf("S25FL_eraseChip(): Chip erase takes a while...");
  fflush(stdout);
  const uint64_t start = vl_abstime_us();
  int rc = spiflashPoll(readStatus, rec, &rec->status, start, kChipLimitUs, 1000000);
  rc = spiflashTimedOut(rc, "S25FL_eraseChip(): chip erase timed out",
                        "S25FL_eraseChip() error: chip erase timed out\n");
  if (rc == CHIP_OK) printf(" done\n");
  return rc;
}

int S25FL_writeBinary(S25FL* rec, const char* path, uint32_t address) {
  // Only writeBinary rejects a zero sectorSize; compare and read go on without that check.
  if (rec->sectorSize == 0) return CHIP_ERR_TRANSFER;
  return spiflashWriteBinary(fileOps(rec), path, address);
}

int S25FL_compareBinary(S25FL* rec, const char* path, uint32_t address) {
  return spiflashCompareBinary(fileOps(rec), path, address, kReadChunk,
                               "S25FL_compareBinary(): invalid data in chunk starting at address 0x%X\n");
}

int S25FL_readBinary(S25FL* rec, const char* path, uint32_t address, uint32_t length) {
  return spiflashReadBinary(fileOps(rec), path, address, length);
}

uint32_t S25FL_getPageSize(S25FL* rec) { return rec->pageSize; }
uint32_t S25FL_getSectorSize(S25FL* rec) { return rec->sectorSize; }

// Forwards to globalErrorHandler; the record is not used.
int S25FL_error(S25FL*, int code, const char* text) { return globalErrorHandler(code, text); }
