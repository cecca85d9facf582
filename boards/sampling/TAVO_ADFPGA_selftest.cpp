// The sampling board's services besides the captures: reference choice, both
// generations' self tests, device status, FPGA temperature and FPGA reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"

namespace {

// Microseconds the FPGA reset bit is held set, 100000 us = 0.1 s; kResetWaitUs is the optional
// wait after release, 30 s.
constexpr uint32_t kResetPulseUs = 100000;
constexpr uint32_t kResetWaitUs = 30000000;
// Timeout in microseconds handed to the listen for the temperature reply, 5 ms.
constexpr uint32_t kTemperatureTimeoutUs = 5000;
// Sample count every pattern capture must deliver exactly; the checks fail on any other count.
constexpr uint32_t kTestSamples = 1024;
// Test modes passed to the ADCs' setTestMode; after a test, kTestModeOff is written back so normal
// captures see real samples again.
constexpr int kTestModeOff = 0;
constexpr int kTestModeCheckerboard = 4;
constexpr int kTestModeZeroOne = 7;

using Activity = TAVO_ADFPGA_Activity;

// The time-domain settings a test or the reset borrows.
struct TdSettings {
  // Snapshots the three time-domain fields on construction; restore writes them back directly,
  // without the clamping the setters apply.
  explicit TdSettings(TAVO_ADFPGA* b) : channel(b->tdChannel), count(b->tdSamplesCount), divider(b->tdDivider) {}
  void restore(TAVO_ADFPGA* b) const {
    b->tdChannel = channel;
    b->tdSamplesCount = count;
    b->tdDivider = divider;
  }
  int32_t channel;
  uint32_t count;
  uint32_t divider;
};

// Goes through the setters, so the divider is clamped to at least 1 and the count to an even value
// of at least 2 (a count of 0 stays 0).
void useTd(TAVO_ADFPGA* b, uint32_t divider, uint32_t count) {
  TAVO_ADFPGA_setTdChannelBoth(b);
  TAVO_ADFPGA_setTdDivider(b, divider);
  TAVO_ADFPGA_setTdSamplesCount(b, count);
}

// Fails on any send or receive error; otherwise succeeds only if the reply starts with "*pong". At
// most 127 bytes are read into the zeroed 128-byte buffer, so strncmp always meets a terminator.
bool pingPong(TAVO_ADFPGA* b) {
  char reply[128] = {};
  if (TAVO_ADFPGA_sendFpga(b, "ping") != 0) return false;
  if (TAVO_ADFPGA_receiveFpga(b, reply, 127, 1) != 0) return false;
  return std::strncmp(reply, "*pong", 5) == 0;
}

// The flag in refExternal is what TAVO_ADFPGA_isRefExternalEnabled reports; the control bit is
// what reaches the hardware.
void setRefBit(TAVO_ADFPGA* b, int external) {
  b->refExternal = external;
  if (external)
    SRI_setBit(&b->sri, TAVO_ADFPGA_CTRL_REF_EXTERNAL);
  else
    SRI_clearBit(&b->sri, TAVO_ADFPGA_CTRL_REF_EXTERNAL);
}

uint64_t status(TAVO_ADFPGA* b) {
  SRO_getValue64_unshifted(&b->statusSro);  // the first value is stale
  return SRO_getValue64_unshifted(&b->statusSro);
}

// The buffer of a channel, and the samples that arrived; a capture that
// delivered fewer than asked fails, whatever the few samples held.
const uint16_t* channelSamples(TAVO_ADFPGA* b, int channel, uint32_t* n) {
  *n = TAVO_ADFPGA_getTdBufferSize(b, channel);
  // Channel 0 selects buffer A; any other value selects buffer B.
  return channel == 0 ? b->tdBufA : b->tdBufB;
}

// Logs the failing sample together with up to two before it; for i of 0 or 1 the window starts at
// index 0, so i=1 prints s[0] and s[1].
void printFailing(int channel, const uint16_t* s, uint32_t i) {
  std::string line = "i=" + std::to_string(i) + (channel == 0 ? ", tdBufA" : ", tdBufB") + "[i-2,..,i]=";
  char hex[16];
  for (uint32_t k = i >= 2 ? i - 2 : 0; k <= i; ++k) {
    snprintf(hex, sizeof hex, "0x%X%s", unsigned(s[k]), k < i ? ", " : "\n");
    line += hex;
  }
  printd("%s", line.c_str());
}

// Alternating between lo and hi, starting with either.
bool alternates(int channel, const uint16_t* s, uint32_t n, uint32_t want, uint16_t lo, uint16_t hi, bool print) {
  // A count other than want, or no samples at all, fails even when every sample fits. For 0x0000,
  // 0xFFFF, 0xFFFF the sample at i=2 fails because it repeats its predecessor.
  bool ok = n == want && n > 0;
  for (uint32_t i = 0; i < n; ++i) {
    const bool bad = (s[i] != lo && s[i] != hi) || (i > 0 && s[i] == s[i - 1]);
    if (!bad) continue;
    ok = false;
    if (print) printFailing(channel, s, i);
  }
  return ok;
}

// Every sample equal to the first, which is all zeros or all ones.
bool constant(int channel, const uint16_t* s, uint32_t n, uint32_t want, bool print) {
  // Mixed levels fail from the first sample that differs from s[0]. For 0, 0, 0xFFFF, i=2 fails;
  // for 0x5555 throughout, every sample fails.
  bool ok = n == want && n > 0;
  for (uint32_t i = 0; i < n; ++i) {
    const bool bad = (s[i] != 0x0000 && s[i] != 0xFFFF) || s[i] != s[0];
    if (!bad) continue;
    ok = false;
    if (print) printFailing(channel, s, i);
  }
  return ok;
}

// Each ADC is selected before its test mode is written, then both are deselected.
void setAdcTestMode2(TAVO_ADFPGA* b, int mode) {
  ADFPGA_2_select_ADC(b, 0);
  AD9467_setTestMode(&b->ad9467A, uint32_t(mode));
  ADFPGA_2_select_ADC(b, 1);
  AD9467_setTestMode(&b->ad9467B, uint32_t(mode));
  ADFPGA_2_deselect_ADCs(b);
}

// One capture checked on one channel; a failed capture fails the check.
template <class Check>
bool captureAndCheck(TAVO_ADFPGA* b, int channel, Check check) {
  if (TAVO_ADFPGA_captureTdSamples(b) != 0) return false;
  uint32_t n = 0;
  const uint16_t* s = channelSamples(b, channel, &n);
  return check(channel, s, n);
}

}  // namespace

