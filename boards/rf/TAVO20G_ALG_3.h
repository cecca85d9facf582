// Family 3 of the ALG board (versions 3A, 3B, 3C): its state record and the
// family operations. The entries of TAVO20G_ALG reach them through the family
// table TAVO20G_ALG_3_ops; the board test menu and the unit tests call the
// operations below directly (they then run without the ALG lock).
//
// Nothing is shared between board A and board B: every value lives in the
// record. Every bit change writes the whole 9-byte control register.
// Results: 0, or -224 for an argument out of range, -241 for a 3C-only
// operation on 3A/3B.
#pragma once

#include <cstdint>

#include "drivers/AD5293.h"
#include "drivers/AD5640.h"
#include "drivers/AD5643.h"
#include "drivers/AD5760.h"
#include "drivers/AD7940.h"
#include "drivers/DAT31.h"
#include "drivers/HMC1018.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/vltypes.h"

struct TAVO20G_ALG_3 {
  uint32_t spiBase;
  vlfreq frequencyMixer;
  vlfreq frequency;
  int64_t thresholdHigh;  // Hz
  int64_t thresholdLow;   // Hz
  int32_t dutAttenuation;      // 3C DAT31, 0.5 dB steps
  int32_t hmc1018Attenuation;  // 3C HMC1018, dB
  int32_t prescaler;
  int32_t autoPrescaler;
  int32_t counter;
  int32_t ifGain;
  double vddLimitInt;
  double vssLimitInt;
  double vddLimitExt;
  double vssLimitExt;
  int32_t refInternal;
  int32_t counterEnabled;
  int32_t refPath;
  int32_t refSource;
  int32_t ifPath;
  int32_t dutPath;
  int32_t operationMode;
  int32_t tuneSource;  // 1 calibration, 0 loop
  int32_t tuneLoad;    // 0 none, 1 internal, 2 external, 3 external high current
  int32_t previousTuneLoad;
  int32_t ifMuxPath;
  int32_t preamplifierEnabled;
  int32_t preampStage1;  // LSB1
  int32_t preampStage2;  // LSB2
  int32_t preampStage3;  // USB1
  int32_t preampStage4;  // USB2-DIV1
  int32_t dutTuneEnabled;
  int32_t pulseMode;
  int32_t lowIFMode;
  int32_t uxnDcOffsetEnabled;
  int32_t limAmpCntDcOffsetEnabled;
  int32_t limAmpCntLosDetectionEnabled;
  double externalTuneVoltage;
  double dutTuneVoltage;
  double calTuneVoltage;
  uint16_t tuneAdcReadings[8];
  ShiftRegisterIn sri;
  AD7940 ad7940_dut_pd;
  AD7940 ad7940_tune;
  AD5293 ad5293_pot1_lf;
  AD5293 ad5293_pot2_lf;
  AD5293 ad5293_pot3_aq;
  AD5293 ad5293_pot4_aq;
  AD5293 ad5293_pot5_clamp_pos;
  AD5293 ad5293_pot6_clamp_neg;
  AD5640 ad5640_dac_pulse_th;
  AD5760 ad5760_dut_vtune;
  AD5643 ad5643_pulse_th_amp_control;
  DAT31 dat31_dut_dat_lsb;
  HMC1018 hmc1018_dut_dat_usb_lm;
  uint32_t version;
};

struct TAVO20G_ALG;
struct AlgFamilyOps;

extern const AlgFamilyOps TAVO20G_ALG_3_ops;

// ---- record and start-up ---------------------------------------------------
int TAVO20G_ALG_3_init(TAVO20G_ALG* b, int boardB, uint32_t version);
void TAVO20G_ALG_3_setDefaults(TAVO20G_ALG_3* s);
// Bits 0-6 of the code into register bits 65-71, one write per bit.
void programUXN40(TAVO20G_ALG_3* s, uint32_t code);
void TAVO20G_ALG_3_printInfo(TAVO20G_ALG_3* s);

