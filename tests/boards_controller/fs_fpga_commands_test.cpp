/*
 * Checks the FS command encoders byte for byte against literal expectations: long commands carry
 * values most significant byte first with the last word leading, SPI headers pack fields of the
 * chip word, SPI writes send data reversed in chunks of at most sixteen, and SPI reads clock out
 * at most four bytes. Each encoder fills the output buffer and returns the byte count that take
 * turns into a vector.
 */
#include "boards/controller/FS_FPGA_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

Bytes take(const uint8_t* b, uint32_t n) { return Bytes(b, b + n); }

TEST(FsCommands, LongCommandsSendTheValueFromItsLastByte) {
  uint8_t out[FS_CMD_MAX];
  const uint32_t word = 0x11223344;
  EXPECT_EQ(take(out, fs_encodeLong(out, 0, FS_OP_WRITE, 5, 4, &word)), (Bytes{0xD4, 0, 5, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(take(out, fs_encodeLong(out, 1, FS_OP_SET_BITS, 7, 4, &word)),
            (Bytes{0xF4, 2, 7, 0x11, 0x22, 0x33, 0x44}));
  // Two words: the second goes first.
  const uint32_t pair[2] = {0x000000C8, 0x00000190};
  // Worked case: pair[1] = 0x190 fills bytes 3..6 and pair[0] = 0xC8 fills bytes 7..10, while the
  // header's low nibble is the byte count, 8 here against 4 above.
  EXPECT_EQ(take(out, fs_encodeLong(out, 0, FS_OP_WRITE, 19, 8, pair)),
            (Bytes{0xD8, 0, 19, 0, 0, 0x01, 0x90, 0, 0, 0, 0xC8}));
  EXPECT_EQ(take(out, fs_encodeLong(out, 0, FS_OP_STREAM, FS_STREAM_SELECT_CHANNEL + 3, 0, nullptr)),
            (Bytes{0xD0, 5, 11}));
}

TEST(FsCommands, SpiHeadersCarryTheChipWordFields) {
  uint8_t out[FS_CMD_MAX];
  // bits 10:9 = 3, 16:15 = 2, 17 = 1, 20:18 = 6, 7:0 = 0xAB
  const uint32_t chip = 3u << 9 | 2u << 15 | 1u << 17 | 6u << 18 | 0xAB;
  EXPECT_EQ(take(out, fs_encodeChipSelect(out, 0, chip)), (Bytes{0x83, 0xB6, 0xAB}));
  EXPECT_EQ(take(out, fs_encodeChipSelect(out, 1, chip)), (Bytes{0xA3, 0xB6, 0xAB}));
  EXPECT_EQ(take(out, fs_encodeChipDeselect(out, 0)), Bytes{0x84});
  EXPECT_EQ(take(out, fs_encodeChipDeselect(out, 1)), Bytes{0xA4});
  EXPECT_EQ(take(out, fs_encodeSpiModule(out, 1, 16 + 2)), (Bytes{0xAF, 18}));
  EXPECT_EQ(take(out, fs_encodeSpiModuleWide(out, 0, 0x4FF)), (Bytes{0x8E, 0xFF}));

  const uint8_t data[3] = {1, 2, 3};
  // Source bytes 1, 2, 3 go out as 3, 2, 1 behind a chunk byte whose low nibble is the count minus
  // one (0x92 for three). The next call differs in two arguments; its header's second byte changes
  // and its closing 0x84 deselect is gone.
  EXPECT_EQ(take(out, fs_encodeSpiWrite(out, 0, 0, chip, 3, data, 0)),
            (Bytes{0x83, 0xBA, 0xAB, 0x92, 3, 2, 1, 0x84}));
  EXPECT_EQ(take(out, fs_encodeSpiWrite(out, 0, 1, chip, 3, data, 1)), (Bytes{0x83, 0xB9, 0xAB, 0x92, 3, 2, 1}));
}

TEST(FsCommands, SpiWriteSplitsIntoChunksOfSixteen) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = uint8_t(i);
  uint8_t out[64];
  const Bytes b = take(out, fs_encodeSpiWrite(out, 1, 0, 0x10, 20, data, 0));
  // Header 3, chunk byte plus 16, chunk byte plus 4, deselect 1: 26 bytes.
  ASSERT_EQ(b.size(), 3u + 1 + 16 + 1 + 4 + 1);
  EXPECT_EQ(b[3], 0xBF);  // 16 bytes, immediate
  EXPECT_EQ(b[4], 19);    // last source byte first
  EXPECT_EQ(b[19], 4);
  EXPECT_EQ(b[20], 0xB3);  // the 4 that remain
  EXPECT_EQ(b[24], 0);
  EXPECT_EQ(b.back(), 0xA4);
}

TEST(FsCommands, SpiReadForcesTheSlowModeAndClocksOutAtMostFour) {
  struct Row {
    uint32_t mode;
    int forceFast;
    uint8_t second;  // mode << 2 | 0b01
  };
  // Requested modes 0 and 4 come out as 5, mode 6 stays, and mode 2 survives only with forceFast
  // set.
  for (const Row& r : {Row{0, 0, 5 << 2 | 1}, Row{4, 0, 5 << 2 | 1}, Row{6, 0, 6 << 2 | 1}, Row{2, 1, 2 << 2 | 1}}) {
    SCOPED_TRACE(r.mode);
    uint8_t out[FS_CMD_MAX];
    const Bytes b = take(out, fs_encodeSpiRead(out, 0, r.mode << 18 | 0x20, 2, nullptr, 0, r.forceFast));
    EXPECT_EQ(b, (Bytes{0x80, r.second, 0x20, 0x91, 0, 0, 0x84}));
  }
  uint8_t out[FS_CMD_MAX];
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  // Of six source bytes only the first four follow the 0xB3 chunk byte, reversed, with no deselect
  // after them.
  EXPECT_EQ(take(out, fs_encodeSpiRead(out, 1, 0, 6, src, 1, 0)), (Bytes{0xA0, 0x15, 0, 0xB3, 4, 3, 2, 1}));
}

}  // namespace
