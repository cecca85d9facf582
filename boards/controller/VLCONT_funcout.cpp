/*
 * Routes the controller's function output and runs its LF generator, a DDS with an amplitude DAC.
 * VLCONT_applyFuncoutConfiguration turns a FUNCOUT record into a Path row and sets the FS FPGA
 * multiplexer when that option is present. It then writes image bits 15, 1 and 0 and enables or
 * disables the LF generator. The LF setters always store their value in the board record but touch
 * the DDS or DAC only while lfgEnabled is set, so VLCONT_LFG_enable replays the stored shape,
 * frequency and amplitude after power-up.
 */
#include "boards/controller/VLCONT_funcout.h"
#include "foundation/scpi_errors.h"

#include "boards/controller/FS_FPGA.h"
#include "foundation/device_config.h"
#include "foundation/vlstuff.h"

namespace {
enum : uint32_t { kSine = 0, kTriangle = 1, kSquare = 2 };
enum : uint32_t { kPulm = 0, kLfg = 1, kTrigger = 2, kLow = 3, kHigh = 4, kDac = 5 };

void setBit(VLCONT* b, uint32_t bit, bool on) { on ? SRI_setBit(b->sri, bit) : SRI_clearBit(b->sri, bit); }

// Image bits 15, 1, 0 and the LF generator per function-output state.
struct Path {
  bool dac, path, square, lfg;
};
constexpr Path kOff{false, false, false, false};
// Indexed by source 0..5, so the row order must match the source enum; trigger, low and high leave
// every board path off.
constexpr Path kBySource[] = {
    {false, false, true, false},  // pulse modulator
    {false, true, true, true},    // LF generator; the shape then sets bit 0
    kOff,                         // trigger
    kOff,                         // low
    kOff,                         // high
    {true, true, false, false},   // DAC
};

int setSource(VLCONT* board, FUNCOUT* funcout, uint32_t source) {
  funcout->source = source;
  return VLCONT_applyFuncoutConfiguration(board, funcout);
}

// Skips the reapply when the source is unchanged; only the low and high setters use this, and the
// other setters always reapply.
int setOnce(VLCONT* board, FUNCOUT* funcout, uint32_t source) {
  if (funcout->source == source) return 0;
  return setSource(board, funcout, source);
}
}  // namespace

// ---- LF generator -----------------------------------------------------------

int VLCONT_LFG_enable(VLCONT* board) {
  // lfgEnabled is set first because the shape, frequency and voltage setters below write hardware
  // only while it is set; the 10 ms wait sits between clearing the off bit and powering up the
  // DDS.
  board->lfgEnabled = 1;
  setBit(board, VLCONT_BIT_LFG_OFF, false);
  vlstuff_delay_us(10000);
  AD5932_powerUp(&board->ad5932);
  VLCONT_LFG_setShape(board, board->lfgShape);
  // A copy is passed because VLCONT_LFG_setFrequency writes into the same field it would otherwise
  // read through the pointer.
  const vlfreq frequency = board->funcout.lfgFrequency;
  VLCONT_LFG_setFrequency(board, &frequency);
  VLCONT_LFG_setVoltage(board, board->lfgAmplitude);
  return 0;
}

int VLCONT_LFG_disable(VLCONT* board) {
  board->lfgEnabled = 0;
  setBit(board, VLCONT_BIT_LFG_OFF, true);
  AD5932_powerDown(&board->ad5932);
  return 0;
}

// Raises image bit 6 for 1 ms and then lowers it; it runs after each DDS change made while the
// generator is enabled.
void VLCONT_LFG_pulseCtrl(VLCONT* board) {
  setBit(board, VLCONT_BIT_LFG_STROBE, true);
  vlstuff_delay_us(1000);
  setBit(board, VLCONT_BIT_LFG_STROBE, false);
}

