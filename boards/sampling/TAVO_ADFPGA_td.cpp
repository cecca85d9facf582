// Time-domain capture into tdBufA/tdBufB and the streaming run that hands
// the samples to a block send chunk by chunk.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"

namespace {

constexpr const char* kTdCommands = "dbg0,muxr,muxaa,muxba,dmad%u,muxe,dmas%u";
constexpr size_t kLocalBytes = 4096;

std::atomic_ref<int32_t> state_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->vl_ssc_state); }

bool running(int32_t s) { return s == TAVO_ADFPGA_SSC_LISTENING || s == TAVO_ADFPGA_SSC_RECEIVING; }

using Activity = TAVO_ADFPGA_Activity;

// One read of the armed transfer in primary mode.
int readPrimary(TAVO_ADFPGA* b, void* to, uint32_t bytes, int32_t* got) {
  TAVO_ADFPGA_enterPrimary();
  const int rc = TAVO_ADFPGA_receiveSsc_rt(b, to, int32_t(std::min<uint32_t>(bytes, 0x7FFFFFFC)), got);
  TAVO_ADFPGA_leavePrimary();
  return rc;
}

// Reads the armed transfer through the local buffer and appends the halves of
// every word to the time-domain buffers. Never asks for more than the
// transfer still owes, so a board that delivers too much cannot run past the
// buffers. Returns 0 or -365; *samples gets the words split.
int readSplit(TAVO_ADFPGA* b, uint32_t count, uint32_t* samples) {
  std::array<uint8_t, kLocalBytes> local;
  const uint64_t expected = uint64_t(count) * 4;
  uint64_t total = 0;
  size_t carry = 0;  // bytes of an incomplete word from the previous read
  uint32_t index = 0;
  int rc = 0;
  while (total < expected) {
    const uint32_t ask = uint32_t(std::min<uint64_t>(kLocalBytes - carry, expected - total)) & ~3u;
    if (ask == 0) break;
    int32_t got = 0;
    rc = readPrimary(b, local.data() + carry, ask, &got);
    if (rc != 0 || got <= 0) break;
    total += uint32_t(got);
    const size_t have = carry + size_t(got);
    const size_t words = have / 4;
    for (size_t i = 0; i < words && index < count; ++i, ++index) {
      uint32_t w;
      std::memcpy(&w, local.data() + 4 * i, 4);
      b->tdBufA[index] = uint16_t(w);
      b->tdBufB[index] = uint16_t(w >> 16);
    }
    carry = have % 4;
    std::memmove(local.data(), local.data() + 4 * words, carry);
  }
  *samples = index;
  return rc;
}

// Blocking transfer of tdSamplesCount words after `commands` (a format with
// divider and count, or a plain command); mode 0 reads into the buffers.
int captureTransfer(TAVO_ADFPGA* b, int mode, bool testPattern, const char* who) {
  if (mode == 0) {
    if (int rc = TAVO_ADFPGA_checkBuffers(b, TAVO_ADFPGA_NEED_SAMPLE_BLOCK)) return rc;
  }
  Activity activity(b);
  if (!testPattern) TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(b);
  const uint32_t count = std::min(b->tdSamplesCount, TAVO_ADFPGA_TD_SAMPLES_MAX);
  const uint32_t tmo = TAVO_ADFPGA_tdTimeout_us(b);
  uint32_t samples = 0;
  int rc = TAVO_ADFPGA_listenSsc_nonrt(b, int32_t(count * 4), tmo);
  if (rc == 0) {
    rc = testPattern ? TAVO_ADFPGA_sendFpga(b, "test0x55555555")
                     : TAVO_ADFPGA_fpgaCommandF(b, kTdCommands, b->tdDivider, count);
  }
  if (rc == 0 && mode == 0) {
    rc = readSplit(b, count, &samples);
    if (rc != 0) {
      char first[128], second[160];
      snprintf(first, sizeof first, "%s(): FPGA data reception timed out\n", who);
      snprintf(second, sizeof second, "%s(): tdSamplesCount %d, tdDivider %d, tmo_us %d\n\n", who,
               int(b->tdSamplesCount), int(b->tdDivider), int(tmo));
      TAVO_ADFPGA_logTimeout(first, second, 1);
    }
  }
  TAVO_ADFPGA_closeSsc(b);
  // Only what arrived counts: a short capture must not pass old samples off
  // as new ones.
  b->tdBufferSizeA = samples;
  b->tdBufferSizeB = samples;
  return rc;
}

