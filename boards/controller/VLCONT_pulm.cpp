/*
 * Runs the controller board's pulse modulator from the record that board->pulm points at, either
 * the board's embedded record or one chosen through VLCONT_setPulmChannel. Each setter first
 * changes that record and then pushes it out. With the FS option it goes to the FS FPGA interface
 * as times, a divider and a pulse RAM image. Without it, requests go to the timer-pulse device and
 * carry word structs that point into the record. Internal timing is rounded to whole counts of a
 * divider and written back, so the getters and jump values show what actually plays. Getters that
 * return pointers share globalVlTime and globalVlFreq, so each call overwrites the previous
 * result.
 */
#include "boards/controller/VLCONT_pulm.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/multi_pulse.h"
#include "boards/controller/vltpt.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/device_config.h"
#include "foundation/device_global.h"
#include "foundation/printd.h"

namespace {
// Clock rate in Hz with the FS option; kClock is used without it, as VLCONT_getPulmFreqbase shows.
constexpr double kFsClock = 200000000.0;
constexpr double kClock = 66048000.0;
constexpr uint64_t kMostSteps = 0x1FFFC00;  // ones + zeroes the generator counts
// Ones count above which a width step at full width (no zeroes) uses stepsToEven instead of a
// single step.
constexpr uint32_t kWideOnes = 0x1FFFBFF;
// Largest divider and largest prescaler; the internal generator's divider doubles from 2 and stops
// here.
constexpr uint32_t kMaxDivider = 4095;
// The pattern record has 512 bytes, which is kPatternBits bits; the 512 hex digits that
// kMostDigits allows fill only the first 256 of those bytes.
constexpr size_t kPatternBytes = 512;
constexpr size_t kMostDigits = 512;
constexpr uint32_t kPatternBits = 4096;

// Re-read from the device configuration on every call, so each setter picks its path at the time
// it runs.
bool fs() { return device_config_snHas(device_config_getSN(), DeviceConfigPredicate::usesOptionFs) != 0; }

void request(int req, uintptr_t argument = 0) { Vltpt_request(req, argument); }

// Keeps internalFrequency consistent with period; a zero period gives an infinite frequency.
void setFrequencyFromPeriod(VLCONT_PULM* p) {
  const double f = 1.0 / p->period;
  double2vlfreq(&f, &p->internalFrequency);
}

// Applying the state: the FS pulse RAM, else the modulator anew.
int apply(VLCONT* board) {
  // With FS, the pulse RAM image is resent whatever the source is. Without FS, VLCONT_setPulmState
  // is re-entered with the current enabled flag, which stops the timer-pulse device and starts it
  // again with the new settings.
  return fs() ? VLCONT_sendFsBitstream(board) : VLCONT_setPulmState(board, int(board->pulm->enabled));
}

// Returns -1 for any other character, which lets VLCONT_setPulmBitstream check the whole text
// before it writes anything.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80; the LSB-first image uses this.
uint8_t reversedBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | ((b >> i) & 1));
  return r;
}

// The step count beyond ones (or ones + zeroes) at the widest setting, where
// the next divider takes over: the next even count.
uint64_t stepsToEven(uint64_t n) { return ((n + 2) & ~uint64_t(1)) - n; }

// The returned pointer stays valid only until the next time() call, because every caller shares
// globalVlTime.
double* time(double v) {
  globalVlTime = v;
  return &globalVlTime;
}
vlfreq* freq(double v) {
  double2vlfreq(&v, &globalVlFreq);
  return &globalVlFreq;
}
}  // namespace

double VLCONT_getPulmFreqbase(VLCONT*) { return fs() ? kFsClock : kClock; }
double VLCONT_getPulmTimebase(VLCONT* board) { return 1.0 / VLCONT_getPulmFreqbase(board); }

int VLCONT_setPulmChannel(VLCONT* board, VLCONT_PULM* state) {
  // A null state selects the embedded record, so board->pulm is never left null here.
  board->pulm = state ? state : &board->pulmEmbedded;
  return 0;
}

// ---- Queries -------------------------------------------------------------------

