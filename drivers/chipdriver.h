// Conventions shared by every chip driver in drivers/.
//
// Records: a driver owns no memory. The board embeds the chip's record (a plain
// struct, fields in the documented order) and passes its address first to every
// operation. Records start with the address word; those that read carry a board
// word next.
//
// Address word: bits 0-8 slave address (the only bits the SPI layer uses),
// bits 18-20 SPI clock selection (chipSetSpiClock), bits 9, 10, 15-17 options
// for the FS FPGA command stream.
//
// Frames: a frame is a little-endian number in a buffer of exactly its length
// (byte 0 = least significant). The SPI module sends the highest index first,
// MSB first, and a read's first byte lands at the highest index. Build and
// decode frames only with chipFrameStore / chipFrameLoad; never reverse bytes
// in a driver. Chip models and tests speak wire order (the bus reverses).
//
// Modes: CHIP_MODE_PLAIN 0, CHIP_MODE_CPOL 1 (inverted clock polarity),
// CHIP_MODE_LE 2 (latch enable instead of chip select), CHIP_MODE_FLASH 4.
//
// Caches: a driver caches what it last sent (or read). Only drivers whose
// own description says so skip unchanged writes; caches keep the new value even when the
// transfer failed. Unknown cached values are -1.
//
// Results: 0, or CHIP_ERR_TRANSFER (-200) for a failed transfer where the
// operation has a status; -221 refused state, -224 bad argument. A chip with
// an error-print operation reports every failed transfer with its block.
// Reads never turn a failed transfer into a plausible value (chipRecvFrame).
//
// Texts: print-info to stdout: "<CHIP>: %p\n", ["\tboard = %u\n"],
// "\taddress = %u\n", value lines, "\n" (chipPrintInfoHead / chipPrintInfoEnd).
// Error block to stderr: "ERROR - %s: <CHIP>\n", "\tIC: %p\n",
// ["\tboard: %u\n"], "\taddress: %u\n" (chipPrintErr). Pass CHIP_NO_BOARD
// for records without a board word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/scpi_errors.h"

enum : uint32_t {
  CHIP_MODE_PLAIN = 0,
  CHIP_MODE_CPOL = 1,
  CHIP_MODE_LE = 2,
  CHIP_MODE_FLASH = 4,
};

enum : int {
  CHIP_OK = 0,
  CHIP_ERR_TRANSFER = kScpiExecutionError,
  CHIP_ERR_STATE = kScpiSettingsConflict,
  CHIP_ERR_ARG = kScpiIllegalParameterValue,
};

inline constexpr uint32_t CHIP_ADDR_SLAVE_MASK = 0x1FF;
inline constexpr unsigned CHIP_ADDR_CLOCK_SHIFT = 18;
inline constexpr uint32_t CHIP_ADDR_CLOCK_MASK = 7u << CHIP_ADDR_CLOCK_SHIFT;

// Board word sentinel for chipPrintErr / chipPrintInfoHead: no board line.
inline constexpr int64_t CHIP_NO_BOARD = -1;

// The texts handed to the error-print operations.
inline constexpr const char* CHIP_TXT_WRITE_VALUE = "writing value failed for";
inline constexpr const char* CHIP_TXT_WRITE_MODE = "writing mode failed for";
inline constexpr const char* CHIP_TXT_READ_VALUE = "reading value failed for";
inline constexpr const char* CHIP_TXT_READ_TEMP = "reading temperature failed for";

// Replaces bits 18-20 of the address word by the low 3 bits of sel.
inline uint32_t chipSpiClock(uint32_t address, uint32_t sel) {
  return (address & ~CHIP_ADDR_CLOCK_MASK) | ((sel & 7u) << CHIP_ADDR_CLOCK_SHIFT);
}
inline void chipSetSpiClock(uint32_t* address, uint32_t sel) { *address = chipSpiClock(*address, sel); }

// Register-image edits: value (masked) into the field at shift, one flag bit.
inline constexpr uint32_t chipWithField(uint32_t word, unsigned shift, uint32_t mask, uint32_t value) {
  return (word & ~(mask << shift)) | ((value & mask) << shift);
}
inline constexpr uint32_t chipWithBit(uint32_t word, uint32_t bit, bool on) { return on ? (word | bit) : (word & ~bit); }

// Step attenuators: the requested step count clamped to the last step; one
// step up or down, false (nothing to send) at the end of the range.
inline uint8_t chipStepClamp(uint32_t steps, uint8_t max) { return static_cast<uint8_t>(steps > max ? max : steps); }
inline bool chipStepUp(uint8_t* steps, uint8_t max) {
  if (*steps >= max) return false;
  ++*steps;
  return true;
}
inline bool chipStepDown(uint8_t* steps) {
  if (*steps == 0) return false;
  --*steps;
  return true;
}

// Little-endian frame of len bytes (len <= 8 for the value forms).
void chipFrameStore(uint8_t* buf, size_t len, uint64_t value);
uint64_t chipFrameLoad(const uint8_t* buf, size_t len);

// Sends value as a len-byte frame (len <= 8). 0, or CHIP_ERR_TRANSFER.
int chipSendFrame(uint32_t address, size_t len, uint32_t mode, uint64_t value);
int chipSendFrame_async(uint32_t address, size_t len, uint32_t mode, uint64_t value);
// Sends len raw buffer bytes. 0, or CHIP_ERR_TRANSFER.
int chipSendBytes(uint32_t address, size_t len, uint32_t mode, uint8_t* data);
// Reads a len-byte frame (len <= 8) into *value. The buffer is cleared before
// the read, so a failed read never yields stale bytes; *value is 0 then.
int chipRecvFrame(uint32_t address, uint32_t board, size_t len, uint32_t mode, uint64_t* value);
int chipRecvFrame_async(uint32_t address, uint32_t board, size_t len, uint32_t mode, uint64_t* value);

// Error block on standard error; trailer (may be null) follows the address line.
void chipPrintErr(const char* chip, const void* rec, const char* text, uint32_t address,
                  int64_t board = CHIP_NO_BOARD, const char* trailer = nullptr);
// Print-info head / end on standard output.
void chipPrintInfoHead(const char* chip, const void* rec, uint32_t address, int64_t board = CHIP_NO_BOARD);
void chipPrintInfoEnd();