// ---- frequency, paths, prescaler and counter ---------------------------------
int TAVO20G_ALG_3_setFrequency(TAVO20G_ALG_3* s, vlfreq f);
int TAVO20G_ALG_3_setDUTPath(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_enablePreamplifier(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disablePreamplifier(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_isPreamplifierEnabled(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_enablePreamplifierIndex(TAVO20G_ALG_3* s, uint32_t index);
int TAVO20G_ALG_3_disablePreamplifierIndex(TAVO20G_ALG_3* s, uint32_t index);
int TAVO20G_ALG_3_isPreamplifierIndexEnabled(TAVO20G_ALG_3* s, uint32_t index);
int TAVO20G_ALG_3_enableLowIFMode(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disableLowIFMode(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFPath(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setReferencePathandSource(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefInternal(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefExternalDirect(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setPrescaler(TAVO20G_ALG_3* s, int ratio);
int TAVO20G_ALG_3_enableFrequencyCounter(TAVO20G_ALG_3* s, double f);
int TAVO20G_ALG_3_disableFrequencyCounter(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setCounter(TAVO20G_ALG_3* s, uint32_t ratio);

// ---- IF filters, gain and mode -------------------------------------------------
int TAVO20G_ALG_3_setIFMuxDC(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxKphiDcPath5MHz(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxBP5M(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxBP20M(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxBP50M(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxBP100M(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxBBIn(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setIFMuxPath(TAVO20G_ALG_3* s, int selector);
int TAVO20G_ALG_3_setIFGain(TAVO20G_ALG_3* s, uint32_t db);
int TAVO20G_ALG_3_getIFGainList(TAVO20G_ALG_3* s, char* text);
int TAVO20G_ALG_3_setOperationMode(TAVO20G_ALG_3* s, int mode);

// ---- 3C counter-path options, pulse mode ---------------------------------------
int TAVO20G_ALG_3_enableUxnDcOffset(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disableUxnDcOffset(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_enableLimAmpCntDcOffset(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disableLimAmpCntDcOffset(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_enableLimAmpCntLosDetection(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disableLimAmpCntLosDetection(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_isUxnDcOffsetEnabled(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_isLimAmpCntDcOffsetEnabled(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_isLimAmpCntLosDetectionEnabled(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_enablePULSE(TAVO20G_ALG_3* s, int on);
// The detector threshold from the power calibration, in pulse mode only.
void set_PULSE_DAC_threshold(TAVO20G_ALG_3* s);

// ---- 3C DUT attenuators -----------------------------------------------------------
int TAVO20G_ALG_3_setDUTAttenuation(TAVO20G_ALG_3* s, uint32_t steps);
int TAVO20G_ALG_3_setDUTAttenuationIndex(TAVO20G_ALG_3* s, uint32_t index, uint32_t steps);
int TAVO20G_ALG_3_getDUTAttenuation(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_getDUTAttenuationIndex(TAVO20G_ALG_3* s, uint32_t index);

// ---- loop filter and acquisition driver --------------------------------------------
int TAVO20G_ALG_3_setLoopFilterR1(TAVO20G_ALG_3* s, uint32_t ohms);
int TAVO20G_ALG_3_setLoopFilterR2(TAVO20G_ALG_3* s, uint32_t ohms);
int TAVO20G_ALG_3_setLoopFilterR3(TAVO20G_ALG_3* s, uint32_t ohms);
int TAVO20G_ALG_3_setLoopFilterCapArray(TAVO20G_ALG_3* s, uint32_t capacitor);
int TAVO20G_ALG_3_getLoopCListStr(TAVO20G_ALG_3* s, char* text, size_t size);
int TAVO20G_ALG_3_setAcquisitionShutdownMode(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setAcquisitionNormalMode(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setAcquisitionDriverVout(TAVO20G_ALG_3* s, double volts);

// ---- tune routing: source, load, clamps, limits --------------------------------------
// The refresh drives the clamps and the load bits from tuneSource, tuneLoad
// and the limits; on 3B/3C it parks the tune line while a load is switched.
int TAVO20G_ALG_3_refreshTuneMuxConfiguration(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneSourceCalibration(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneSourceLoop(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneLoadNone(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneLoadInt(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneLoadExt(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setRefTuneLoadExtHC(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_setClampVoltages(TAVO20G_ALG_3* s, double positive, double negative);
int TAVO20G_ALG_3_setLoopVDDLimitInt(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setLoopVSSLimitInt(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setLoopVDDLimitExt(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setLoopVSSLimitExt(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setExternalTuneVoltage(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setCalTuneVoltage(TAVO20G_ALG_3* s, double volts);

// ---- DUT tune --------------------------------------------------------------------
int TAVO20G_ALG_3_setDutTuneVoltage(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_setDutTuneVout(TAVO20G_ALG_3* s, double volts);
int TAVO20G_ALG_3_enableDutTuneVoltage(TAVO20G_ALG_3* s);
int TAVO20G_ALG_3_disableDutTuneVoltage(TAVO20G_ALG_3* s);

// ---- reads ---------------------------------------------------------------------------
// Detector ADC, mean of ten readings; value may be null.
int TAVO20G_ALG_3_getDutPowerAdcValue(TAVO20G_ALG_3* s, uint16_t* value);
int TAVO20G_ALG_3_getRefPowerAdcValue(TAVO20G_ALG_3* s, int16_t* value);
int TAVO20G_ALG_3_getTuneAdcValue(TAVO20G_ALG_3* s, uint16_t* value);
// All eight tune ADC channels into tuneAdcReadings.
int TAVO20G_ALG_3_readTuneADC(TAVO20G_ALG_3* s);