int VLCONT_isPulmEnabled(VLCONT* board) { return board->pulm->enabled != 0; }
int VLCONT_isPulmPolarityInverted(VLCONT* board) { return board->pulm->polarity != 0; }
// Source codes are 0 for internal, 1 for external and 2 for bitstream; direction 1 means MSB first
// and 0 means LSB first.
int VLCONT_isPulmSourceInternal(VLCONT* board) { return board->pulm->source == 0; }
int VLCONT_isPulmSourceExternal(VLCONT* board) { return board->pulm->source == 1; }
int VLCONT_isPulmSourceBitstream(VLCONT* board) { return board->pulm->source == 2; }
vlfreq* VLCONT_getPulmInternalFrequency(VLCONT* board) { return &board->pulm->internalFrequency; }
double* VLCONT_getPulmInternalPeriod(VLCONT* board) { return &board->pulm->period; }
double* VLCONT_getPulmInternalPulseWidth(VLCONT* board) { return &board->pulm->width; }
uint32_t VLCONT_getPulmBitstreamBits(VLCONT* board) { return board->pulm->bitCount; }
uint32_t VLCONT_getPulmBitstreamStartbit(VLCONT* board) { return board->pulm->startBit; }
int VLCONT_isPulmBitstreamDirectionMsbfirst(VLCONT* board) { return board->pulm->direction == 1; }
int VLCONT_isPulmBitstreamDirectionLsbfirst(VLCONT* board) { return board->pulm->direction == 0; }
uint32_t VLCONT_getPulmVideoOutputSource(VLCONT* board) { return board->pulm->videoOutputSource; }
int VLCONT_isOutputProtectionEnabled(VLCONT* board) { return board->pulm->outputProtection != 0; }
// Only the record changes; no hardware call is made in either protection setter.
int VLCONT_enableOutputProtection(VLCONT* board) {
  board->pulm->outputProtection = 1;
  return 0;
}
int VLCONT_disableOutputProtection(VLCONT* board) {
  board->pulm->outputProtection = 0;
  return 0;
}

// ---- Bitstream -------------------------------------------------------------------

int VLCONT_getPulmBitstream(VLCONT* board, char* text, int size) {
  const VLCONT_PULM* p = board->pulm;
  // Every pattern is built from whole hex digits, so patternLength is a multiple of 4 and each
  // digit covers 4 bits.
  const int digits = int(p->patternLength / 4);
  // With no room at all, text is not touched.
  if (size <= 0) return 0;
  // The text needs digits + 1 characters including the terminator; a buffer that is too small gets
  // an empty string and the result 0.
  if (digits > size - 1) {
    text[0] = '\0';
    return 0;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < digits; ++i) {
    const uint8_t b = p->pattern[i / 2];
    // Even positions take the high nibble and odd positions the low nibble, so a byte 0xA5 reads
    // as "A5".
    text[i] = kHex[i % 2 ? b & 0xF : b >> 4];
  }
  text[digits] = '\0';
  return digits;
}

int VLCONT_setPulmBitstream(VLCONT* board, const char* text) {
  // Scanning stops at 513 characters, so the text must be NUL-terminated or have at least 513
  // readable bytes.
  const size_t n = strnlen(text, kMostDigits + 1);
  if (n > kMostDigits) return kScpiTooMuchData;
  // A pattern with a character that is no digit is refused whole: the
  // digits before it would pass for the client's pattern.
  for (size_t i = 0; i < n; ++i)
    if (hexDigit(text[i]) < 0) return kScpiIllegalParameterValue;
  VLCONT_PULM* p = board->pulm;
  // The whole pattern is cleared, and start bit and bit count are reset. An empty text therefore
  // leaves a zero-length pattern before apply runs.
  memset(p->pattern, 0, sizeof p->pattern);
  p->patternLength = p->bitCount = p->startBit = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = hexDigit(text[i]);
    // Digit i goes to byte i / 2, high nibble first. For example "3C" gives byte 0x3C with a
    // length of 8 bits. An odd digit count leaves the last low nibble zero, and that nibble is
    // outside the length.
    p->pattern[i / 2] |= uint8_t(i % 2 ? d : d << 4);
    p->patternLength += 4;
    // The bit count starts at the full pattern length.
    p->bitCount += 4;
  }
  return apply(board);
}

