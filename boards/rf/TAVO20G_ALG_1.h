// Family 1 of the ALG board (versions 1B, 1C, 2A-2D): its state record and
// the family operations. The entries of TAVO20G_ALG reach them through the
// family table TAVO20G_ALG_1_ops only; the modules of the family (start-up
// here, frequency/paths and IF/loop/detectors beside it) add their
// operations to that table.
#pragma once

#include <cstdint>

#include "drivers/AD5293.h"
#include "drivers/AD5640.h"
#include "drivers/AD5760.h"
#include "drivers/AD7940.h"
#include "drivers/ADF4106.h"
#include "drivers/HMC624.h"
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "boards/rf/rf_recipe.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/vltypes.h"

struct TAVO20G_ALG_1 {
  uint32_t spiBase;
  vlfreq frequencyMixer;
  vlfreq frequency;
  int64_t thresholdHigh;
  int64_t thresholdLow;
  int64_t threshold4G2;
  int32_t prescaler;
  int32_t autoPrescaler;
  int32_t counter;
  int32_t ifGain;
  int32_t dutAttenuation;
  double loopSupplyVoltage;
  uint32_t loopR1;
  uint32_t loopR2;
  int32_t loopCapacitor;
  double loopCapacitorValues[4];
  double loopBandwidth;
  uint32_t threshold;
  int32_t refInternal;
  int32_t counterEnabled;
  int32_t refPath;
  int32_t refSource;
  int32_t ifPath;
  int32_t preampBypass;
  int32_t above4G2;
  int32_t dutPath;
  int32_t operationMode;
  int32_t preamplifierEnabled;
  int32_t fmDiscriminatorEnabled;
  int32_t tuneSource;
  int32_t tuneLoad;
  int32_t openMode;
  int32_t dutTuneEnabled;
  int32_t pulseMode;
  double externalTuneVoltage;
  double dutTuneVoltage;
  double calTuneVoltage;
  ShiftRegisterIn sri;
  HMC624 hmc624_dut_att;
  AD7940 ad7940_dut_pd;
  AD7940 ad7940_tune;
  ADF4106 adf4106_cnt_pll;
  AD5293 ad5293_pot1_lf;
  AD5293 ad5293_pot2_lf;
  AD5293 ad5293_pot3_aq;
  AD5293 ad5293_pot4_aq;
  AD5293 ad5293_pot5_cal;
  AD5293 ad5293_pot6_lpwr;
  HMC624 hmc624_ref_att;
  AD5640 ad5640_if_offset;
  AD5640 ad5640_dut_vtune_pulse_th;
  AD5760 ad5760_dut_vtune;
  uint32_t version;
};

struct TAVO20G_ALG;
struct AlgFamilyOps;
struct AlgVersionInfo;

extern const AlgFamilyOps TAVO20G_ALG_1_ops;

// Start-up: the board on its base (176 when boardB is non-zero, else 160),
// defaults, register preset, chips, internal reference. Result of the
// reference selection (0).
int TAVO20G_ALG_1_init(TAVO20G_ALG* b, int boardB, uint32_t version);
// The defaults of the start-up, spiBase excepted.
void TAVO20G_ALG_1_setDefaults(TAVO20G_ALG_1* s);

// ---- helpers of the family modules -----------------------------------------
// The descriptor of the board's version (never null once initialised).
const AlgVersionInfo* alg1Info(const TAVO20G_ALG* b);
// Register bit of a bit-position entry; ALG_NO_BIT where the version has none.
uint32_t alg1Bit(const TAVO20G_ALG* b, AlgBit entry);

// The family's bit recipes (boards/rf/rf_recipe.h): every bit step changes
// the cached register image and writes the whole register once; a step on
// ALG_NO_BIT (an entry the version lacks) still writes. Recipes are constant
// arrays, one per version variant, run by alg1Run in their order.
using AlgStep = rf::Step;
namespace rf {
constexpr Step S(AlgBit entry) { return {Step::SET_ENTRY, static_cast<uint32_t>(entry)}; }
constexpr Step C(AlgBit entry) { return {Step::CLEAR_ENTRY, static_cast<uint32_t>(entry)}; }
}  // namespace rf
void alg1Run(TAVO20G_ALG* b, const AlgStep* steps, unsigned count);
template <unsigned N>
void alg1Run(TAVO20G_ALG* b, const AlgStep (&steps)[N]) {
  alg1Run(b, steps, N);
}

