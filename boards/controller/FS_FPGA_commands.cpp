/*
 * Encodes the FPGA command stream's byte-coded commands into a caller's buffer, and each encoder
 * returns how many bytes it wrote. Small helpers split a chip address word into header fields:
 * bits 10:9 go into the first byte, bits 16:15 and bit 17 go into the routing bits of the second
 * byte, and bits 20:18 give the chip mode. Multi-byte payloads are written from the source's last
 * byte to its first, both for long commands and for SPI data. SPI write and read share the same
 * three-byte header, and both append a deselect byte unless the chip is to stay selected.
 */
#include "boards/controller/FS_FPGA_commands.h"

#include <algorithm>

namespace {
// Any nonzero `immediate` sets the immediate-path bit, and zero leaves the command on the buffered
// path.
uint8_t imm(int immediate) { return immediate ? FS_CMD_IMMEDIATE : 0; }

// The chip address word's fields as the FPGA's SPI header wants them.
uint8_t chipHigh(uint32_t chip) { return uint8_t((chip >> 9) & 3); }
// Bits 16:15 land in bits 7:6 and bit 17 lands in bit 5. For example, bits 16:15 = 2 and bit 17 =
// 1 give 0x80 | 0x20 = 0xA0.
uint8_t chipRoute(uint32_t chip) { return uint8_t(((chip >> 15) & 3) << 6 | ((chip >> 17) & 1) << 5); }
uint8_t chipMode(uint32_t chip) { return uint8_t((chip >> 18) & 7); }

// Bytes from the source's last to its first.
uint32_t reversed(uint8_t* out, const uint8_t* src, uint32_t n) {
  // A null `src` yields n zero bytes, so the caller still gets n payload bytes.
  for (uint32_t i = 0; i < n; ++i) out[i] = src ? src[n - 1 - i] : 0;
  return n;
}
}  // namespace

uint32_t fs_encodeLong(uint8_t* out, int immediate, uint8_t operation, uint8_t reg, uint32_t length,
                       const void* data) {
  // Only the low 4 bits survive, because the length shares the first byte with 0xD0 and the
  // immediate bit. A length of 16 therefore becomes 0 and writes no data.
  length &= 0xF;
  out[0] = uint8_t(0xD0 | length | imm(immediate));
  out[1] = operation;
  out[2] = reg;
  return 3 + reversed(out + 3, static_cast<const uint8_t*>(data), length);
}

uint32_t fs_encodeSpiModule(uint8_t* out, int immediate, uint8_t value) {
  out[0] = uint8_t(0x8F | imm(immediate));
  out[1] = value;
  return 2;
}

uint32_t fs_encodeSpiModuleWide(uint8_t* out, int immediate, uint32_t value) {
  // For example, a value of 0x3FF without immediate gives the bytes 0x8D ((0x3FF >> 9) & 3 = 1)
  // and 0xFF.
  out[0] = uint8_t(0x80 | 0x0C | imm(immediate) | ((value >> 9) & 3));
  out[1] = uint8_t(value & 0xFF);
  return 2;
}

uint32_t fs_encodeChipSelect(uint8_t* out, int immediate, uint32_t chipWord) {
  out[0] = uint8_t(0x80 | imm(immediate) | chipHigh(chipWord));
  // The low bits of the second byte are fixed at 0x16 and carry no chip mode, unlike the SPI write
  // and read headers.
  out[1] = uint8_t(chipRoute(chipWord) | 0x16);
  out[2] = uint8_t(chipWord & 0xFF);
  return 3;
}

uint32_t fs_encodeChipDeselect(uint8_t* out, int immediate) {
  out[0] = uint8_t(FS_CMD_DESELECT | imm(immediate));
  return 1;
}

uint32_t fs_encodeSpiWrite(uint8_t* out, int immediate, int direction, uint32_t chipWord, uint32_t length,
                           const uint8_t* data, int chipSelected) {
  uint32_t n = 0;
  out[n++] = uint8_t(0x80 | imm(immediate) | chipHigh(chipWord));
  // The chip mode occupies bits 4:2. A nonzero `direction` sets bit 0, and zero sets bit 1.
  out[n++] = uint8_t(chipRoute(chipWord) | chipMode(chipWord) << 2 | (direction ? 0x1 : 0x2));
  out[n++] = uint8_t(chipWord & 0xFF);
  for (uint32_t sent = 0; sent < length;) {
    // Data go out in chunks of at most FS_SPI_CHUNK bytes, each preceded by a count byte that
    // holds chunk - 1. For example, length 20 gives count bytes 0x9F and 0x93 (buffered), so 3 +
    // 20 + 2 bytes are written before any deselect.
    const uint32_t chunk = std::min(FS_SPI_CHUNK, length - sent);
    out[n++] = uint8_t(0x90 | imm(immediate) | (chunk - 1));
    // The index runs from the end of `data` across all chunks, so the first chunk carries
    // data[length-1] down to data[length-16].
    for (uint32_t i = 0; i < chunk; ++i) out[n++] = data[length - 1 - sent - i];
    sent += chunk;
  }
  if (!chipSelected) n += fs_encodeChipDeselect(out + n, immediate);
  return n;
}

uint32_t fs_encodeSpiRead(uint8_t* out, int immediate, uint32_t chipWord, uint32_t length, const uint8_t* source,
                          int chipSelected, int forceFast) {
  uint8_t mode = chipMode(chipWord);
  // Modes 0 to 4 are raised to 5 unless `forceFast` is set, so only modes 5 to 7 pass through
  // unchanged.
  if (mode <= 4 && !forceFast) mode = 5;
  // Clamping the length to FS_SPI_READ_MAX keeps chunk - 1 within 0..3, so one count byte covers
  // the whole read.
  length = std::min(length, FS_SPI_READ_MAX);
  uint32_t n = 0;
  out[n++] = uint8_t(0x80 | imm(immediate) | chipHigh(chipWord));
  out[n++] = uint8_t(chipRoute(chipWord) | mode << 2 | 0x1);
  out[n++] = uint8_t(chipWord & 0xFF);
  // A zero length writes only the header (plus a deselect if needed), since length - 1 would wrap
  // in the count byte.
  if (length) {
    out[n++] = uint8_t(0x90 | imm(immediate) | (length - 1));
    n += reversed(out + n, source, length);
  }
  if (!chipSelected) n += fs_encodeChipDeselect(out + n, immediate);
  return n;
}