int VLCONT_setPulmBitstreamStartbit(VLCONT* board, uint32_t bit) {
  VLCONT_PULM* p = board->pulm;
  // The last two bits of a pattern are never a start; a shorter pattern has none.
  if (p->patternLength < 2) return kScpiDataOutOfRange;
  // For example, with a length of 8 and bit 10, the start becomes 6 and the count is cut to at
  // most 2.
  p->startBit = std::min(bit, p->patternLength - 2);
  p->bitCount = std::min(p->bitCount, p->patternLength - p->startBit);
  return apply(board);
}

int VLCONT_setPulmBitstreamBits(VLCONT* board, uint32_t count) {
  VLCONT_PULM* p = board->pulm;
  // The inner min stops the unsigned difference from wrapping if startBit exceeds the length. The
  // count is then cut so that start + count stays inside the pattern.
  p->bitCount = std::min(count, p->patternLength - std::min(p->startBit, p->patternLength));
  return apply(board);
}

int VLCONT_setPulmBitstreamDirectionMsbfirst(VLCONT* board) {
  board->pulm->direction = 1;
  return apply(board);
}
int VLCONT_setPulmBitstreamDirectionLsbfirst(VLCONT* board) {
  board->pulm->direction = 0;
  return apply(board);
}

int VLCONT_setPulmBitstreamDivider(VLCONT* board, double divider) {
  VLCONT_PULM* p = board->pulm;
  // A bit lasts at least one clock period (and a NaN asks for nothing).
  if (!(divider >= 1.0)) divider = 1.0;
  if (fs()) {
    p->bitstreamPrescaler = 1;
    // With FS the prescaler is fixed at 1. The divider is rounded to the nearest integer and
    // capped at the uint32 maximum, and the FPGA result is returned without apply.
    p->bitstreamDivider = uint32_t(std::min(std::floor(divider + 0.5), 4294967295.0));
    return FS_FPGA_IF_pulm_setBitstreamDivider(p->bitstreamDivider);
  }
  // The prescaler is the smallest count that keeps divider / prescaler within 4095. For example,
  // 10000 gives a prescaler of 3 and a divider of 3333, so a bit lasts 9999 clocks.
  const double prescaler = std::ceil(divider / kMaxDivider);
  // A request beyond 4095 × 4095 clocks, infinity included, saturates both values at 4095.
  if (prescaler > kMaxDivider) {
    p->bitstreamDivider = p->bitstreamPrescaler = kMaxDivider;
  } else {
    p->bitstreamDivider = uint32_t(std::floor(divider / prescaler + 0.5));
    p->bitstreamPrescaler = uint32_t(std::floor(prescaler + 0.5));
  }
  return apply(board);
}

int VLCONT_setPulmBitstreamTime(VLCONT* board, double seconds) {
  // For example, 0.05 s at kClock is 3302400 clocks, which gives a prescaler of 807 and a divider
  // of 4092.
  return VLCONT_setPulmBitstreamDivider(board, VLCONT_getPulmFreqbase(board) * seconds);
}

int VLCONT_setPulmBitstreamRate(VLCONT* board, const vlfreq* frequency) {
  double f = 0;
  vlfreq2double(frequency, &f);
  // A zero frequency gives an infinite divider, which saturates as described in
  // VLCONT_setPulmBitstreamDivider.
  return VLCONT_setPulmBitstreamDivider(board, VLCONT_getPulmFreqbase(board) / f);
}

double* VLCONT_getPulmBitstreamTime(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  // Reports the rounded divider × prescaler product, not the value that was asked for.
  return time(double(p->bitstreamDivider) * p->bitstreamPrescaler / VLCONT_getPulmFreqbase(board));
}

