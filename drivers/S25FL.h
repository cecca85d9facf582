// S25FL SPI NOR flash: 4-byte addresses; page and sector size from the
// identification (L family 256 B / 64 KiB; S family 512 B / 256 KiB or
// 256 B / 64 KiB). Results 0 or -200 unless said.
#pragma once

#include <cstdint>

struct S25FL {
  uint32_t cmdAddress;   // opcode, address and data to the chip
  uint32_t dataAddress;  // bytes from the chip
  uint8_t status;        // last status register 1 (bit 0 write in progress)
  uint8_t config;        // last configuration register 1 (bit 1 quad)
  uint32_t sectorSize;
  uint32_t pageSize;
  int32_t family;  // 0 L, 1 S
};

inline constexpr int S25FL_WRITE_ATTEMPTS = 4;
inline constexpr int32_t S25FL_FAMILY_L = 0;
inline constexpr int32_t S25FL_FAMILY_S = 1;

enum : uint8_t {
  S25FL_WRITE_ENABLE = 0x06,
  S25FL_WRITE_ENABLE_VOLATILE = 0x50,
  S25FL_READ_STATUS = 0x05,
  S25FL_READ_CONFIG = 0x35,
  S25FL_WRITE_REGISTERS = 0x01,
  S25FL_READ_ID = 0x9F,
  S25FL_READ_DATA = 0x13,
  S25FL_PAGE_PROGRAM = 0x12,
  S25FL_ERASE_SECTOR = 0xDC,
  S25FL_ERASE_CHIP = 0xC7,
  S25FL_RESET_S = 0xF0,
  S25FL_RESET_ENABLE_L = 0x66,
  S25FL_RESET_L = 0x99,
};

// Identification, software reset, quad enable; the quad enable's result.
int S25FL_init(S25FL* rec, uint32_t cmdAddress, uint32_t dataAddress);
// Geometry and family from the 8 identification bytes; -200 for an unknown
// architecture or a failed read (then 512 B pages, 256 KiB sectors).
int S25FL_readSectorArchitecture(S25FL* rec);
int S25FL_softReset(S25FL* rec);
int S25FL_enableQuadSPI(S25FL* rec);
// One opcode under its own select; the transfer's result.
int S25FL_sendCommand(S25FL* rec, uint8_t op);
int S25FL_readStatusRegister(S25FL* rec);
int S25FL_readConfigurationRegister(S25FL* rec);
// Manufacturer and the next identification byte (0xFF when the read failed).
int S25FL_readId(S25FL* rec, uint8_t* manufacturer, uint8_t* device);
int S25FL_readData(S25FL* rec, uint32_t address, uint8_t* dst, uint32_t length);
// 1..page-size bytes; polls busy for up to 100 ms.
int S25FL_writePage(S25FL* rec, uint32_t address, const uint8_t* bytes, int count);
// 1..sector-size bytes as page programs; stops at the first failed page.
int S25FL_writeSector(S25FL* rec, uint32_t address, const uint8_t* bytes, int count);
int S25FL_eraseSector(S25FL* rec, uint32_t address);
// -224 (nothing erased) when start is not sector-aligned.
int S25FL_eraseRange(S25FL* rec, uint32_t start, uint32_t length);
// -200 without erasing while the chip reports busy.
int S25FL_eraseChip(S25FL* rec);
int S25FL_writeBinary(S25FL* rec, const char* path, uint32_t address);
int S25FL_compareBinary(S25FL* rec, const char* path, uint32_t address);
int S25FL_readBinary(S25FL* rec, const char* path, uint32_t address, uint32_t length);
uint32_t S25FL_getPageSize(S25FL* rec);
uint32_t S25FL_getSectorSize(S25FL* rec);
int S25FL_error(S25FL* rec, int code, const char* text);