// ---- reference

int TAVO_ADFPGA_2_setRefDivider(TAVO_ADFPGA* board, uint32_t R) {
  // RUN is cleared while the PLL's R divider changes and set again afterwards; the call always
  // returns 0.
  printd("TAVO_ADFPGA_2_setRefDivider: set R div: %d\n", int(R));
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_RUN);
  LTC6950_set_R_div(&board->referencePllClock, R);
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_RUN);
  return 0;
}

int TAVO_ADFPGA_setRefInternal10M(TAVO_ADFPGA* board) {
  // Version 0 returns 0 without touching the bit or the divider. Versions 1 and 2 only set the
  // control bit. Version 3 and above also set R to 1.
  if (board->version == 0) return 0;
  if (board->version < 3) {
    printd("TAVO_ADFPGA_1_setRefInternal10M\n");
    setRefBit(board, 0);
    return 0;
  }
  printd("TAVO_ADFPGA_2_setRefInternal10M\n");
  setRefBit(board, 0);
  return TAVO_ADFPGA_2_setRefDivider(board, 1);
}

int TAVO_ADFPGA_setRefExternal10M(TAVO_ADFPGA* board) {
  if (board->version == 0) return 0;
  if (board->version < 3) {
    printd("TAVO_ADFPGA_1_setRefExternal10M\n");
    setRefBit(board, 1);
    return 0;
  }
  printd("TAVO_ADFPGA_2_setRefExternal10M\n");
  setRefBit(board, 1);
  return TAVO_ADFPGA_2_setRefDivider(board, 1);
}