vlfreq* VLCONT_getPulmBitstreamRate(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  return freq(VLCONT_getPulmFreqbase(board) / (double(p->bitstreamDivider) * p->bitstreamPrescaler));
}

// ---- Internal generator timing ---------------------------------------------------

int VLCONT_setPulmInternalPeriod(VLCONT* board, double seconds) {
  VLCONT_PULM* p = board->pulm;
  p->period = seconds;
  setFrequencyFromPeriod(p);
  // A period shorter than the width is raised to the width: the width setter calls back here with
  // period = width, and then this test is false, so the recursion ends.
  if (p->width > p->period) return VLCONT_setPulmInternalPulseWidth(board, p->width);
  return VLCONT_computeApplyConfiguration_pulm(board);
}

int VLCONT_setPulmInternalPulseWidth(VLCONT* board, double seconds) {
  VLCONT_PULM* p = board->pulm;
  p->width = seconds;
  // A width beyond the period raises the period to that width, through the period setter.
  if (p->width > p->period) return VLCONT_setPulmInternalPeriod(board, p->width);
  return VLCONT_computeApplyConfiguration_pulm(board);
}

int VLCONT_setPulmInternalFrequency(VLCONT* board, const vlfreq* frequency) {
  VLCONT_PULM* p = board->pulm;
  // The frequency is stored exactly as given. Rounding in VLCONT_computeApplyConfiguration_pulm
  // then recomputes it from the achievable period.
  p->internalFrequency = *frequency;
  double f = 0;
  vlfreq2double(frequency, &f);
  p->period = 1.0 / f;
  if (p->width > p->period) return VLCONT_setPulmInternalPulseWidth(board, p->width);
  return VLCONT_computeApplyConfiguration_pulm(board);
}

int VLCONT_setPulmPulseWidthCorrection(VLCONT* board, double seconds) {
  // Only the FS branch of VLCONT_computeApplyConfiguration_pulm reads the correction.
  board->pulm->widthCorrection = seconds;
  return VLCONT_computeApplyConfiguration_pulm(board);
}

// ---- Source, polarity, state -------------------------------------------------------

namespace {
int setSource(VLCONT* board, uint32_t source, int (*fsSetter)(void)) {
  board->pulm->source = source;
  // With FS only the FPGA source setter runs and the pattern is not resent; without FS, apply
  // restarts the modulator with the new source.
  return fs() ? fsSetter() : apply(board);
}
}  // namespace

int VLCONT_setPulmSourceInternal(VLCONT* board) { return setSource(board, 0, FS_FPGA_IF_pulm_setSourceInternal); }
int VLCONT_setPulmSourceExternal(VLCONT* board) { return setSource(board, 1, FS_FPGA_IF_pulm_setSourceExternal); }
int VLCONT_setPulmSourceBitstream(VLCONT* board) { return setSource(board, 2, FS_FPGA_IF_pulm_setSourceBitstream); }

int VLCONT_setPulmPolarity(VLCONT* board, int inverted) {
  VLCONT_PULM* p = board->pulm;
  p->polarity = inverted ? 1 : 0;
  if (fs()) return p->polarity ? FS_FPGA_IF_pulm_setPolarityInverted() : FS_FPGA_IF_pulm_setPolarityNormal();
  // Without FS, the pulse-output shift-register bit is set only while the modulator is enabled and
  // not inverted, and cleared in every other case.
  if (p->enabled && !p->polarity) SRI_setBit(board->sri, VLCONT_BIT_PULSE_OUTPUT);
  else SRI_clearBit(board->sri, VLCONT_BIT_PULSE_OUTPUT);
  return 0;
}