// ---- frequency, DUT path, counter, reference (TAVO20G_ALG_1_frequency.cpp) --
// Called with the ALG lock held (the entries, the family's own operations).
// Results 0, 1 for a frequency below 1 MHz (nothing changed), -224 for a
// path, ratio or multiplexer value the board does not know, -113 for the
// 1B/1C-only counter settings on other versions.
int TAVO20G_ALG_1_setFrequency(TAVO20G_ALG* b, vlfreq f);
int TAVO20G_ALG_1_setDUTPath(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setDUT_RFinDiv(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setDUT_RFinAmp(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setDUT_RFinDirect(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setDUT_DivRatio20G(TAVO20G_ALG* b, int ratio);
int TAVO20G_ALG_1_setCounter(TAVO20G_ALG* b, uint32_t ratio);
int TAVO20G_ALG_1_setCounterHF(TAVO20G_ALG* b, uint32_t ratio);
int TAVO20G_ALG_1_setCounterUHF(TAVO20G_ALG* b, uint32_t ratio);
int TAVO_20G_ALG_1_setCNTFreqRangeHF(TAVO20G_ALG* b);
int TAVO_20G_ALG_1_setCNTFreqRangeUHF(TAVO20G_ALG* b);
int TAVO20G_ALG_1_enableFrequencyCounter(TAVO20G_ALG* b, double hz);
int TAVO20G_ALG_1_disableFrequencyCounter(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setReferencePathandSource(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFPath(TAVO20G_ALG* b);

// ---- IF, gain, loop, tune routing, detectors (TAVO20G_ALG_1_signal.cpp) -----
// Called with the ALG lock held. Results 0; -224 for a value out of range,
// -241 for a feature the version lacks, -113 for the attenuation and
// detector-select operations on versions without them.
int TAVO20G_ALG_1_setIFMuxDC(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFMuxBP5M(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFMuxBPxM(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFMuxBP50M(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFMuxBBIn(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setIFMuxPath(TAVO20G_ALG* b, int selector);
int TAVO20G_ALG_1_setVGA_Gain_State(TAVO20G_ALG* b, int state);
int TAVO20G_ALG_1_setIFGain(TAVO20G_ALG* b, uint32_t db);
int TAVO20G_ALG_1_getIFGainList(TAVO20G_ALG* b, char* text);
int TAVO20G_ALG_1_enableFMDiscriminator(TAVO20G_ALG* b);
int TAVO20G_ALG_1_disableFMDiscriminator(TAVO20G_ALG* b);
int TAVO20G_ALG_1_enablePULSE(TAVO20G_ALG* b, int on);
int TAVO20G_ALG_1_setDUTAttenuation(TAVO20G_ALG* b, uint32_t steps);
int TAVO20G_ALG_1_enablePreamplifier(TAVO20G_ALG* b);
int TAVO20G_ALG_1_disablePreamplifier(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setLoopFilterR1(TAVO20G_ALG* b, uint32_t ohms);
int TAVO20G_ALG_1_setLoopFilterR2(TAVO20G_ALG* b, uint32_t ohms);
int TAVO20G_ALG_1_setLoopFilterR3(TAVO20G_ALG* b, uint32_t ohms);
int TAVO20G_ALG_1_setLoopFilterCapArray(TAVO20G_ALG* b, uint32_t number);
int TAVO20G_ALG_1_getLoopCListStr(TAVO20G_ALG* b, char* text, size_t size);
int TAVO20G_ALG_1_setAcquisitionShutdownMode(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setAcquisitionNormalMode(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setAcquisitionDriverVout(TAVO20G_ALG* b, double volts);
int TAVO20G_ALG_1_setCalibrationDriverVout(TAVO20G_ALG* b, double volts);
int TAVO20G_ALG_1_setLoopSupplyVoltage(TAVO20G_ALG* b, double volts);
int TAVO20G_ALG_1_setRefTuneSourceCalibration(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneSourceLoop(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneSourceNone(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneLoadInt(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneLoadExt(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneLoadIntExt(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setRefTuneLoadNone(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setExternalTuneVoltage(TAVO20G_ALG* b, double volts);
int TAVO20G_ALG_1_setCalTuneVoltage(TAVO20G_ALG* b, double volts);
// Tune routing from the reference, tune source and open-loop mode (2A-2D:
// switches that end open first, then the calibration driver, then those that
// end closed; 1B/1C: calibration source, both loads).
int refreshTuneMuxConfiguration(TAVO20G_ALG* b);
// The calibration driver to the tune voltage the routing calls for.
int refreshTuneVoltage(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setPD_REF(TAVO20G_ALG* b);
int TAVO20G_ALG_1_setPD_DUT(TAVO20G_ALG* b);
double TAVO_20G_ALG_1_getVPowerDet(TAVO20G_ALG* b);
int TAVO20G_ALG_1_getDutPowerAdcValue(TAVO20G_ALG* b, uint16_t* value);
int TAVO20G_ALG_1_getRefPowerAdcValue(TAVO20G_ALG* b, int16_t* value);
int TAVO20G_ALG_1_getTuneAdcValue(TAVO20G_ALG* b, uint16_t* value);
int TAVO20G_ALG_1_getOffsetAdcValue(TAVO20G_ALG* b, uint16_t* value);
