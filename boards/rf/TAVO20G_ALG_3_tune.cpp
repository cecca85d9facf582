// ALG family 3: DUT attenuators, loop filter, clamp-based tune routing, the
// DUT tune output and the detector and tune ADC reads.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "boards/rf/TAVO20G_ALG_3.h"
#include "boards/rf/TAVO20G_ALG_3_internal.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"

using namespace alg3;

namespace {

// Upper limit of the DAT31 step count for the setters below; the detector read also uses it to set
// the DAT31 to full attenuation.
constexpr uint32_t kMaxDat31Steps = 63;
// Allowed loop-filter resistance in ohms. R1 raises values below the minimum but rejects values
// above the maximum, while R2 and R3 clamp at both ends.
constexpr uint32_t kRMin = 120, kRMax = 100000;
constexpr double kLimitMin = -6.5, kLimitMax = 21.0;
// Wait in microseconds (10 ms) after each clamp or load change during tune-load switching.
constexpr uint32_t kSettleUs = 10000;

// Wiper of a clamp potentiometer for a clamp voltage: 1023 gives -6.94 V.
uint32_t clampWiper(const TAVO20G_ALG_3* s, double v) {
  // The line falls from wiper 1023 at -6.94 V to wiper 0 at 21.8 V on 3A and 23.04 V on 3B/3C. For
  // example, 0 V on 3A gives 6.94*1023/-28.74 + 1023 = 775.97, stored as 775. NaN gives 0.
  const double d = is3A(s) ? -28.74 : -29.98;
  const double w = (v + 6.94) * 1023 / d + 1023;
  return static_cast<uint32_t>(std::clamp(std::isnan(w) ? 0.0 : w, 0.0, 1023.0));
}

void setClamps(TAVO20G_ALG_3* s, double pos, double neg) { TAVO20G_ALG_3_setClampVoltages(s, pos, neg); }

// ---- tune routing ------------------------------------------------------------------

struct Target {
  double pos, neg;
};

// Clamp window for the current load and source. With no load both clamps go to 0 V. With the loop
// source the clamps follow that side's VDD and VSS limits. With the calibration source the
// positive clamp is the side's tune voltage, and the negative clamp is VSS on 3B/3C but 0 V on 3A.
// For example, internal load, calibration source on 3B, calTuneVoltage 5 and vssLimitInt -2 give
// {5, -2}.
Target target(const TAVO20G_ALG_3* s) {
  const int l = s->tuneLoad;
  const bool internal = l == 1, external = l == 2 || l == 3;
  if (!internal && !external) return {0.0, 0.0};
  const double vss = internal ? s->vssLimitInt : s->vssLimitExt;
  if (s->tuneSource == 0) return {internal ? s->vddLimitInt : s->vddLimitExt, vss};
  return {internal ? s->calTuneVoltage : s->externalTuneVoltage, is3A(s) ? 0.0 : vss};
}

// 3A rebuilds the routing each time between clearing bit 21 and setting it again. The calibration
// source sets bit 12 before the clamps move, the loop source clears it after. Then exactly one of
// bits 14, 13 and 15 is set, for loads 1, 2 and 3, or none for load 0.
void refresh3A(TAVO20G_ALG_3* s) {
  const bool cal = s->tuneSource == 1;
  run(s, {C(21)});
  if (cal) run(s, {S(12)});
  const Target t = target(s);
  setClamps(s, t.pos, t.neg);
  if (!cal) run(s, {C(12)});
  switch (s->tuneLoad) {
    case 1: run(s, {S(14), C(13), C(15)}); break;
    case 2: run(s, {C(14), S(13), C(15)}); break;
    case 3: run(s, {C(14), C(13), S(15)}); break;
    default: run(s, {C(14), C(13), C(15)}); break;
  }
  run(s, {S(21)});
}

// Holds the tune line at x while a load is switched.
void park(TAVO20G_ALG_3* s, double x) {
  // With the loop source the clamps leave a 0.1 V window above x; with the calibration source both
  // sit at x.
  if (s->tuneSource == 0)
    setClamps(s, x + 0.1, x);
  else
    setClamps(s, x, x);
  vlstuff_delay_us(kSettleUs);
}

// From an external load to the internal one, or to none: the tune line moves
// from the external limits to the internal ones before the internal load is
// connected.
void externalToInternal(TAVO20G_ALG_3* s, bool connectInternal) {
  // Order: hold the line at the external VSS, disconnect both external loads, hold it at the
  // internal VSS, and only then connect the internal load. With the loop source, bit 12 is set
  // between the two holds and cleared after the second.
  const bool loop = s->tuneSource == 0;
  park(s, s->vssLimitExt);
  run(s, {C(13), C(15)});
  if (loop) {
    vlstuff_delay_us(kSettleUs);
    run(s, {S(12)});
  }
  park(s, s->vssLimitInt);
  if (loop) {
    run(s, {C(12)});
    vlstuff_delay_us(kSettleUs);
  }
  if (connectInternal) run(s, {S(14)});
  vlstuff_delay_us(kSettleUs);
}

void internalToExternal(TAVO20G_ALG_3* s) {
  const bool loop = s->tuneSource == 0;
  park(s, s->vssLimitInt);
  run(s, {C(14)});
  if (loop) {
    vlstuff_delay_us(kSettleUs);
    run(s, {S(12)});
  }
  park(s, s->vssLimitExt);
  if (loop) {
    run(s, {C(12)});
    vlstuff_delay_us(kSettleUs);
  }
  // Load 0 connects nothing here; an internal-to-none change ends with all load bits off.
  if (s->tuneLoad == 2) run(s, {S(13)});
  if (s->tuneLoad == 3) run(s, {S(15)});
  vlstuff_delay_us(kSettleUs);
}

// 3B/3C switch only what changed since previousTuneLoad. Switching between the two external loads
// goes through no hold, just a 10 ms gap between disconnecting one and connecting the other. With
// the same load, only bit 12 and the clamps are re-applied.
void refresh3BC(TAVO20G_ALG_3* s) {
  const int p = s->previousTuneLoad, l = s->tuneLoad;
  const bool pExternal = p == 2 || p == 3;
  if (p == 1 && l != 1) {
    internalToExternal(s);
  } else if (p != 1 && l == 1) {
    externalToInternal(s, true);
  } else if (p == 2 && l == 3) {
    run(s, {C(13)});
    vlstuff_delay_us(kSettleUs);
    run(s, {S(15)});
  } else if (p == 3 && l == 2) {
    run(s, {C(15)});
    vlstuff_delay_us(kSettleUs);
    run(s, {S(13)});
  } else if (pExternal && l == 0) {
    // "None" must not leave the external load driven.
    externalToInternal(s, false);
  }
  if (s->tuneSource == 1) run(s, {S(12)});
  const Target t = target(s);
  setClamps(s, t.pos, t.neg);
  if (s->tuneSource == 0) run(s, {C(12)});
  // Recorded last, so the next refresh compares against the load just applied.
  s->previousTuneLoad = l;
}

int setLoad(TAVO20G_ALG_3* s, int32_t load) {
  s->tuneLoad = load;
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int setSource(TAVO20G_ALG_3* s, int32_t source) {
  s->tuneSource = source;
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

// Clamps to -6.5..21 V; fmax turns NaN into -6.5.
double limitValue(double v) { return std::fmin(std::fmax(v, kLimitMin), kLimitMax); }

// ---- detectors -------------------------------------------------------------------------

// Mean of ten readings, summed in single precision.
uint16_t meanOfTen(AD7940* adc) {
  float sum = 0.0f;
  for (int i = 0; i < 10; ++i) sum += static_cast<float>(AD7940_getValue(adc));
  return static_cast<uint16_t>(sum * 0.1f);
}

}  // namespace

// ---- DUT attenuators (3C) ------------------------------------------------------------------

int TAVO20G_ALG_3_setDUTAttenuation(TAVO20G_ALG_3* s, uint32_t steps) {
  if (!is3C(s)) return kScpiHardwareMissing;
  // One request sets both attenuators, the HMC1018 getting half the DAT31 step count, rounded
  // down: 45 steps gives 45 and 22. setDUTPath then applies the stored values.
  const uint32_t a = std::min(steps, kMaxDat31Steps);
  printd("TAVO20G_ALG_setDUTAttenuation: att = %d (steps)\n", static_cast<int>(a));
  s->hmc1018Attenuation = static_cast<int32_t>(a / 2);
  s->dutAttenuation = static_cast<int32_t>(a);
  return TAVO20G_ALG_3_setDUTPath(s);
}

int TAVO20G_ALG_3_setDUTAttenuationIndex(TAVO20G_ALG_3* s, uint32_t index, uint32_t steps) {
  if (!is3C(s)) return kScpiHardwareMissing;
  const uint32_t m = std::min(steps, kMaxDat31Steps);
  if (index == 1)
    s->dutAttenuation = static_cast<int32_t>(m);
  else if (index == 2)
    s->hmc1018Attenuation = static_cast<int32_t>(m / 2);
  else
    return kScpiIllegalParameterValue;
  return TAVO20G_ALG_3_setDUTPath(s);
}

int TAVO20G_ALG_3_getDUTAttenuation(TAVO20G_ALG_3* s) { return is3C(s) ? s->dutAttenuation : 0; }

int TAVO20G_ALG_3_getDUTAttenuationIndex(TAVO20G_ALG_3* s, uint32_t index) {
  if (!is3C(s)) return 0;
  if (index == 1) return s->dutAttenuation;
  // The HMC1018 value is doubled back into steps, so an odd count set through index 2 reads back
  // one lower: 45 becomes 44.
  if (index == 2) return s->hmc1018Attenuation * 2;
  return kScpiIllegalParameterValue;
}

// ---- loop filter -------------------------------------------------------------------------------

int TAVO20G_ALG_3_setLoopFilterR1(TAVO20G_ALG_3* s, uint32_t ohms) {
  if (ohms < kRMin) ohms = kRMin;
  if (ohms > kRMax) {
    printd("TAVO20G_ALG_3: R1 resistance R1 is out of range\n");
    return kScpiIllegalParameterValue;
  }
  return AD5293_setWAResistance(&s->ad5293_pot1_lf, ohms);
}

int TAVO20G_ALG_3_setLoopFilterR2(TAVO20G_ALG_3* s, uint32_t ohms) {
  return AD5293_setWAResistance(&s->ad5293_pot2_lf, std::clamp(ohms, kRMin, kRMax));
}

int TAVO20G_ALG_3_setLoopFilterR3(TAVO20G_ALG_3* s, uint32_t ohms) {
  return AD5293_setWAResistance(&s->ad5293_pot3_aq, std::clamp(ohms, kRMin, kRMax));
}

int TAVO20G_ALG_3_setLoopFilterCapArray(TAVO20G_ALG_3* s, uint32_t capacitor) {
  // Case 0 sets all four capacitor bits 8 to 11. Cases 1 to 4 set three and clear one: bit 10, 8,
  // 9 and 11 respectively.
  switch (capacitor) {
    case 0: run(s, {S(11), S(10), S(8), S(9)}); return 0;
    case 1: run(s, {S(11), S(8), S(9), C(10)}); return 0;
    case 2: run(s, {S(11), S(10), S(9), C(8)}); return 0;
    case 3: run(s, {S(11), S(10), S(8), C(9)}); return 0;
    case 4: run(s, {S(10), S(8), S(9), C(11)}); return 0;
    default:
      printd("TAVO20G_ALG: unknown capacitor number\n");
      return kScpiIllegalParameterValue;
  }
}

int TAVO20G_ALG_3_getLoopCListStr(TAVO20G_ALG_3* s, char* text, size_t size) {
  if (!text || size == 0) return kScpiIllegalParameterValue;
  // Each value prints as 11 characters, so either list needs 48 bytes including the terminator. A
  // shorter buffer gets a truncated string and the query error.
  const int n = is3C(s) ? snprintf(text, size, "%.9f,%.9f,%.9f,%.9f", 10e-9, 47e-9, 2.2e-6, 9.4e-6)
                        : snprintf(text, size, "%.9f,%.9f,%.9f,%.9f", 10e-9, 200e-9, 940e-9, 3.3e-6);
  return n < 0 || size_t(n) >= size ? kScpiQueryError : 0;
}

int TAVO20G_ALG_3_setAcquisitionShutdownMode(TAVO20G_ALG_3* s) { return AD5293_setShutdownMode(&s->ad5293_pot3_aq); }
int TAVO20G_ALG_3_setAcquisitionNormalMode(TAVO20G_ALG_3* s) { return AD5293_setNormalMode(&s->ad5293_pot3_aq); }

int TAVO20G_ALG_3_setAcquisitionDriverVout(TAVO20G_ALG_3* s, double volts) {
  // 0 V gives 1024, clamped to 1023; 2.5 V gives 512; 5 V gives 0. Negative voltages and NaN end
  // at 1023 and 0.
  const double w = 1024 - 1024 * volts / 5;
  return AD5293_setWiper(&s->ad5293_pot4_aq,
                         static_cast<uint32_t>(std::clamp(std::isnan(w) ? 0.0 : w, 0.0, 1023.0)));
}

// ---- tune source, load, limits and voltages -----------------------------------------------

int TAVO20G_ALG_3_setRefTuneSourceCalibration(TAVO20G_ALG_3* s) { return setSource(s, 1); }
int TAVO20G_ALG_3_setRefTuneSourceLoop(TAVO20G_ALG_3* s) { return setSource(s, 0); }
int TAVO20G_ALG_3_setRefTuneLoadNone(TAVO20G_ALG_3* s) { return setLoad(s, 0); }
int TAVO20G_ALG_3_setRefTuneLoadInt(TAVO20G_ALG_3* s) { return setLoad(s, 1); }
int TAVO20G_ALG_3_setRefTuneLoadExt(TAVO20G_ALG_3* s) { return setLoad(s, 2); }
int TAVO20G_ALG_3_setRefTuneLoadExtHC(TAVO20G_ALG_3* s) { return setLoad(s, 3); }

int TAVO20G_ALG_3_setClampVoltages(TAVO20G_ALG_3* s, double positive, double negative) {
  int r = AD5293_setWiper(&s->ad5293_pot5_clamp_pos, clampWiper(s, positive));
  int r2 = AD5293_setWiper(&s->ad5293_pot6_clamp_neg, clampWiper(s, negative));
  // Both wipers are always written; the first nonzero result wins.
  return r ? r : r2;
}

// The clamped value must stay strictly above the matching VSS limit, or nothing changes. An
// accepted limit pulls the calibration voltage inside it before the routing is refreshed. For
// example, with vssLimitInt -2, a request of 30 V is stored as 21 V.
int TAVO20G_ALG_3_setLoopVDDLimitInt(TAVO20G_ALG_3* s, double volts) {
  const double v = limitValue(volts);
  if (!(v > s->vssLimitInt)) return kScpiIllegalParameterValue;
  s->vddLimitInt = v;
  s->calTuneVoltage = std::min(s->calTuneVoltage, v);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setLoopVSSLimitInt(TAVO20G_ALG_3* s, double volts) {
  const double v = limitValue(volts);
  if (!(v < s->vddLimitInt)) return kScpiIllegalParameterValue;
  s->vssLimitInt = v;
  s->calTuneVoltage = std::max(s->calTuneVoltage, v);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setLoopVDDLimitExt(TAVO20G_ALG_3* s, double volts) {
  const double v = limitValue(volts);
  if (!(v > s->vssLimitExt)) return kScpiIllegalParameterValue;
  s->vddLimitExt = v;
  s->externalTuneVoltage = std::min(s->externalTuneVoltage, v);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setLoopVSSLimitExt(TAVO20G_ALG_3* s, double volts) {
  const double v = limitValue(volts);
  if (!(v < s->vddLimitExt)) return kScpiIllegalParameterValue;
  s->vssLimitExt = v;
  s->externalTuneVoltage = std::max(s->externalTuneVoltage, v);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setExternalTuneVoltage(TAVO20G_ALG_3* s, double volts) {
  // The value is clamped into the external limits, with NaN becoming vssLimitExt, so target()
  // never places a clamp outside them.
  s->externalTuneVoltage = std::fmin(std::fmax(volts, s->vssLimitExt), s->vddLimitExt);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setCalTuneVoltage(TAVO20G_ALG_3* s, double volts) {
  s->calTuneVoltage = std::fmin(std::fmax(volts, s->vssLimitInt), s->vddLimitInt);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_refreshTuneMuxConfiguration(TAVO20G_ALG_3* s) {
  if (is3A(s))
    refresh3A(s);
  else
    refresh3BC(s);
  return 0;
}

// ---- DUT tune ------------------------------------------------------------------------------------

int TAVO20G_ALG_3_setDutTuneVoltage(TAVO20G_ALG_3* s, double volts) {
  // The clamped value is stored and then converted, so dutTuneVoltage always matches what was
  // sent.
  s->dutTuneVoltage = std::fmin(std::fmax(volts, -5.0), 21.0);
  return TAVO20G_ALG_3_setDutTuneVout(s, s->dutTuneVoltage);
}

// AD5760 over -5.26629 V .. 21.01425 V, kept inside 40..65499.
int TAVO20G_ALG_3_setDutTuneVout(TAVO20G_ALG_3* s, double volts) {
  uint32_t code;
  if (volts > 21.0) {
    code = 65499;
  } else if (!(volts >= -5.25)) {
    code = 40;
  } else {
    // 1 V is 2493.67 codes, so 0 V gives code 13132. The ends of the accepted range land on the
    // clamp bounds: -5.25 V gives about 40, and 21 V about 65499. NaN fails the second test and
    // gets 40.
    const float c = static_cast<float>((volts + 5.26629) * 65535 / 26.28054);
    code = std::clamp(static_cast<uint32_t>(c), 40u, 65499u);
  }
  return AD5760_setValue(&s->ad5760_dut_vtune, code);
}

int TAVO20G_ALG_3_enableDutTuneVoltage(TAVO20G_ALG_3* s) {
  s->dutTuneEnabled = 1;
  run(s, {S(26)});
  return 0;
}

int TAVO20G_ALG_3_disableDutTuneVoltage(TAVO20G_ALG_3* s) {
  s->dutTuneEnabled = 0;
  run(s, {C(26)});
  return 0;
}

// ---- reads ----------------------------------------------------------------------------------------

int TAVO20G_ALG_3_getDutPowerAdcValue(TAVO20G_ALG_3* s, uint16_t* value) {
  const bool c = is3C(s);
  // The low band clears bit 54 and sets bits 23 and 41. The high band sets bits 54, 22 and 23. Bit
  // 16 is set for the low band on 3A/3B and for the high band on 3C. On 3C the band's attenuator
  // also goes to full attenuation, followed by a 9 ms wait.
  if (s->dutPath == 0) {
    printd("TAVO20G_ALG_3_getDutPowerAdcValue: LOW BAND SELECTED ");
    run(s, {C(54)});
    put(s, 16, !c);
    run(s, {C(22), S(23), S(41)});
    if (c) {
      run(s, {S(18)});
      DAT31_setAttenuation(&s->dat31_dut_dat_lsb, kMaxDat31Steps);
      vlstuff_delay_us(9000);
    }
  } else {
    printd("TAVO20G_ALG_3_getDutPowerAdcValue: HIGH BAND SELECTED ");
    put(s, 16, c);
    run(s, {S(54), S(22), S(23)});
    if (c) {
      run(s, {C(64)});
      HMC1018_setAttenuation(&s->hmc1018_dut_dat_usb_lm, 63);
      vlstuff_delay_us(9000);
    }
  }
  vlstuff_delay_us(1000);
  const uint16_t mean = meanOfTen(&s->ad7940_dut_pd);
  if (value) *value = mean;
  printd(": POWER DETECTOR ADC = %d \n", static_cast<int>(mean));
  // Bit 41 stays set on the low band while the frequency counter is enabled.
  if (s->dutPath == 0 && !s->counterEnabled) run(s, {C(41)});
  // setDUTPath is the call the attenuation setters use after storing their values; here it follows
  // the full-attenuation settings applied for the read.
  if (c) TAVO20G_ALG_3_setDUTPath(s);
  return 0;
}

int TAVO20G_ALG_3_getRefPowerAdcValue(TAVO20G_ALG_3* s, int16_t* value) {
  if (!is3A(s)) return kScpiHardwareMissing;
  // Uses the same ADC as the DUT detector, with bit 56 set only while it reads.
  run(s, {S(56), C(16), C(54), C(23)});
  vlstuff_delay_us(1000);
  const uint16_t mean = meanOfTen(&s->ad7940_dut_pd);
  if (value) *value = static_cast<int16_t>(mean);
  run(s, {C(56)});
  return 0;
}

int TAVO20G_ALG_3_getTuneAdcValue(TAVO20G_ALG_3* s, uint16_t* value) {
  // Clearing the three select bits reads tune ADC channel 0.
  run(s, {C(50), C(51), C(52)});
  const uint16_t v = AD7940_getValue(&s->ad7940_tune);
  if (value) *value = v;
  return 0;
}

int TAVO20G_ALG_3_readTuneADC(TAVO20G_ALG_3* s) {
  // Bits 50, 51 and 52 carry bits 0, 1 and 2 of the channel number; for example, channel 5 sets 50
  // and 52 and clears 51.
  for (unsigned c = 0; c < 8; ++c) {
    put(s, 50, c & 1u);
    put(s, 51, c & 2u);
    put(s, 52, c & 4u);
    s->tuneAdcReadings[c] = AD7940_getValue(&s->ad7940_tune);
  }
  const uint16_t* r = s->tuneAdcReadings;
  // Slots 3 and 7 are the clamp minimum and maximum, 5 the loop voltage, 0, 2 and 1 the reference
  // tune voltage and currents, and 4 and 6 the DUT tune voltage and current.
  printd("VCLAMP min/max = %i/%i\nVLoop = %i\nVTuneRef = %i\tITuneRef = %i\tITuneRefExtHC =%i\nVTuneDut = %i\tITuneDut = %i\n",
         r[3], r[7], r[5], r[0], r[2], r[1], r[4], r[6]);
  return 0;
}