int VLCONT_setPulmState(VLCONT* board, int on) {
  VLCONT_PULM* p = board->pulm;
  // Multi-pulse mode with the internal source bypasses both the FS and the timer-pulse paths, and
  // it skips the polarity update at the end.
  if (multi_pulse_isMultiPulse(board) && p->source == 0) {
    p->enabled = on ? 1 : 0;
    return on ? multi_pulse_start(board) : multi_pulse_stop(board);
  }
  if (fs()) {
    p->enabled = on ? 1 : 0;
    return on ? FS_FPGA_IF_pulm_enable() : FS_FPGA_IF_pulm_disable();
  }
  // The timer-pulse device is stopped before every change, turning on included.
  request(VLTPT_STOP);
  if (on) {
    p->enabled = 1;
    if (p->source == 1) {
      VLCONT_setPulmIntline(board, 1);
      SRI_setBit(board->sri, VLCONT_BIT_PULM_INTERNAL);
    } else if (p->source == 2) {
      // The bitstream source is configured and started without touching the PULM_INTERNAL bit.
      VLCONT_computeApplyConfiguration_bitstream(board);
      request(VLTPT_START);
    } else {
      VLCONT_computeApplyConfiguration_pulm(board);
      request(VLTPT_START);
      VLCONT_setPulmIntline(board, 1);
      SRI_clearBit(board->sri, VLCONT_BIT_PULM_INTERNAL);
    }
  } else {
    VLCONT_setPulmIntline(board, 1);
    SRI_clearBit(board->sri, VLCONT_BIT_PULM_INTERNAL);
    p->enabled = 0;
  }
  // Polarity is applied again so that the pulse-output bit follows the new enabled state.
  VLCONT_setPulmPolarity(board, int(p->polarity));
  return 0;
}

int VLCONT_pausePulm(VLCONT* board) {
  VLCONT_PULM* p = board->pulm;
  // The post-increment reads the old count; only a count of -1 going to 0 skips the pause. Once
  // the first pause disables the modulator, later pauses change only the count. For example,
  // pause, pause, resume, resume moves the count 0→1→2→1→0: the modulator goes off at the first
  // call and back on at the last.
  const int32_t was = p->pauseCount++;
  if (was != -1 && p->enabled) {
    p->paused = 1;
    VLCONT_setPulmState(board, 0);
  }
  return 0;
}

int VLCONT_resumePulm(VLCONT* board) {
  VLCONT_PULM* p = board->pulm;
  // The modulator restarts only when the count goes from 1 back to 0 and a pause had actually
  // turned it off.
  const int32_t was = p->pauseCount--;
  if (was == 1 && p->paused) {
    p->paused = 0;
    VLCONT_setPulmState(board, 1);
  }
  return 0;
}

int VLCONT_setPulmVideoOutputSource(VLCONT* board, uint32_t source) {
  if (!fs()) {
    // Without FS, any requested source is stored as 1 and no hardware call is made.
    board->pulm->videoOutputSource = 1;
    return 0;
  }
  board->pulm->videoOutputSource = source;
  return FS_FPGA_IF_pulm_setVideoOutputSource(source);
}

int VLCONT_setPulmIntline(VLCONT*, int line) {
  printd("VLCONT_setPulmIntline(): %d\n", line);
  request(line == 0 ? VLTPT_INTLINE_0 : VLTPT_INTLINE_1);
  return 0;
}

int VLCONT_setSweepRfState(VLCONT*, uint32_t state) {
  request(VLTPT_SWEEP_RF_STATE, state);
  return 0;
}

// ---- Applying the configuration ------------------------------------------------------

int VLCONT_computeApplyConfiguration_bitstream(VLCONT* board) {
  VLCONT_PULM* p = board->pulm;
  // Acts only while the bitstream source is enabled; in every other state the record is kept but
  // nothing is sent.
  if (p->source != 2 || !p->enabled) return 0;
  // words lives in this stack frame, so the request can use it only during the call; the pattern
  // address points into the record.
  VltptBitstream words{p->startBit, p->bitCount, p->bitstreamDivider, p->bitstreamPrescaler, p->direction,
                       reinterpret_cast<uintptr_t>(p->pattern)};
  request(VLTPT_SET_BITSTREAM, reinterpret_cast<uintptr_t>(&words));
  return 0;
}