int failRun(TAVO_ADFPGA* b, int rc) {
  const double passed = double(vl_abstime() - b->hModeStart) / 1e9;
  char timing[128];
  snprintf(timing, sizeof timing, "TAVO_ADFPGA_handler(): timeout %f s, time passed %f s\n\n", b->hModeTimeout,
           passed);
  if (b->tdChannel == 2) {
    char second[256];
    snprintf(second, sizeof second, "TAVO_ADFPGA_handler(): tdSamplesCount %d, tdDivider %d\n%s",
             int(b->tdSamplesCount), int(b->tdDivider), timing);
    TAVO_ADFPGA_logTimeout("TAVO_ADFPGA_handler(): error (receiving both channels)\n", second, 0);
  } else {
    printd("TAVO_ADFPGA_handler(): error (receiving single channel)\n");
    printd("%s", timing);
  }
  state_of(b).store(TAVO_ADFPGA_SSC_FAILED);
  return rc < 0 ? rc : -1;
}

}  // namespace

int TAVO_ADFPGA_setTdChannelAOnly(TAVO_ADFPGA* board) {
  board->tdChannel = 0;
  return 0;
}
int TAVO_ADFPGA_setTdChannelBOnly(TAVO_ADFPGA* board) {
  board->tdChannel = 1;
  return 0;
}
int TAVO_ADFPGA_setTdChannelBoth(TAVO_ADFPGA* board) {
  board->tdChannel = 2;
  return 0;
}
int TAVO_ADFPGA_isTdChannelAOnly(TAVO_ADFPGA* board) { return board->tdChannel == 0; }
int TAVO_ADFPGA_isTdChannelBOnly(TAVO_ADFPGA* board) { return board->tdChannel == 1; }
int TAVO_ADFPGA_isTdChannelBoth(TAVO_ADFPGA* board) { return board->tdChannel == 2; }

uint32_t TAVO_ADFPGA_getTdSamplesCount(TAVO_ADFPGA* board) { return board->tdSamplesCount; }

int TAVO_ADFPGA_setTdSamplesCount(TAVO_ADFPGA* board, uint32_t count) {
  if (count != 0) count = std::clamp<uint32_t>(count, 2, TAVO_ADFPGA_TD_SAMPLES_MAX) & ~1u;
  board->tdSamplesCount = count;
  return 0;
}

uint32_t TAVO_ADFPGA_getTdDivider(TAVO_ADFPGA* board) { return board->tdDivider; }

int TAVO_ADFPGA_setTdDivider(TAVO_ADFPGA* board, uint32_t divider) {
  board->tdDivider = std::clamp<uint32_t>(divider, 1, TAVO_ADFPGA_TD_DIVIDER_MAX);
  return 0;
}

int32_t TAVO_ADFPGA_getTdBuffer(TAVO_ADFPGA* board, int channel, uint16_t** buffer) {
  *buffer = channel == 0 ? board->tdBufA : board->tdBufB;
  return int32_t(TAVO_ADFPGA_getTdBufferSize(board, channel) * 2);
}

uint32_t TAVO_ADFPGA_getTdBufferSize(TAVO_ADFPGA* board, int channel) {
  return channel == 0 ? board->tdBufferSizeA : board->tdBufferSizeB;
}

int TAVO_ADFPGA_setFpgaBytes(TAVO_ADFPGA* board, int32_t bytes) {
  board->hBytes = bytes;
  return 0;
}

int32_t TAVO_ADFPGA_getHBytes(TAVO_ADFPGA* board) { return board->hBytes; }

int32_t TAVO_ADFPGA_getValidSscBytes(TAVO_ADFPGA* board) {
  return state_of(board).load() == TAVO_ADFPGA_SSC_CLOSED ? board->validSscBytes : 0;
}

