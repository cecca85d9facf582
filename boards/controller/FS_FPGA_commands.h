// Byte-coded commands of the FS FPGA stream. Pure encoders: each writes its
// bytes into `out` (room for FS_CMD_MAX bytes) and returns how many.
#pragma once

#include <cstdint>

inline constexpr uint8_t FS_CMD_IMMEDIATE = 0x20;  // first byte: the immediate path
inline constexpr uint32_t FS_CMD_MAX = 64;
inline constexpr uint32_t FS_SPI_CHUNK = 16;
inline constexpr uint32_t FS_SPI_READ_MAX = 4;

// Long commands: operations and their registers.
enum : uint8_t {
  FS_OP_WRITE = 0,
  FS_OP_SET_BITS = 2,
  FS_OP_CLEAR_BITS = 3,
  FS_OP_DELAY = 4,
  FS_OP_STREAM = 5,
  FS_OP_MARK_OUTPUT = 9,
  FS_OP_ARM_SYSREF = 10,
};
enum : uint8_t {
  FS_STREAM_SET_LABEL = 0,
  FS_STREAM_JUMP = 1,
  FS_STREAM_STOP = 2,
  FS_STREAM_START = 3,
  FS_STREAM_NEXT_BLOCK = 4,
  FS_STREAM_SELECT_CHANNEL = 8,  // + channel
};

// Short commands (always buffered).
enum : uint8_t {
  FS_SHORT_AWAIT_ADC_VALID = 0xC0,
  FS_SHORT_AWAIT_SPI_IDLE = 0xC1,
  FS_SHORT_SET_IOUPDATE = 0xC3,
  FS_SHORT_IOUPDATE_ALL = 0xC7,
  FS_SHORT_IOUPDATE_BUS1_CH0 = 0xC8,
  FS_SHORT_IOUPDATE_BUS1_OTHER = 0xC9,
  FS_SHORT_AWAIT_TRIGGER = 0xCA,
  FS_SHORT_AWAIT_SWEEP_POINT_PROG = 0xCB,
  FS_SHORT_AWAIT_TRIGGER_NOT_CONT_IMM = 0xCC,
  FS_SHORT_NO_OPERATION = 0xCE,
};

inline constexpr uint8_t FS_CMD_DESELECT = 0x84;

// 3 + length bytes; the data go from the value's last byte in memory to its
// first (length at most 15).
uint32_t fs_encodeLong(uint8_t* out, int immediate, uint8_t operation, uint8_t reg, uint32_t length,
                       const void* data);
uint32_t fs_encodeSpiModule(uint8_t* out, int immediate, uint8_t value);
// The second form, with value bits 10:9 in the first byte.
uint32_t fs_encodeSpiModuleWide(uint8_t* out, int immediate, uint32_t value);
uint32_t fs_encodeChipSelect(uint8_t* out, int immediate, uint32_t chipWord);
uint32_t fs_encodeChipDeselect(uint8_t* out, int immediate);
// `out` needs 3 + length + length / 16 + 2 bytes. chipSelected: a chip stays
// selected, so no deselect byte follows.
uint32_t fs_encodeSpiWrite(uint8_t* out, int immediate, int direction, uint32_t chipWord, uint32_t length,
                           const uint8_t* data, int chipSelected);
// At most FS_SPI_READ_MAX bytes are clocked out (zeros without a source).
uint32_t fs_encodeSpiRead(uint8_t* out, int immediate, uint32_t chipWord, uint32_t length, const uint8_t* source,
                          int chipSelected, int forceFast);