int VLCONT_computeApplyConfiguration_pulm(VLCONT* board) {
  VLCONT_PULM* p = board->pulm;
  // The timing goes to the multi-pulse engine without rounding. Any running multi-pulse is
  // stopped, otherwise the FPGA pulse block is disabled, and then multi-pulse starts again.
  if (multi_pulse_isMultiPulse(board) && p->source == 0 && p->enabled) {
    if (multi_pulse_isMultiPulseActive(board)) multi_pulse_stop(board);
    else FS_FPGA_IF_pulm_disable();
    return multi_pulse_start(board);
  }
  // Leaving multi-pulse mode stops it and gives the pulse block back to the FPGA.
  if (multi_pulse_isMultiPulseActive(board)) {
    multi_pulse_stop(board);
    FS_FPGA_IF_pulm_enable();
  }
  if (fs()) {
    // The on time is the width plus the correction, clipped to the period, while the off time uses
    // the uncorrected width. For example, width 40 ns, correction 5 ns and period 100 ns give 45
    // ns on and 60 ns off.
    double on = p->width + p->widthCorrection;
    if (on >= p->period) on = p->period;
    return FS_FPGA_IF_pulm_setTimes(on, p->period - p->width);
  }

  const double base = kClock;
  // Two clock periods is the shortest period; the frequency then becomes half of kClock.
  if (p->period < 2.0 / base) {
    p->period = 2.0 / base;
    const double f = base / 2.0;
    double2vlfreq(&f, &p->internalFrequency);
  }
  // The divider runs 2, 4, 8, … 2048 and then 4095, and the first divider whose ones + zeroes fit
  // is kept. Adding half a divider before the integer division rounds to a nearby multiple. For
  // example, width 1 µs and period 2 µs at kClock give sD 67 and tD 133, so ones 33, zeroes 33 and
  // divider 2, which is about 0.99927 µs within 1.99855 µs.
  for (uint32_t divider = 2;; divider = std::min(divider * 2, kMaxDivider)) {
    // Counts beyond 64 bits (or a NaN) fit no divider; a negative width is none.
    const double sD = std::max(std::floor(p->width * base + divider / 2.0), 0.0);
    const double tD = std::floor(p->period * base + divider / 2.0);
    // Breaking here, like the too-long case, leaves the ones, zeroes and divider from earlier
    // calls in place.
    if (!(tD < 0x1p63) || !(sD <= tD)) break;
    const uint64_t s = uint64_t(sD), t = uint64_t(tD);
    const uint64_t ones = s / divider, zeroes = (t - s) / divider;
    if (ones + zeroes <= kMostSteps) {
      p->ones = uint32_t(ones);
      p->zeroes = uint32_t(zeroes);
      p->divider = divider;
      break;
    }
    if (divider == kMaxDivider) break;  // too long: the last setting stays
  }
  // The width and period are written back from the counts, so they become the achievable values.
  p->width = double(p->ones) * p->divider / base;
  p->period = double(uint64_t(p->ones) + p->zeroes) * p->divider / base;
  setFrequencyFromPeriod(p);

  // Timing reaches the timer-pulse device only while the internal source is enabled.
  if (p->source == 0 && p->enabled) {
    printd("VLCONT_computeApplyConfiguration_pulm(): %d zeroes, %d ones, %d divider\n", int(p->zeroes),
           int(p->ones), int(p->divider));
    VltptInternal words{p->zeroes, p->ones, p->divider};
    request(VLTPT_SET_INTERNAL, reinterpret_cast<uintptr_t>(&words));
  }
  return 0;
}