uint32_t TAVO_ADFPGA_tdTimeout_us(TAVO_ADFPGA* board) {
  // In double: count x divider alone reaches 4e12 and would wrap 32 bits.
  const double us =
      1e6 / board->baseSampleFrequency * double(board->tdSamplesCount) * double(board->tdDivider) * 1.2 + 2e6;
  if (!(us < 4294967295.0)) return 0xFFFFFFFFu;
  return uint32_t(us);
}

int TAVO_ADFPGA_captureTimeSamples(TAVO_ADFPGA* board, int mode) {
  return captureTransfer(board, mode, false, "TAVO_ADFPGA_captureTdSamples");
}

int TAVO_ADFPGA_captureTdSamples(TAVO_ADFPGA* board) { return TAVO_ADFPGA_captureTimeSamples(board, 0); }
int TAVO_ADFPGA_captureFavstSamples(TAVO_ADFPGA* board) { return TAVO_ADFPGA_captureTimeSamples(board, 1); }
int TAVO_ADFPGA_captureFbvstSamples(TAVO_ADFPGA* board) { return TAVO_ADFPGA_captureTimeSamples(board, 2); }

int TAVO_ADFPGA_captureSSCTestSamples(TAVO_ADFPGA* board) {
  return captureTransfer(board, 0, true, "TAVO_ADFPGA_captureSSCTestSamples");
}

int TAVO_ADFPGA_startHMode(TAVO_ADFPGA* board) {
  // The run outlives this call and its chunks come from the block sender, so
  // it cannot hold the activity claim; taking it here still ends or joins a
  // worker that would share the device.
  Activity activity(board);
  TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(board);
  const uint32_t count = std::min(board->tdSamplesCount, TAVO_ADFPGA_TD_SAMPLES_MAX);
  const uint32_t tmo = TAVO_ADFPGA_tdTimeout_us(board);
  board->hModeTimeout = double(tmo) / 1e6;
  board->hModeStart = int64_t(vl_abstime());
  board->hBytes = int32_t(board->tdChannel == 2 ? count * 4 : count * 2);
  // A run that cannot open the device must not report the previous run's count.
  board->validSscBytes = 0;
  if (TAVO_ADFPGA_listenSsc_nonrt(board, int32_t(count * 4), tmo) == 0)
    TAVO_ADFPGA_fpgaCommandF(board, kTdCommands, board->tdDivider, count);
  return 0;
}

int TAVO_ADFPGA_handler(TAVO_ADFPGA* board, unsigned bytes, unsigned offset, void* destination) {
  (void)offset;
  if (!running(state_of(board).load())) return failRun(board, -1);
  int32_t got = 0;
  if (board->tdChannel == 2) {
    const uint32_t ask = bytes & ~3u;
    if (ask == 0) return 0;  // less than a word of room: the sender comes back
    const int rc = readPrimary(board, destination, ask, &got);
    if (rc < 0) return failRun(board, rc);
    // A transfer that has ended cannot fill the rest of the block; 0 would
    // make the sender ask for ever.
    if (got == 0) return failRun(board, -1);
    return got;
  }
  std::array<uint8_t, kLocalBytes> local;
  const uint32_t ask = uint32_t(std::min<uint64_t>(uint64_t(bytes) * 2, kLocalBytes)) & ~3u;
  if (ask == 0) return 0;
  const int rc = readPrimary(board, local.data(), ask, &got);
  if (rc < 0) return failRun(board, rc);
  if (got == 0) return failRun(board, -1);
  const size_t words = size_t(got) / 4;
  const size_t half = board->tdChannel == 0 ? 0 : 2;  // little-endian: A low, B high
  auto* out = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < words; ++i) std::memcpy(out + 2 * i, local.data() + 4 * i + half, 2);
  return int(words * 2);
}

int TAVO_ADFPGA_endHMode(TAVO_ADFPGA* board) {
  const int fd = std::atomic_ref<int32_t>(board->sscFd).load();
  if (fd > 0) {
    TAVO_ADFPGA_enterPrimary();
    rt_dev_read(fd, nullptr, 0);
    TAVO_ADFPGA_leavePrimary();
    rt_dev_ioctl(fd, TAVO_ADFPGA_SSC_VALID_BYTES, &board->validSscBytes);
  }
  TAVO_ADFPGA_closeSsc(board);
  return 0;
}