int TAVO_ADFPGA_setRefExternal100M(TAVO_ADFPGA* board) {
  // Versions below 3, version 0 included, report kScpiHardwareMissing. Otherwise the external bit
  // is set and R becomes 10, where the 10M settings use 1.
  if (board->version < 3) return kScpiHardwareMissing;
  printd("TAVO_ADFPGA_2_setRefExternal100M\n");
  setRefBit(board, 1);
  return TAVO_ADFPGA_2_setRefDivider(board, 10);
}

int TAVO_ADFPGA_isRefExternalEnabled(TAVO_ADFPGA* board) { return board->refExternal; }

// ---- self tests

int TAVO_ADFPGA_1_selftest(TAVO_ADFPGA* board) {
  // Holds the activity claim for the whole test, and the saved time-domain settings are restored
  // whatever the outcome. A failed ping returns -1; any later failure returns -2.
  Activity activity(board);
  const TdSettings saved(board);
  int code = pingPong(board) ? 0 : -1;
  if (code == 0) {
    bool ok = AD9268_setTestMode(&board->adcAD9268, kTestModeZeroOne) == 0;
    if (ok) {
      // Two-sample capture with the ADC pattern on; only its success counts, and its samples are
      // not checked.
      useTd(board, 1, 2);
      ok = TAVO_ADFPGA_captureTdSamples(board) == 0;
    }
    if (ok) {
      TAVO_ADFPGA_setTdSamplesCount(board, kTestSamples);
      ok = captureAndCheck(board, 0, [](int c, const uint16_t* s, uint32_t n) {
        return alternates(c, s, n, kTestSamples, 0x0000, 0xFFFF, false);
      });
    }
    if (ok) {
      // With divider 2 the same zero/one pattern must come out as one constant level.
      TAVO_ADFPGA_setTdDivider(board, 2);
      ok = captureAndCheck(board, 0,
                           [](int c, const uint16_t* s, uint32_t n) { return constant(c, s, n, kTestSamples, false); });
    }
    if (!ok) code = -2;
  }
  saved.restore(board);
  AD9268_setTestMode(&board->adcAD9268, kTestModeOff);
  printd("TAVO_ADFPGA_1_selftest(): %d\n", code);
  return code;
}

