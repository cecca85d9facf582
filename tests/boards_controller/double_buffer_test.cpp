/*
 * Exercises DOUBLE_BUFFER, a buffer with two halves that pass between one writer and one reader.
 * The writer opens a half, fills it and closes it with a byte count; the reader opens a
 * handed-over half, copies it and closes it. Flip mode 0 hands each closed write over at once,
 * while mode 1 gathers writes until a flip or a switch back to mode 0. The fixture uses two 8-byte
 * halves, and the tests cover refused sizes, the blocking open and a two-thread stream.
 */
#include "boards/controller/double_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class DoubleBufferTest : public testing::Test {
 protected:
  void SetUp() override { DOUBLE_BUFFER_init(&b, 8, h0.data(), h1.data()); }
  void TearDown() override { DOUBLE_BUFFER_release(&b); }

  // Writes `text` in one open/close; returns the free bytes openWrite saw.
  uint32_t write(const char* text) {
    uint8_t* at = nullptr;
    const uint32_t room = DOUBLE_BUFFER_openWrite(&b, &at);
    const uint32_t n = uint32_t(strlen(text));
    // When the text is larger than the free room nothing is copied, but closeWrite still gets n,
    // so the buffer's own overflow rule decides what is kept.
    if (n <= room) memcpy(at, text, n);
    DOUBLE_BUFFER_closeWrite(&b, n);
    return room;
  }
  // Returns an empty string when no half is pending, because openRead then reports 0 bytes.
  std::string read() {
    uint8_t* at = nullptr;
    const uint32_t n = DOUBLE_BUFFER_openRead(&b, &at);
    std::string s(reinterpret_cast<char*>(at), n);
    DOUBLE_BUFFER_closeRead(&b);
    return s;
  }

  std::array<uint8_t, 8> h0{}, h1{};
  DOUBLE_BUFFER b{};
};

TEST_F(DoubleBufferTest, HalvesAlternateAndKeepTheirBytes) {
  EXPECT_EQ(write("abc"), 8u);  // flip mode 0: handed over at once
  EXPECT_EQ(b.writeCounter, 1u);
  EXPECT_EQ(write("defgh"), 8u);
  // Both halves are with the consumer: no room until one is read.
  EXPECT_EQ(write("x"), 0u);
  EXPECT_EQ(b.writeCounter, 2u);
  // 8 = 3 + 5: the pending count sums both handed-over halves.
  EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&b), 8u);
  EXPECT_EQ(read(), "abc");
  EXPECT_EQ(read(), "defgh");
  EXPECT_EQ(read(), "");
  EXPECT_EQ(b.readCounter, 2u);
}

TEST_F(DoubleBufferTest, EdgeCases) {
  struct Row {
    const char* name;
    uint32_t flipMode;
    std::vector<uint32_t> closes;  // byte counts closed one after the other
    uint32_t writeCounter;
    uint32_t fill;     // of the current write half
    uint32_t pending;  // DOUBLE_BUFFER_pendingForRead
  };
  // Each row starts from a freshly initialised buffer. For example, closing 9 bytes on an 8-byte
  // half keeps none, and in mode 1 closing 5 then 4 keeps only the 5 because 4 more no longer fit.
  const Row rows[] = {
      {"empty close does not advance", 0, {0}, 0, 0, 0},
      {"too many bytes keep none", 0, {9}, 0, 0, 0},
      {"exactly the capacity", 0, {8}, 1, 0, 8},
      {"pending counts both halves", 0, {8, 7}, 2, 0, 15},
      {"mode 1 gathers", 1, {3, 4}, 0, 7, 0},
      {"mode 1 overflow keeps the earlier bytes", 1, {5, 4}, 0, 5, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DOUBLE_BUFFER_release(&b);
    DOUBLE_BUFFER_init(&b, 8, h0.data(), h1.data());
    DOUBLE_BUFFER_setFlipMode(&b, r.flipMode);
    for (uint32_t n : r.closes) {
      uint8_t* at = nullptr;
      DOUBLE_BUFFER_openWrite(&b, &at);
      DOUBLE_BUFFER_closeWrite(&b, n);
      EXPECT_EQ(b.writeOpen, 0u);
    }
    EXPECT_EQ(b.writeCounter, r.writeCounter);
    // The low bit of writeCounter selects the half that is currently being written.
    EXPECT_EQ(b.half[b.writeCounter & 1].fill, r.fill);
    EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&b), r.pending);
  }
}