void VLCONT_buildFsBitstreamImage(VLCONT* board, uint8_t image[512]) {
  const VLCONT_PULM* p = board->pulm;
  uint8_t ordered[kPatternBytes];
  uint32_t shift;
  // MSB first uses the pattern as it is, and the shift skips the bits before the start.
  if (p->direction == 1) {
    memcpy(ordered, p->pattern, kPatternBytes);
    shift = p->startBit;
  } else {
    // Reversing both the byte order and the bits within each byte mirrors all 4096 bits, so bit k
    // becomes bit 4095 - k. The played window then begins at 4096 - (start + count). For example,
    // start 0 and count 8 give a shift of 4088, so image[0] is reversedBits(pattern[0]).
    for (size_t i = 0; i < kPatternBytes; ++i) ordered[i] = reversedBits(p->pattern[kPatternBytes - 1 - i]);
    shift = kPatternBits - std::min(p->startBit + p->bitCount, kPatternBits);
  }
  // Bits beyond the image shift in as zeroes.
  const size_t bytes = std::min<size_t>(shift / 8, kPatternBytes);
  const unsigned bits = shift % 8;
  for (size_t i = 0; i < kPatternBytes; ++i) {
    const size_t from = i + bytes;
    const unsigned hi = from < kPatternBytes ? ordered[from] : 0;
    const unsigned lo = from + 1 < kPatternBytes ? ordered[from + 1] : 0;
    // Shifting left by bits carries the top bits of the next byte in. For example, a shift of 3
    // gives ordered[0] << 3 | ordered[1] >> 5, truncated to a byte.
    image[i] = uint8_t(bits ? (hi << bits | lo >> (8 - bits)) : hi);
  }
}

int VLCONT_sendFsBitstream(VLCONT* board) {
  uint8_t image[kPatternBytes];
  VLCONT_buildFsBitstreamImage(board, image);
  // The bit count is sent first, and a failure there is returned without sending the image. The
  // image is sent as whole bytes, so 12 bits take 2 bytes.
  const uint32_t count = board->pulm->bitCount;
  if (int rc = FS_FPGA_IF_pulm_setBitstreamBits(count)) return rc;
  return FS_FPGA_IF_pulm_setBitstream(image, (count + 7) / 8);
}

// ---- Jump values -----------------------------------------------------------------------

double* VLCONT_getPulmInternalPulseWidthHigher(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  // With FS the step is one timebase, and the result is at least one timebase.
  if (fs()) return time(std::max(p->width + tb, tb));
  const double step = p->divider * tb;
  // Without FS the step is one divider step. Only at full width with more than kWideOnes ones does
  // it grow to stepsToEven(ones) steps, which is 1 for an odd count and 2 for an even one.
  if (p->zeroes > 0 || p->ones <= kWideOnes || p->width != p->period) return time(p->width + step);
  return time(p->width + double(stepsToEven(p->ones)) * step);
}

double* VLCONT_getPulmInternalPulseWidthLower(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  // FS keeps at least one timebase; the non-FS result has no floor.
  if (fs()) return time(std::max(p->width - tb, tb));
  return time(p->width - p->divider * tb);
}

double* VLCONT_getPulmInternalPeriodHigher(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  if (fs()) return time(std::max(p->period + tb, 2 * tb));
  const double step = p->divider * tb;
  const uint64_t steps = uint64_t(p->ones) + p->zeroes;
  // One divider step while the total is below kMostSteps; otherwise stepsToEven steps, for example
  // 2 steps for an even total.
  if (steps < kMostSteps) return time(p->period + step);
  return time(p->period + double(stepsToEven(steps)) * step);
}

double* VLCONT_getPulmInternalPeriodLower(VLCONT* board) {
  VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  if (fs()) return time(std::max(p->period - tb, 2 * tb));
  // This getter writes the record: a period below two timebases is raised and the frequency is
  // recomputed, matching the floor in VLCONT_computeApplyConfiguration_pulm.
  if (p->period < 2 * tb) {
    p->period = 2 * tb;
    setFrequencyFromPeriod(p);
  }
  return time(p->period - p->divider * tb);
}

vlfreq* VLCONT_getPulmInternalFrequencyHigher(VLCONT* board) {
  // The frequency steps are inverted period steps, so a higher frequency may also change the
  // record through VLCONT_getPulmInternalPeriodLower.
  return freq(1.0 / *VLCONT_getPulmInternalPeriodLower(board));
}

vlfreq* VLCONT_getPulmInternalFrequencyLower(VLCONT* board) {
  return freq(1.0 / *VLCONT_getPulmInternalPeriodHigher(board));
}

