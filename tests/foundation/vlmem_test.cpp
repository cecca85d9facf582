/*
 * Tests a bump allocator over a fixed 15,000,000-byte buffer. Blocks follow one another with no
 * padding, and a request larger than the remaining room is refused without changing the running
 * total. Freeing gives no space back, and each allocation that succeeds prints a debug line.
 */
#include "foundation/vlmem.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/printd.h"

TEST(Vlmem, BlocksFollowWithoutPaddingUpToTheExactEnd) {
  EXPECT_EQ(vlmemBufferSize, 15000000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(vlmemBuffer) % 8, 0u);
  // A zero-byte request returns the current end without advancing it, so here it is the buffer
  // start.
  EXPECT_EQ(vlmemAlloc(0), vlmemBuffer);
  char* a = static_cast<char*>(vlmemAlloc(3));
  char* b = static_cast<char*>(vlmemAlloc(8));
  EXPECT_EQ(a, vlmemBuffer);
  EXPECT_EQ(b, vlmemBuffer + 3);  // no padding
  EXPECT_EQ(vlmemAllocated, 11);
  const int rest = vlmemBufferSize - vlmemAllocated;
  // One byte too many: refused, nothing changes.
  EXPECT_EQ(vlmemAlloc(size_t(rest) + 1), nullptr);
  EXPECT_EQ(vlmemAllocated, 11);
  // SIZE_MAX must be refused like any oversized request; the fit check may not wrap around and
  // accept it.
  EXPECT_EQ(vlmemAlloc(SIZE_MAX), nullptr);
  EXPECT_EQ(vlmemAllocated, 11);
  char* last = static_cast<char*>(vlmemAlloc(size_t(rest)));
  EXPECT_EQ(last, vlmemBuffer + 11);
  EXPECT_EQ(vlmemAllocated, vlmemBufferSize);
  EXPECT_EQ(vlmemAlloc(1), nullptr);
  // With the buffer full, a zero-byte request still succeeds and returns the address one past the
  // end.
  EXPECT_EQ(vlmemAlloc(0), vlmemBuffer + vlmemBufferSize);
  last[rest - 1] = 1;  // the whole block is usable
  // The free reports success but the total stays at the full size, so freed space is never reused.
  EXPECT_EQ(vlmemFree(last), 0);
  EXPECT_EQ(vlmemAllocated, vlmemBufferSize);
}

TEST(Vlmem, ReportsTotalAndRest) {
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  vlmemAlloc(1000);
  vlmemAlloc(15000000);  // does not fit: no line
  // The free figure is the buffer size minus the total allocated: 15000000 - 1000 = 14999000.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vlmemAlloc(): allocated 1000, free 14999000\n");
  debugEnabled = 0;
}