TEST_F(DoubleBufferTest, FlipModeOneHandsOverOnFlipOrModeZero) {
  DOUBLE_BUFFER_setFlipMode(&b, 1);
  write("ab");
  write("cd");
  EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&b), 0u);
  DOUBLE_BUFFER_flip(&b);
  EXPECT_EQ(read(), "abcd");
  DOUBLE_BUFFER_flip(&b);  // an empty half is not handed over
  EXPECT_EQ(b.writeCounter, 1u);
  write("ef");
  DOUBLE_BUFFER_setFlipMode(&b, 0);
  EXPECT_EQ(read(), "ef");
}

TEST_F(DoubleBufferTest, BlockingOpenRefusesMoreThanAHalfHolds) {
  uint8_t* at = nullptr;
  // Asking for 9 bytes when a half holds 8 fails with -200 and leaves nothing open.
  EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 9, &at), -200);
  EXPECT_EQ(b.writeOpen, 0u);
  DOUBLE_BUFFER_release(&b);
  uint32_t word = 0;
  // A zero-capacity buffer refuses even a single byte.
  DOUBLE_BUFFER_init(&b, 0, reinterpret_cast<uint8_t*>(&word), reinterpret_cast<uint8_t*>(&word));
  EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 1, &at), -200);
}

TEST_F(DoubleBufferTest, BlockingOpenHandsOverAPartlyFilledHalf) {
  DOUBLE_BUFFER_setFlipMode(&b, 1);
  write("abcdef");
  uint8_t* at = nullptr;
  // 2 bytes left; 4 needed: the 6 go to the consumer and the other half opens.
  ASSERT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 4, &at), 0);
  // The opened area is h1 because the partly filled h0 was handed to the reader.
  EXPECT_EQ(at, h1.data());
  // Closing with zero bytes gives the opened half back without handing it over.
  DOUBLE_BUFFER_closeWrite(&b, 0);
  EXPECT_EQ(read(), "abcdef");
}

// One producer, one consumer, small halves: every byte arrives once, in order.
TEST(DoubleBufferThreads, LongStreamPassesIntact) {
  constexpr uint32_t kBytes = 200000;
  std::array<uint8_t, 64> h0{}, h1{};
  DOUBLE_BUFFER b{};
  DOUBLE_BUFFER_init(&b, 64, h0.data(), h1.data());
  std::vector<uint8_t> got;
  got.reserve(kBytes);
  std::thread consumer([&] {
    while (got.size() < kBytes) {
      uint8_t* at = nullptr;
      const uint32_t n = DOUBLE_BUFFER_openRead(&b, &at);
      if (n == 0) {
        // Waits for the writer's event when nothing is pending, rather than spinning.
        DOUBLE_BUFFER_waitWriteEvent(&b);
        continue;
      }
      got.insert(got.end(), at, at + n);
      DOUBLE_BUFFER_closeRead(&b);
    }
  });
  uint32_t sent = 0;
  while (sent < kBytes) {
    // Chunk sizes cycle through 1 to 23, so writes often do not fit the room left in a 64-byte
    // half, and the blocking open must hand the half over early.
    const uint32_t chunk = 1 + sent % 23;
    const uint32_t n = std::min(chunk, kBytes - sent);
    uint8_t* at = nullptr;
    ASSERT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, n, &at), 0);
    for (uint32_t i = 0; i < n; ++i) at[i] = uint8_t((sent + i) * 7);
    DOUBLE_BUFFER_closeWrite(&b, n);
    sent += n;
  }
  consumer.join();
  ASSERT_EQ(got.size(), size_t(kBytes));
  // Byte i must equal i * 7 truncated to 8 bits, which shows that no byte was lost, repeated or
  // reordered.
  for (uint32_t i = 0; i < kBytes; ++i) ASSERT_EQ(got[i], uint8_t(i * 7)) << i;
  DOUBLE_BUFFER_release(&b);
}

}  // namespace