int VLCONT_LFG_setShapeSine(VLCONT* board) {
  board->lfgShape = kSine;
  if (board->lfgEnabled) {
    setBit(board, VLCONT_BIT_LFG_SQUARE, false);
    AD5932_setSineOut(&board->ad5932);
    AD5932_disableMsbout(&board->ad5932);
    VLCONT_LFG_pulseCtrl(board);
  }
  return 0;
}

int VLCONT_LFG_setShapeTriangle(VLCONT* board) {
  board->lfgShape = kTriangle;
  if (board->lfgEnabled) {
    setBit(board, VLCONT_BIT_LFG_SQUARE, false);
    AD5932_setTriangleOut(&board->ad5932);
    AD5932_disableMsbout(&board->ad5932);
    VLCONT_LFG_pulseCtrl(board);
  }
  return 0;
}

int VLCONT_LFG_setShapeSquare(VLCONT* board) {
  board->lfgShape = kSquare;
  if (board->lfgEnabled) {
    // Square output sets image bit 0 and turns on the MSB output; the stored sine or triangle
    // waveform setting in the DDS is not changed.
    setBit(board, VLCONT_BIT_LFG_SQUARE, true);
    AD5932_enableMsbout(&board->ad5932);
    VLCONT_LFG_pulseCtrl(board);
  }
  return 0;
}

int VLCONT_LFG_setShape(VLCONT* board, uint32_t shape) {
  switch (shape) {
    case kSine: return VLCONT_LFG_setShapeSine(board);
    case kTriangle: return VLCONT_LFG_setShapeTriangle(board);
    case kSquare: return VLCONT_LFG_setShapeSquare(board);
    // Any other shape is rejected without changing lfgShape.
    default: return kScpiIllegalParameterValue;
  }
}

int VLCONT_LFG_setFrequency(VLCONT* board, const vlfreq* frequency) {
  board->funcout.lfgFrequency = *frequency;
  if (board->lfgEnabled) {
    AD5932_setStartFreq(&board->ad5932, *frequency);
    VLCONT_LFG_pulseCtrl(board);
  }
  return 0;
}

int VLCONT_LFG_setVoltage(VLCONT* board, float volts) {
  // A negative (or NaN) level would become a negative DAC code.
  if (!(volts >= 0.0f)) volts = 0.0f;
  if (volts > VLCONT_LFG_MAX_VOLTS) volts = VLCONT_LFG_MAX_VOLTS;
  board->lfgAmplitude = volts;
  // The clamped level is scaled by 1023 / 2.25 and truncated, so 1.125 V gives 511.5 and code 511.
  // The level is stored even while disabled, for VLCONT_LFG_enable to apply.
  if (board->lfgEnabled) AD5432_setValue(&board->ad5432, uint32_t(double(volts) * 1023.0 / 2.25));
  return 0;
}

float VLCONT_LFG_getVoltage(VLCONT* board) {
  // In square mode the reported level is the fixed constant, not the stored amplitude.
  return board->lfgShape == kSquare ? VLCONT_LFG_SQUARE_VOLTS : board->lfgAmplitude;
}

vlfreq* VLCONT_LFG_getFrequency(VLCONT* board) { return &board->funcout.lfgFrequency; }
int VLCONT_LFG_isEnabled(VLCONT* board) { return int(board->lfgEnabled); }
int VLCONT_LFG_isShapeSine(VLCONT* board) { return board->lfgShape == kSine; }
int VLCONT_LFG_isShapeTriangle(VLCONT* board) { return board->lfgShape == kTriangle; }
int VLCONT_LFG_isShapeSquare(VLCONT* board) { return board->lfgShape == kSquare; }

// ---- Function output --------------------------------------------------------

