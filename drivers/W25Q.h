// W25Q SPI NOR flash: 24-bit addresses, 256-byte pages, 4 KiB sectors,
// 64 KiB blocks. Results 0 or -200 unless said.
#pragma once

#include <cstdint>

struct W25Q {
  uint32_t cmdAddress;   // opcode, address and data to the chip
  uint32_t dataAddress;  // bytes from the chip
  uint8_t status;        // last status register 1 (bit 0 busy)
  int32_t longTimeout;   // 1: erase limits of 200 s, else 40 s
};

inline constexpr uint32_t W25Q_PAGE_BYTES = 256;
inline constexpr uint32_t W25Q_SECTOR_BYTES = 4096;
inline constexpr uint32_t W25Q_BLOCK_BYTES = 65536;
inline constexpr int W25Q_WRITE_ATTEMPTS = 4;

enum : uint8_t {
  W25Q_WRITE_ENABLE = 0x06,
  W25Q_READ_STATUS_1 = 0x05,
  W25Q_READ_STATUS_2 = 0x35,
  W25Q_READ_STATUS_3 = 0x15,
  W25Q_WRITE_STATUS = 0x01,
  W25Q_READ_ID = 0x90,
  W25Q_READ_DATA = 0x03,
  W25Q_PAGE_PROGRAM = 0x02,
  W25Q_ERASE_SECTOR = 0x20,
  W25Q_ERASE_BLOCK64K = 0xD8,
  W25Q_ERASE_CHIP = 0xC7,
};

void W25Q_init(W25Q* rec, uint32_t cmdAddress, uint32_t dataAddress, int32_t longTimeout);
// One opcode under its own select; the transfer's result.
int W25Q_sendCommand(W25Q* rec, uint8_t op);
int W25Q_readStatusRegister(W25Q* rec);
// Stops at the first failed read; the destinations of unread registers keep
// their values.
int W25Q_readAllStatusRegisters(W25Q* rec, uint8_t* sr1, uint8_t* sr2, uint8_t* sr3);
// Write enable, then 0x01 and rec->status as a plain mode-0 frame.
int W25Q_writeStatusRegister(W25Q* rec);
// Manufacturer and device bytes (0xFF when the read failed).
int W25Q_readId(W25Q* rec, uint8_t* manufacturer, uint8_t* device);
int W25Q_readPage(W25Q* rec, uint32_t address, uint8_t* dst, uint32_t length);
int W25Q_readSector(W25Q* rec, uint32_t address, uint8_t* dst, uint32_t length);
// 1..256 bytes; polls busy for up to 100 ms.
int W25Q_writePage(W25Q* rec, uint32_t address, const uint8_t* bytes, int count);
// 1..4096 bytes as page programs; stops at the first failed page.
int W25Q_writeSector(W25Q* rec, uint32_t address, const uint8_t* bytes, int count);
int W25Q_eraseSector(W25Q* rec, uint32_t address);
int W25Q_eraseBlock64k(W25Q* rec, uint32_t address);
// Erases every 64 KiB block that intersects [start, start + length).
int W25Q_eraseRange(W25Q* rec, uint32_t start, uint32_t length);
int W25Q_eraseChip(W25Q* rec);
int W25Q_writeBinary(W25Q* rec, const char* path, uint32_t address);
int W25Q_compareBinary(W25Q* rec, const char* path, uint32_t address);
int W25Q_readBinary(W25Q* rec, const char* path, uint32_t address, uint32_t length);
int W25Q_error(W25Q* rec, int code, const char* text);