// Each step runs only while code is still 0, so the first failure sets the result and skips the
// rest. Lock and configuration failures give -2, softcore and ping failures -1, pattern failures
// -2.
int TAVO_ADFPGA_2_selftest(TAVO_ADFPGA* board) {
  Activity activity(board);
  const TdSettings saved(board);
  useTd(board, 1, 2);
  int code = 0;
  auto fail = [&code](int c, const char* line) {
    printd("%s", line);
    code = c;
  };
  const auto zeroOne = [](int c, const uint16_t* s, uint32_t n) {
    return alternates(c, s, n, kTestSamples, 0x0000, 0xFFFF, true);
  };
  const auto flat = [](int c, const uint16_t* s, uint32_t n) { return constant(c, s, n, kTestSamples, true); };
  const auto checker = [](int c, const uint16_t* s, uint32_t n) {
    return alternates(c, s, n, kTestSamples, 0x5555, 0xAAAA, true);
  };
  // Set once the ADC test modes are written, so the modes are switched off only if a test wrote
  // them.
  bool adcsTouched = false;

  if (!TAVO_ADFPGA_isRefLocked(board)) fail(-2, "TAVO_ADFPGA_2_selftest LTC6950 not locked\n");
  if (code == 0) {
    const uint64_t s = status(board);
    if (!(s & TAVO_ADFPGA_STAT_CONFIGURED)) {
      fail(-2, "TAVO_ADFPGA_2_selftest FPGA not configured yet\n");
    } else if (!(s & TAVO_ADFPGA_STAT_SOFTCORE) || (s & TAVO_ADFPGA_STAT_SOFTCORE_FAULT)) {
      fail(-1, "TAVO_ADFPGA_2_selftest Softcore not started up yet\n");
    }
  }
  if (code == 0 && !pingPong(board)) fail(-1, "TAVO_ADFPGA_2_selftest SPI check (ping-pong) FAILED\n");
  if (code == 0) {
    TAVO_ADFPGA_setTdSamplesCount(board, kTestSamples);
    bool ok = TAVO_ADFPGA_captureSSCTestSamples(board) == 0;
    uint32_t n = 0;
    const uint16_t* a = channelSamples(board, 0, &n);
    ok = ok && n == kTestSamples;
    for (uint32_t i = 0; i < n; ++i) {
      // Accepts 0x5555 and 0xAAAA that never repeat back to back, the same rule alternates
      // applies, but with its own log line.
      if ((a[i] == 0x5555 || a[i] == 0xAAAA) && (i == 0 || a[i] != a[i - 1])) continue;
      ok = false;
      printd("SSC test error. i=%d, tdBufA[i] = %X, tdBufA[i-1] = %X\n", int(i), unsigned(a[i]),
             unsigned(i > 0 ? a[i - 1] : 0));
    }
    if (!ok) fail(-2, "TAVO_ADFPGA_2_selftest SSC testpattern FAILED\n");
  }
  if (code == 0) {
    adcsTouched = true;
    setAdcTestMode2(board, kTestModeZeroOne);
  }
  if (code == 0) {
    // The two-sample capture is a warm-up whose samples are not checked; a failure of it is
    // reported as a channel A failure.
    TAVO_ADFPGA_setTdSamplesCount(board, 2);
    bool ok = TAVO_ADFPGA_captureTdSamples(board) == 0;
    TAVO_ADFPGA_setTdSamplesCount(board, kTestSamples);
    if (!ok || !captureAndCheck(board, 0, zeroOne))
      fail(-2, "TAVO_ADFPGA_2_selftest zero/one testpattern divider=1, cha FAILED\n");
  }
  if (code == 0 && !captureAndCheck(board, 1, zeroOne))
    fail(-2, "TAVO_ADFPGA_2_selftest zero/one testpattern divider=1, chb FAILED\n");
  if (code == 0) {
    TAVO_ADFPGA_setTdDivider(board, 2);
    if (!captureAndCheck(board, 0, flat)) fail(-2, "TAVO_ADFPGA_2_selftest zero/one testpattern divider=2, cha FAILED\n");
  }
  if (code == 0 && !captureAndCheck(board, 1, flat))
    fail(-2, "TAVO_ADFPGA_2_selftest zero/one testpattern divider=2, chb FAILED\n");
  if (code == 0) {
    // The divider goes back to 1 before the checkerboard pattern, which is checked like the
    // zero/one one but with 0x5555 and 0xAAAA.
    TAVO_ADFPGA_setTdDivider(board, 1);
    setAdcTestMode2(board, kTestModeCheckerboard);
    if (!captureAndCheck(board, 0, checker))
      fail(-2, "TAVO_ADFPGA_2_selftest checkerboard testpattern divider=1, cha FAILED\n");
  }
  if (code == 0 && !captureAndCheck(board, 1, checker))
    fail(-2, "TAVO_ADFPGA_2_selftest checkerboard testpattern divider=1, chb FAILED\n");

  saved.restore(board);
  if (adcsTouched) setAdcTestMode2(board, kTestModeOff);
  // The ADCs are deselected on every path, including early failures.
  ADFPGA_2_deselect_ADCs(board);
  return code;
}

int TAVO_ADFPGA_selftest(TAVO_ADFPGA* board) {
  // Results are narrowed to 16 bits; -1 and -2 pass unchanged. Only the second-generation result
  // is logged here, since the first logs its own.
  if (board->version < 3) return int(int16_t(TAVO_ADFPGA_1_selftest(board)));
  const int16_t code = int16_t(TAVO_ADFPGA_2_selftest(board));
  printd("TAVO_ADFPGA_2_selftest(): %d\n", int(code));
  return code;
}