int VLCONT_applyFuncoutConfiguration(VLCONT* board, FUNCOUT* funcout) {
  Path p = kOff;
  if (funcout->enabled) {
    // An enabled record with an unknown source returns 0 without touching the multiplexer, the
    // bits or the generator.
    if (funcout->source > kDac) return 0;
    p = kBySource[funcout->source];
  }
  if (device_config_usesOptionFs()) {
    // The FPGA's output multiplexer comes first, board or not; the pulse
    // modulator then reaches the output through it, not through bit 0.
    const uint32_t source = funcout->enabled ? funcout->source : kLow;
    if (source == kPulm)
      FS_FPGA_IF_funcout_setSourcePulm();
    else if (source == kTrigger)
      FS_FPGA_IF_funcout_setSourceTrigger();
    else if (source == kHigh)
      FS_FPGA_IF_funcout_setSourceOffHigh();
    else
      FS_FPGA_IF_funcout_setSourceOffLow();
    if (funcout->enabled && funcout->source == kPulm) p.square = false;
  }
  // With a null board only the FPGA multiplexer is set.
  if (!board) return 0;
  setBit(board, VLCONT_BIT_FUNCOUT_DAC, p.dac);
  setBit(board, VLCONT_BIT_FUNCOUT_PATH, p.path);
  setBit(board, VLCONT_BIT_LFG_SQUARE, p.square);
  // The LF generator is enabled only for an enabled LF source, and disabled in every other case,
  // including a disabled output.
  return p.lfg ? VLCONT_LFG_enable(board) : VLCONT_LFG_disable(board);
}

int VLCONT_enableFuncout(VLCONT* board, FUNCOUT* funcout) {
  funcout->enabled = 1;
  return VLCONT_applyFuncoutConfiguration(board, funcout);
}

int VLCONT_disableFuncout(VLCONT* board, FUNCOUT* funcout) {
  funcout->enabled = 0;
  return VLCONT_applyFuncoutConfiguration(board, funcout);
}

int VLCONT_setFuncoutSourcePulm(VLCONT* board, FUNCOUT* funcout) { return setSource(board, funcout, kPulm); }
int VLCONT_setFuncoutSourceTrigger(VLCONT* board, FUNCOUT* funcout) { return setSource(board, funcout, kTrigger); }
int VLCONT_setFuncoutSourceLow(VLCONT* board, FUNCOUT* funcout) { return setOnce(board, funcout, kLow); }
int VLCONT_setFuncoutSourceHigh(VLCONT* board, FUNCOUT* funcout) { return setOnce(board, funcout, kHigh); }

int VLCONT_setFuncoutSourceDac(VLCONT* board, FUNCOUT* funcout) {
  // The DAC source needs a non-null board of revision 1E or newer.
  if (!board || !device_config_snHas(device_config_getSN(), DeviceConfigPredicate::usesVlcont_1EorNewer)) return kScpiHardwareMissing;
  return setSource(board, funcout, kDac);
}

int VLCONT_setFuncoutSourceLfg(VLCONT* board) {
  if (!board) return kScpiHardwareMissing;
  // Uses the board's own funcout record, while the other source setters take a record from the
  // caller.
  return setSource(board, &board->funcout, kLfg);
}

int VLCONT_isFuncoutEnabled(VLCONT*, FUNCOUT* funcout) { return int(funcout->enabled); }
int VLCONT_isFuncoutSourcePulm(VLCONT*, FUNCOUT* funcout) { return funcout->source == kPulm; }
int VLCONT_isFuncoutSourceTrigger(VLCONT*, FUNCOUT* funcout) { return funcout->source == kTrigger; }
int VLCONT_isFuncoutSourceLow(VLCONT*, FUNCOUT* funcout) { return funcout->source == kLow; }
int VLCONT_isFuncoutSourceHigh(VLCONT*, FUNCOUT* funcout) { return funcout->source == kHigh; }
int VLCONT_isFuncoutSourceDac(VLCONT*, FUNCOUT* funcout) { return funcout->source == kDac; }
int VLCONT_isFuncoutSourceLfg(VLCONT* board) { return board ? board->funcout.source == kLfg : 0; }
