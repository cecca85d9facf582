// Bus sequences, busy polling and file transfers shared by the SPI NOR flash
// drivers (W25Q, S25FL).
//
// Every flash transfer uses CHIP_MODE_FLASH inside a chip select the driver
// holds itself: opcode, address and data go to the command address, received
// bytes come from the data address, which is selected again without releasing
// the select so that both form one transaction on the chip.
//
// Flash data is a byte stream, not a number: the first byte on the wire sits
// at the buffer's highest index, so streams are reversed here (and only here)
// on their way to and from the SPI layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/chipdriver.h"
#include "foundation/vlhooks.h"


inline constexpr size_t SPIFLASH_READ_BLOCK = 512;  // largest single receive
inline constexpr int SPIFLASH_TIMED_OUT = 1;        // spiflashPoll: limit exceeded

// hold(cmd), send head, release. 0 or CHIP_ERR_TRANSFER.
int spiflashCommand(uint32_t cmd, const uint8_t* head, size_t headLen);
// hold(cmd), send head, switch to data, receive n bytes (in wire order into
// out, in blocks of at most SPIFLASH_READ_BLOCK), release. A failed send
// releases without receiving. 0 or CHIP_ERR_TRANSFER.
int spiflashRead(uint32_t cmd, uint32_t data, const uint8_t* head, size_t headLen, uint8_t* out, size_t n);
// hold(cmd), one transfer of head followed by the data bytes, release.
int spiflashProgram(uint32_t cmd, const uint8_t* head, size_t headLen, const uint8_t* bytes, size_t n);

// One opcode, then one byte back (a status or configuration register).
int spiflashReadByte(uint32_t cmd, uint32_t data, uint8_t op, uint8_t* value);
// Manufacturer and device byte after the identification head; both 0xFF when
// the read failed. The read's result.
int spiflashReadId(uint32_t cmd, uint32_t data, const uint8_t* head, size_t headLen, uint8_t* manufacturer,
                   uint8_t* device);

// Opcode followed by the address, most significant byte first.
size_t spiflashHead(uint8_t* head, uint8_t op, uint32_t address, unsigned addressBytes);

// Polls a status register until bit 0 clears, from start (vl_abstime_us) on:
// 0 ready, the read's result when a read fails, SPIFLASH_TIMED_OUT when more
// than limitUs passed. waitUs 0 polls without waiting.
using SpiflashStatusRead = int (*)(void* rec);
int spiflashPoll(SpiflashStatusRead read, void* rec, const uint8_t* status, uint64_t start, uint64_t limitUs,
                 uint32_t waitUs);

// The time-out path after spiflashPoll: the error hook gets text, stderr gets
// line, CHIP_ERR_TRANSFER; any other result passes through.
int spiflashTimedOut(int rc, const char* text, const char* line);

// Runs piece(offset, n) over [0, count) in page-sized steps; stops at the
// first failure and returns its result.
template <class Piece>
int spiflashByPage(uint32_t count, uint32_t page, Piece piece) {
  int rc = CHIP_OK;
  for (uint32_t done = 0; done < count && rc == CHIP_OK; done += page)
    rc = piece(done, count - done < page ? count - done : page);
  return rc;
}

// A chip's side of the file operations.
struct SpiflashFileOps {
  const char* chip;  // "W25Q" / "S25FL": prefix of the messages
  void* rec;
  uint32_t unit;  // write-and-verify unit (the erase sector)
  int (*write)(void* rec, uint32_t address, const uint8_t* bytes, uint32_t n);
  int (*read)(void* rec, uint32_t address, uint8_t* dst, uint32_t n);
  int (*erase)(void* rec, uint32_t address);
};

inline constexpr int SPIFLASH_WRITE_ATTEMPTS = 4;

// Programs a file unit by unit from address (no erase first), reads each unit
// back and rewrites a differing one after erasing it, up to
// SPIFLASH_WRITE_ATTEMPTS writes. 0 or the first failure (-200).
int spiflashWriteBinary(const SpiflashFileOps& ops, const char* path, uint32_t address);
// Compares a file in chunks of chunk bytes; badChunk is the stderr format of
// the first differing chunk's address. 0 or -200.
int spiflashCompareBinary(const SpiflashFileOps& ops, const char* path, uint32_t address, uint32_t chunk,
                          const char* badChunk);
// Dumps length bytes from address into a new file. 0 or -200.
int spiflashReadBinary(const SpiflashFileOps& ops, const char* path, uint32_t address, uint32_t length);