// Runs the full self test; any nonzero result becomes -1.
int TAVO_ADFPGA_getDeviceStatus(TAVO_ADFPGA* board) { return TAVO_ADFPGA_selftest(board) != 0 ? -1 : 0; }

// ---- FPGA temperature

int TAVO_ADFPGA_2_getFPGATempString(TAVO_ADFPGA* board, char* text) {
  Activity activity(board);
  char buffer[64] = {};
  int32_t got = 0;
  // Listens for at most 64 bytes. Each step runs only if the one before returned 0, and the SSC is
  // closed on every path.
  int rc = TAVO_ADFPGA_listenSsc_nonrt(board, sizeof buffer, kTemperatureTimeoutUs);
  if (rc == 0) rc = TAVO_ADFPGA_sendFpga(board, "xadcp");
  if (rc == 0) {
    rc = TAVO_ADFPGA_receiveAll(board, buffer, sizeof buffer, &got, 0);
    if (rc != 0) {
      char second[96];
      snprintf(second, sizeof second, "TAVO_ADFPGA_2_getFPGATempString(): Command xadcp, tmo_us %d\n\n",
               int(kTemperatureTimeoutUs));
      TAVO_ADFPGA_logTimeout("TAVO_ADFPGA_2_getFPGATempString(): FPGA data reception timed out\n", second, 1);
    }
  }
  TAVO_ADFPGA_closeSsc(board);
  // Whatever arrived, and never past the 64 bytes.
  std::memcpy(text, buffer, sizeof buffer);
  // text must hold at least 65 bytes: the terminator goes at index 64.
  text[sizeof buffer] = 0;
  return rc;
}

float TAVO_ADFPGA_getFPGATemp(TAVO_ADFPGA* board) {
  if (board->version < 3) return 0.0f;
  char text[65] = {};
  // The return code is ignored. A failed read leaves the zeroed buffer, so text[0] is not '*' and
  // 0 is returned.
  TAVO_ADFPGA_2_getFPGATempString(board, text);
  if (text[0] != '*') return 0.0f;
  char digits[6] = {};
  // At most five characters after the '*' are parsed: a reply of "*41.25" gives 41.25.
  std::memcpy(digits, text + 1, 5);
  return float(std::strtod(digits, nullptr));
}

// ---- FPGA reset

int TAVO_ADFPGA_resetFpga(TAVO_ADFPGA* board, int wait) {
  Activity activity(board);
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  vlstuff_delay_us(kResetPulseUs);
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  if (wait) vlstuff_delay_us(kResetWaitUs);

  // A two-sample capture on both channels, whose result is ignored. Channel and divider are put
  // back right after; the count is put back only before the frequency-domain capture.
  const TdSettings td(board);
  useTd(board, 1, 2);
  TAVO_ADFPGA_captureTdSamples(board);
  board->tdChannel = td.channel;
  board->tdDivider = td.divider;

  const int32_t stages = board->fdStages;
  const uint32_t correlations = board->fdCorrelations[0];
  const int32_t channel = board->fdChannel;
  // One stage and one cross-correlation for the frequency-domain capture, with the generation's
  // own capture routine. On success its worker is joined before the saved fields return.
  board->fdStages = 1;
  board->fdCorrelations[0] = 1;
  TAVO_ADFPGA_setFdChannelCrosscorrelation(board);
  board->tdSamplesCount = td.count;
  const int rc = board->version < 3 ? TAVO_ADFPGA_1_tryCaptureFdSamples(board) : TAVO_ADFPGA_2_tryCaptureFdSamples(board);
  if (rc == 0) {
    int32_t result = 0;
    TAVO_ADFPGA_joinTransferTask(board, &result);
  }
  board->fdStages = stages;
  board->fdCorrelations[0] = correlations;
  board->fdChannel = channel;
  // Incremented on every reset, however the captures ended; the call always returns 0.
  board->resetCount++;
  return 0;
}

int32_t TAVO_ADFPGA_getResetCount(TAVO_ADFPGA* board) { return board->resetCount; }