double* VLCONT_getPulmBitstreamTimeHigher(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  const double now = double(p->bitstreamDivider) * p->bitstreamPrescaler * tb;
  if (fs()) return time(std::max(now + tb, tb));
  const uint64_t d = p->bitstreamDivider, pre = p->bitstreamPrescaler;
  // q is the smallest divider whose product with pre + 1 exceeds the current product. Above 4094
  // that product is returned; otherwise the divider is raised by one at the same prescaler. For
  // example, d 3 and pre 1 give 4 clocks.
  const uint64_t q = d * pre / (pre + 1) + 1;
  const uint64_t clocks = q > 4094 ? (pre + 1) * q : pre * (d + 1);
  return time(double(clocks) * tb);
}

double* VLCONT_getPulmBitstreamTimeLower(VLCONT* board) {
  const VLCONT_PULM* p = board->pulm;
  const double tb = VLCONT_getPulmTimebase(board);
  const double now = double(p->bitstreamDivider) * p->bitstreamPrescaler * tb;
  if (fs()) return time(std::max(now - tb, tb));
  const uint64_t d = p->bitstreamDivider, pre = p->bitstreamPrescaler;
  // A divider of 1 or less has no lower value, so the current time is returned.
  if (d <= 1) return time(now);
  const uint64_t e = pre > 1 ? pre - 1 : 1;
  // r is the divider that keeps about the same product at one prescaler less. Below 4096 that pair
  // is used; otherwise the divider drops by one. For example, d 3 and pre 1 give 2 clocks.
  const uint64_t r = pre * d / e - 1;
  const uint64_t clocks = r < 4096 ? e * r : pre * (d - 1);
  return time(double(clocks) * tb);
}

// ---- Loading ---------------------------------------------------------------------------

int VLCONT_setPulmDefaults(VLCONT* board) {
  // The modulator is stopped before the defaults are written. The width is set before the period,
  // so the width setter first raises the period and then the period setter brings it to 0.1 s.
  // Only the period setter's result is returned.
  VLCONT_setPulmState(board, 0);
  VLCONT_setPulmBitstream(board, "FCB7780");
  VLCONT_setPulmBitstreamDirectionMsbfirst(board);
  VLCONT_setPulmBitstreamTime(board, 0.05);
  VLCONT_setPulmInternalPulseWidth(board, 0.05);
  const int rc = VLCONT_setPulmInternalPeriod(board, 0.1);
  VLCONT_setPulmVideoOutputSource(board, 1);
  // The correction is assigned directly, without a new configuration; the source setter that
  // follows pushes the state out.
  board->pulm->widthCorrection = 0;
  VLCONT_setPulmSourceInternal(board);
  return rc;
}

int VLCONT_loadNonsscPulseModulator(VLCONT* board) {
  // Marks the driver loaded and loads the defaults; the result is always 0.
  board->pulm->driverLoaded = 1;
  VLCONT_setPulmDefaults(board);
  return 0;
}

int VLCONT_loadSscPulseModulatorDriver(VLCONT* board) {
  if (!board->access) {
    printd("VLCONT_loadSscPulseModulator(): access to VLCONT board data denied, SSC pulse modulator is not "
           "supported\n");
    return kScpiHardwareMissing;
  }
  // A failed load still applies the defaults but leaves driverLoaded unchanged.
  if (Vltpt_request(VLTPT_LOAD_PULM, 0) != 0) {
    printd("VLCONT_loadSscPulseModulator(): Opening /dev/vlssc_pulm failed\n");
    VLCONT_setPulmDefaults(board);
    return kScpiHardwareMissing;
  }
  board->pulm->driverLoaded = 1;
  VLCONT_setPulmDefaults(board);
  return 0;
}

int VLCONT_unloadSscPulseModulatorDriver(VLCONT* board) {
  if (!board->access) {
    printd("VLCONT_unloadSscPulseModulatorDriver(): access to VLCONT board data denied, SSC pulse modulator is "
           "not supported\n");
    return kScpiHardwareMissing;
  }
  // The modulator is stopped before the unload request; driverLoaded is not cleared here.
  VLCONT_setPulmState(board, 0);
  request(VLTPT_UNLOAD_PULM);
  return 0;
}
