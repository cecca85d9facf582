/*
 * Drives the family-3 variants (3A, 3B, 3C) of the analog board by flipping bits in a
 * shift-register image through put and run, and by setting up the SPI converters, attenuators and
 * digital pots attached to it. Init checks the version table, loads the preset register image,
 * sets up each chip listed for the version and then settles the reference, tune and preamplifier
 * state. setFrequency is the central path: it picks dutPath and prescaler from the frequency, the
 * reference and the operation mode, then reprograms the variant's DUT path recipe, the IF path and
 * the reference path, in that order. Most setters only store a flag and then re-run setDUTPath or
 * setFrequency, so the struct fields decide the register bits. The family table at the end adapts
 * these functions to the generic board operations.
 */
#include "boards/rf/TAVO20G_ALG_3.h"
#include "foundation/scpi_errors.h"

#include <cstdio>

#include "boards/rf/TAVO20G_ALG.h"
#include "boards/rf/TAVO20G_ALG_3_internal.h"
#include "boards/rf/TAVO20G_ALG_family.h"
#include "boards/rf/TAVO20G_ALG_menu.h"
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"

using namespace alg3;

namespace {

// Pot kind codes passed to AD5293_init: setUpChip gives pots 1 to 4 kPotKind100k and the two clamp
// pots kPotKind20k.
constexpr int kPotKind20k = 0;
constexpr int kPotKind100k = 2;
// Operating-mode code given to both AD5643 channels during 3C start-up.
constexpr uint32_t kAd5643Normal = 0;

// Band edges in Hz used by setFrequency: kHighEdge ends the amplified paths in phase-noise and
// FM-noise modes, and kLowEdge ends path 0. The FromBelow pair is chosen when the previous
// frequency lay below the edge.
constexpr int64_t kHighEdge = 18100000000;
constexpr int64_t kHighEdgeFromBelow = 18100500000;
constexpr int64_t kLowEdge = 1300000000;
constexpr int64_t kLowEdgeFromBelow = 1300500000;
// In the other operation modes the divider path 4 starts at 20 GHz; path3C also compares against
// it to pick the amplifier code.
constexpr int64_t kDividerStartOtherModes = 20000000000;
// Below 4.5 GHz the amplified band uses dutPath 2, and from 4.5 GHz on it uses dutPath 3.
constexpr int64_t kPath3From = 4500000000;

// Values of operationMode that select the lower, hysteretic divider start in setFrequency.
constexpr int kModePhaseNoise = 0;
constexpr int kModeFmNoise = 3;

// Initialises the driver struct for one chip entry of the version table at spiBase plus the
// entry's offset; chip kinds not listed in the switch are left untouched.
void setUpChip(TAVO20G_ALG_3* s, const AlgChipSlot& slot) {
  uint32_t a = s->spiBase + slot.offset;
  switch (slot.chip) {
    case AlgChip::ad7940_dut_pd: AD7940_init(&s->ad7940_dut_pd, a, 0); break;
    case AlgChip::ad7940_tune: AD7940_init(&s->ad7940_tune, a, 0); break;
    case AlgChip::ad5293_pot1_lf: AD5293_init(&s->ad5293_pot1_lf, a, kPotKind100k); break;
    case AlgChip::ad5293_pot2_lf: AD5293_init(&s->ad5293_pot2_lf, a, kPotKind100k); break;
    case AlgChip::ad5293_pot3_aq: AD5293_init(&s->ad5293_pot3_aq, a, kPotKind100k); break;
    case AlgChip::ad5293_pot4_aq: AD5293_init(&s->ad5293_pot4_aq, a, kPotKind100k); break;
    case AlgChip::ad5293_pot5_clamp_pos: AD5293_init(&s->ad5293_pot5_clamp_pos, a, kPotKind20k); break;
    case AlgChip::ad5293_pot6_clamp_neg: AD5293_init(&s->ad5293_pot6_clamp_neg, a, kPotKind20k); break;
    case AlgChip::ad5760_dut_vtune: AD5760_init(&s->ad5760_dut_vtune, a); break;
    case AlgChip::ad5643_pulse_th_amp_control: AD5643_init(&s->ad5643_pulse_th_amp_control, a); break;
    case AlgChip::dat31_dut_dat_lsb: DAT31_initChipSelect(&s->dat31_dut_dat_lsb, a); break;
    case AlgChip::hmc1018_dut_dat_usb_lm: HMC1018_init(&s->hmc1018_dut_dat_usb_lm, a); break;
    case AlgChip::ad5640_dac_pulse_th: AD5640_init(&s->ad5640_dac_pulse_th, a, 0); break;
    default: break;  // family-1 chips
  }
}

// Amplifier control of the 3C divider path (AD5643 channel 0).
void setAmpControl(TAVO20G_ALG_3* s, uint32_t code) {
  AD5643_setValue(&s->ad5643_pulse_th_amp_control, code, 0);
}

// ---- DUT path recipes ------------------------------------------------------------

// 3C: the LSB preamplifier stages and the DAT31.
void lsbSettings(TAVO20G_ALG_3* s) {
  // Bits 31 and 20 follow stage flags 1 and 2, bit 18 is on whenever any attenuation is requested,
  // and the DAT31 gets the same step count. Example: dutAttenuation 6 turns bit 18 on and sets the
  // DAT31 to 6.
  put(s, 31, s->preampStage1);
  put(s, 20, s->preampStage2);
  put(s, 18, s->dutAttenuation != 0);
  DAT31_setAttenuation(&s->dat31_dut_dat_lsb, static_cast<uint32_t>(s->dutAttenuation));
}

// 3C paths 2-4: the LSB preamplifiers serve the low IF only with the internal
// reference.
void lowIFGate(TAVO20G_ALG_3* s) {
  // Both conditions must hold; with the external reference or with low IF off, the ops on bits 17,
  // 31 and 20 run no matter what the stage flags say.
  if (s->lowIFMode == 1 && s->refInternal == 1) {
    run(s, {C(17)});
    lsbSettings(s);
  } else {
    run(s, {S(17), C(31), C(20)});
  }
}

// 3A recipe, one case per dutPath value. setFrequency and enableFrequencyCounter only produce 0,
// 2, 3 or 4, and any other value leaves the register image as it is.
void path3A(TAVO20G_ALG_3* s) {
  const bool preamp = s->preamplifierEnabled;
  switch (s->dutPath) {
    case 0:
      run(s, {S(16)});
      put(s, 17, preamp);
      run(s, {S(20), C(54)});
      // Only path 4 loads the prescaler into the UXN code; paths 0, 2 and 3 program code 0.
      programUXN40(s, 0);
      run(s, {C(55), C(56), C(64)});
      break;
    case 2:
    case 3:
      run(s, {C(16), C(17), C(20)});
      // preamplifierEnabled chooses between two op sets for paths 2 and 3, and bit 58 is then on
      // only for path 3.
      if (preamp) {
        run(s, {S(40), C(60), S(57), S(64), S(17)});
      } else {
        run(s, {C(40)});
        printd("LOW IF Preamp off, but USB AMP on\n");
        run(s, {S(60), C(57), C(64), C(17)});
      }
      run(s, {S(54)});
      programUXN40(s, 0);
      run(s, {C(55)});
      put(s, 58, s->dutPath == 3);
      run(s, {C(59), S(61)});
      break;
    case 4:
      run(s, {C(16), C(17), C(20), S(40), C(64), S(54), S(55)});
      // The prescaler reaches the hardware only here; setPrescaler just stores it, so a new ratio
      // takes effect on the next setDUTPath with dutPath 4.
      programUXN40(s, static_cast<uint32_t>(s->prescaler));
      run(s, {S(59), C(60), C(61)});
      break;
    default: break;
  }
}

// 3B recipe with the same case layout as 3A, but bits 3, 4 and 5 are driven per path, and paths 2
// and 3 are split because each switches a different one of bits 4 and 5 with the preamp.
void path3B(TAVO20G_ALG_3* s) {
  const bool preamp = s->preamplifierEnabled;
  switch (s->dutPath) {
    case 0:
      run(s, {C(54), C(4), C(5), C(40), S(3)});
      programUXN40(s, 0);
      run(s, {C(55), S(16)});
      put(s, 17, preamp);
      break;
    case 2:
      run(s, {C(16), C(17), C(5), C(40), S(3)});
      programUXN40(s, 0);
      run(s, {C(55), S(64), S(54)});
      if (preamp)
        run(s, {C(58), C(59), S(4), C(57)});
      else
        run(s, {S(58), C(59), C(4), S(57)});
      break;
    case 3:
      run(s, {C(16), C(17), C(4), C(40), S(3)});
      programUXN40(s, 0);
      run(s, {C(55), S(64), S(54)});
      if (preamp)
        run(s, {S(58), S(59), S(5), C(60)});
      else
        run(s, {C(58), S(59), C(5), S(60)});
      run(s, {S(61)});
      break;
    case 4:
      run(s, {C(16), C(17), C(4), C(5), C(64), S(40), S(55)});
      programUXN40(s, static_cast<uint32_t>(s->prescaler));
      run(s, {S(54), C(60), C(61)});
      // In the divider path bit 3 is on when the preamplifier is off.
      put(s, 3, !preamp);
      break;
    default: break;
  }
}

// 3C recipe: preampStage3 takes the role of the 3A/3B preamp flag, and paths 0, 2 and 3 also reset
// the stored prescaler to 1.
void path3C(TAVO20G_ALG_3* s) {
  const bool usb1 = s->preampStage3;
  switch (s->dutPath) {
    case 0:
      run(s, {C(54), C(4), C(5), C(40)});
      s->prescaler = 1;
      programUXN40(s, 0);
      run(s, {C(55), C(16)});
      lsbSettings(s);
      break;
    case 2:
      run(s, {S(16), C(5), C(40)});
      s->prescaler = 1;
      programUXN40(s, 0);
      run(s, {C(55), S(64), S(54)});
      if (usb1)
        run(s, {C(58), C(59), S(4), C(57)});
      else
        run(s, {S(58), C(59), C(4), S(57)});
      // Paths 2 and 3 apply the stored HMC1018 step count and finish with lowIFGate, so the low-IF
      // gating is re-evaluated on every path change.
      HMC1018_setAttenuation(&s->hmc1018_dut_dat_usb_lm, static_cast<uint32_t>(s->hmc1018Attenuation));
      lowIFGate(s);
      break;
    case 3:
      run(s, {S(16), C(4), S(54)});
      // With preampStage4 set, path 3 uses the divider chain with UXN code 1 and an amplifier code
      // while the stored prescaler stays 1. Example: stage 3 on gives code 12000, off gives 4000.
      if (s->preampStage4) {
        run(s, {C(64), S(40), S(55)});
        s->prescaler = 1;
        programUXN40(s, 1);
        run(s, {C(60), C(61)});
        setAmpControl(s, usb1 ? 12000 : 4000);
      } else {
        run(s, {C(40)});
        s->prescaler = 1;
        programUXN40(s, 0);
        run(s, {C(55), S(64)});
        if (usb1)
          run(s, {S(58), S(59), S(5), C(60)});
        else
          run(s, {C(58), S(59), C(5), S(60)});
      }
      run(s, {S(61)});
      HMC1018_setAttenuation(&s->hmc1018_dut_dat_usb_lm, static_cast<uint32_t>(s->hmc1018Attenuation));
      lowIFGate(s);
      break;
    case 4:
      run(s, {S(16), C(4), C(5), C(64), S(40), S(55)});
      programUXN40(s, static_cast<uint32_t>(s->prescaler));
      run(s, {S(54), C(60), C(61)});
      // Amplifier code is 12000 with stage 3 on, else 4000 below 20 GHz and 2500 from there.
      // Example: phase-noise mode at 19 GHz with the internal reference reaches path 4 (edge 18.1
      // GHz) and gets 4000; 25 GHz gets 2500.
      setAmpControl(s, usb1 ? 12000 : s->frequency.whole < kDividerStartOtherModes ? 4000 : 2500);
      lowIFGate(s);
      break;
    default: break;
  }
}

// Divides the whole-Hz part by 2^n by shifting; the fractional part passes through as given.
// Example: 30 GHz with n 2 gives 7.5 GHz.
vlfreq shifted(vlfreq f, unsigned n) { return vlfreq{f.whole >> n, f.frac}; }

}  // namespace

// ---- helpers -----------------------------------------------------------------------

namespace alg3 {

// Sets or clears one bit of the SRI register image; every path recipe ends up here.
void put(TAVO20G_ALG_3* s, unsigned bit, bool on) {
  if (on)
    SRI_setBit(&s->sri, bit);
  else
    SRI_clearBit(&s->sri, bit);
}

// Wraps the op list as a pointer and count for rf::Recipe and lets rf::run call put for each bit
// it yields. The list's backing array lives until the full expression ends, which covers the
// rf::run call.
void run(TAVO20G_ALG_3* s, std::initializer_list<Op> ops) {
  rf::run(rf::Recipe(ops.begin(), ops.size()), [s](uint32_t bit, bool on) { put(s, bit, on); });
}

}  // namespace alg3

// Writes the low 7 bits of code, least significant first, to register bits 65 to 71; higher bits
// are dropped. Example: code 4 turns bit 67 on and clears the other six.
void programUXN40(TAVO20G_ALG_3* s, uint32_t code) {
  for (unsigned i = 0; i < 7; ++i) put(s, 65 + i, (code >> i) & 1u);
}

// ---- start-up ----------------------------------------------------------------------

void TAVO20G_ALG_3_setDefaults(TAVO20G_ALG_3* s) {
  // Only stores into the struct and touches no hardware; counterEnabled, refInternal, the
  // thresholds, ifPath and refPath are not set here.
  printd("TAVO20G_ALG_3_setDefaults() \n");
  s->calTuneVoltage = 0.0;
  s->dutTuneVoltage = 0.0;
  s->externalTuneVoltage = 0.0;
  s->vssLimitInt = 0.0;
  s->vssLimitExt = 0.0;
  s->vddLimitInt = 5.0;
  s->vddLimitExt = 5.0;
  // On V3A and later the default 100 MHz lies below kLowEdge, so the first setFrequency after
  // start-up picks path 0 even though dutPath starts at 4.
  s->frequency = vlfreq{100000000, 0};
  s->counter = 64;
  s->dutPath = 4;
  s->tuneSource = 1;
  s->tuneLoad = 3;
  s->autoPrescaler = 1;
  s->prescaler = 1;
  s->ifGain = 0;
  s->dutAttenuation = 0;
  s->hmc1018Attenuation = 0;
  s->operationMode = 0;
  s->pulseMode = 0;
  s->preamplifierEnabled = 0;
  s->preampStage1 = s->preampStage2 = s->preampStage3 = s->preampStage4 = 0;
  s->lowIFMode = 0;
  s->previousTuneLoad = 0;
  s->dutTuneEnabled = 0;
  s->uxnDcOffsetEnabled = 0;
  s->limAmpCntDcOffsetEnabled = 0;
  s->limAmpCntLosDetectionEnabled = 0;
}

int TAVO20G_ALG_3_init(TAVO20G_ALG* b, int boardB, uint32_t version) {
  TAVO20G_ALG_3* s = &b->alg3;
  const AlgVersionInfo* info = algVersionInfo(version);
  // Versions absent from the table or of another family are refused before any state is written.
  if (!info || info->family != 3) return kScpiHardwareMissing;
  s->version = version;
  // spiBase selects board A or B and is the base for the SRI and for every chip offset.
  s->spiBase = boardB ? ALG_BASE_B : ALG_BASE_A;
  TAVO20G_ALG_3_setDefaults(s);
  printd("TAVO20G_ALG_init(): version %s\n", info->name);

  // The register starts zeroed, then the version's preset image is loaded and written out,
  // followed by a 10 ms wait before any chip is addressed.
  static constexpr uint8_t kZeros[ALG_MAX_REGISTER_BYTES] = {};
  SRI_init(&s->sri, s->spiBase, kZeros, info->registerBytes);
  SRI_presetAll(&s->sri, info->preset.data(), info->registerBytes);
  SRI_writeValue(&s->sri);
  vlstuff_delay_us(10000);

  // Every chip listed for the version is set up first; after that the three pot pairs are
  // daisy-chained and all six pots switched to SPI control, independent of the table.
  for (unsigned i = 0; i < info->chipCount; ++i) setUpChip(s, info->chips[i]);
  AD5293_daisyChain(&s->ad5293_pot1_lf, &s->ad5293_pot2_lf);
  AD5293_daisyChain(&s->ad5293_pot3_aq, &s->ad5293_pot4_aq);
  AD5293_daisyChain(&s->ad5293_pot5_clamp_pos, &s->ad5293_pot6_clamp_neg);
  for (AD5293* pot : {&s->ad5293_pot1_lf, &s->ad5293_pot2_lf, &s->ad5293_pot3_aq, &s->ad5293_pot4_aq,
                      &s->ad5293_pot5_clamp_pos, &s->ad5293_pot6_clamp_neg})
    AD5293_enableSpiControl(pot);

  // Enables the DAC output and writes dutTuneVoltage, which setDefaults left at 0 V.
  AD5760_setOutputDac(&s->ad5760_dut_vtune);
  TAVO20G_ALG_3_setDutTuneVout(s, s->dutTuneVoltage);

  // Only 3C has the AD5643: both channels go to normal operating mode and channel 0 gets code
  // 4000, the same code path3C uses below 20 GHz without stage 3.
  if (is3C(s)) {
    AD5643_setOperatingMode(&s->ad5643_pulse_th_amp_control, kAd5643Normal, 0);
    AD5643_setOperatingMode(&s->ad5643_pulse_th_amp_control, kAd5643Normal, 1);
    setAmpControl(s, 4000);
    TAVO20G_ALG_3_disableLimAmpCntLosDetection(s);
  }

  // The tune multiplexer is refreshed before the op on bit 21, which is followed by another 10 ms
  // wait.
  TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
  run(s, {C(21)});
  vlstuff_delay_us(10000);

  // The final steps run through the public setters so the register image matches the stored flags;
  // setRefInternal re-runs setFrequency with the 100 MHz default, and the result returned is that
  // of the last DUT-path update.
  TAVO20G_ALG_3_disableDutTuneVoltage(s);
  TAVO20G_ALG_3_enablePULSE(s, 0);
  TAVO20G_ALG_3_setRefInternal(s);
  return TAVO20G_ALG_3_disablePreamplifier(s);
}

void TAVO20G_ALG_3_printInfo(TAVO20G_ALG_3* s) {
  // %p needs a non-const void pointer, so each address is converted before printing.
  auto p = [](const void* x) { return const_cast<void*>(x); };
  if (is3A(s)) printf("TAVO20G_ALG_3A: %p\n", p(s));
  if (is3B(s)) printf("TAVO20G_ALG_3B: %p\n", p(s));
  if (is3C(s)) printf("TAVO20G_ALG_3C: %p\n", p(s));
  printf("\tcontains: \n");
  printf("\t\tsri: %p\n", p(&s->sri));
  printf("\t\tad5293_pot1_lf: %p\n", p(&s->ad5293_pot1_lf));
  printf("\t\tad5293_pot2_lf: %p\n", p(&s->ad5293_pot2_lf));
  printf("\t\tad5293_pot3_aq: %p\n", p(&s->ad5293_pot3_aq));
  printf("\t\tad5293_pot4_aq: %p\n", p(&s->ad5293_pot4_aq));
  printf("\t\tad5293_pot5_clamp_pos: %p\n", p(&s->ad5293_pot5_clamp_pos));
  printf("\t\tad5293_pot6_clamp_neg: %p\n", p(&s->ad5293_pot6_clamp_neg));
  printf("\t\tad5760_dut_vtune: %p\n", p(&s->ad5760_dut_vtune));
  printf("\t\tad7940_tune: %p\n", p(&s->ad7940_tune));
  printf("\t\tad7940_dut_pd: %p\n", p(&s->ad7940_dut_pd));
  // 3C lists the AD5643, DAT31 and HMC1018; the other variants list the AD5640 instead.
  if (is3C(s)) {
    printf("\t\tad5643_pulse_th_amp_control: %p\n", p(&s->ad5643_pulse_th_amp_control));
    printf("\t\tdat31_dut_dat_lsb: %p\n", p(&s->dat31_dut_dat_lsb));
    printf("\t\thmc1018_dut_dat_usb_lm: %p\n", p(&s->hmc1018_dut_dat_usb_lm));
  } else {
    printf("\t\tad5640_dac_pulse_th: %p\n", p(&s->ad5640_dac_pulse_th));
  }
  SRI_printInfo(&s->sri);
  for (AD5293* pot : {&s->ad5293_pot1_lf, &s->ad5293_pot2_lf, &s->ad5293_pot3_aq, &s->ad5293_pot4_aq,
                      &s->ad5293_pot5_clamp_pos, &s->ad5293_pot6_clamp_neg})
    AD5293_printInfo(pot);
  AD7940_printInfo(&s->ad7940_tune);
  AD7940_printInfo(&s->ad7940_dut_pd);
  AD5760_printInfo(&s->ad5760_dut_vtune);
  if (is3C(s)) {
    AD5643_printInfo(&s->ad5643_pulse_th_amp_control);
    DAT31_printInfo(&s->dat31_dut_dat_lsb);
    HMC1018_printInfo(&s->hmc1018_dut_dat_usb_lm);
  } else {
    AD5640_printInfo(&s->ad5640_dac_pulse_th);
  }
}

// ---- frequency and paths -------------------------------------------------------------

int TAVO20G_ALG_3_setFrequency(TAVO20G_ALG_3* s, vlfreq f) {
  // Frequencies below 1 MHz are ignored and still report success.
  if (f.whole < 1000000) return 0;
  const int64_t old = s->frequency.whole;
  s->frequency = f;
  // Versions before V3A only keep the frequency; no path, mixer frequency or register is updated.
  if (s->version < V3A) return 0;
  s->frequencyMixer = f;

  // Coming from below, an edge sits 500 kHz higher.
  s->thresholdHigh = (old < s->thresholdHigh || old < kHighEdge) ? kHighEdgeFromBelow : kHighEdge;
  s->thresholdLow = (old < s->thresholdLow || old < kLowEdge) ? kLowEdgeFromBelow : kLowEdge;

  // With the counter on, enableFrequencyCounter chooses its own path and prescaler, and the IF and
  // reference steps below are skipped.
  if (s->counterEnabled) {
    double hz = 0.0;
    vlfreq2double(&f, &hz);
    return TAVO20G_ALG_3_enableFrequencyCounter(s, hz);
  }

  const int64_t w = f.whole;
  const int mode = s->operationMode;
  const bool pnOrFm = mode == kModePhaseNoise || mode == kModeFmNoise;
  // With the internal reference: 1 GHz gives path 0, 3 GHz path 2, 10 GHz path 3, and 19 GHz path
  // 4 in phase-noise mode but path 3 in other modes, where the divider starts at 20 GHz.
  const int amplified = w < kPath3From ? 2 : 3;
  if (w < s->thresholdLow) {
    s->dutPath = 0;
    s->prescaler = 1;
  } else if ((pnOrFm && w < s->thresholdHigh) || (!pnOrFm && w < kDividerStartOtherModes)) {
    s->dutPath = amplified;
    s->prescaler = 1;
  } else if (!s->refInternal) {
    // The divider path needs the internal reference.
    s->dutPath = amplified;
    s->prescaler = 1;
  } else {
    s->dutPath = 4;
    // The divider ratio is 2, 4 or 8 and the mixer sees the divided frequency. Example: 30 GHz
    // gives shift 2, prescaler 4 and a mixer frequency of 7.5 GHz; 36 GHz gives prescaler 8 and
    // 4.5 GHz.
    unsigned shift = w > 35000000000 ? 3 : w > 28000000000 ? 2 : 1;
    s->prescaler = 1 << shift;
    s->frequencyMixer = shifted(f, shift);
  }
  TAVO20G_ALG_3_setDUTPath(s);

  // The IF path follows the DUT path: 0 gives 1, 2 gives 0, and 3 or 4 give 2; setIFGain is then
  // re-applied with the stored gain.
  s->ifPath = s->dutPath == 0 ? 1 : s->dutPath == 2 ? 0 : 2;
  TAVO20G_ALG_3_setIFPath(s);
  TAVO20G_ALG_3_setIFGain(s, static_cast<uint32_t>(s->ifGain));

  // Below the low edge the reference uses source 0, otherwise source 1; the path follows the
  // internal or external reference flag.
  s->refSource = w < s->thresholdLow ? 0 : 1;
  s->refPath = s->refInternal ? 0 : 1;
  TAVO20G_ALG_3_setReferencePathandSource(s);
  set_PULSE_DAC_threshold(s);
  return 0;
}

int TAVO20G_ALG_3_setDUTPath(TAVO20G_ALG_3* s) {
  // 3C sets all its bits inside path3C, including bits 31 and 18 through lsbSettings, so it
  // returns before the shared 3A/3B puts.
  if (is3C(s)) {
    path3C(s);
    return 0;
  }
  if (is3A(s))
    path3A(s);
  else
    path3B(s);
  // For 3A and 3B, bit 31 follows the low-IF condition and bit 18 the counter flag, applied after
  // the recipe.
  put(s, 31, s->lowIFMode == 1 && s->refInternal == 1);
  put(s, 18, s->counterEnabled == 1);
  return 0;
}

// On 3C the single preamp switch maps to stage 1, on 3A and 3B to preamplifierEnabled; either way
// the DUT path is reprogrammed at once.
int TAVO20G_ALG_3_enablePreamplifier(TAVO20G_ALG_3* s) {
  if (is3C(s))
    s->preampStage1 = 1;
  else
    s->preamplifierEnabled = 1;
  return TAVO20G_ALG_3_setDUTPath(s);
}

int TAVO20G_ALG_3_disablePreamplifier(TAVO20G_ALG_3* s) {
  if (is3C(s))
    s->preampStage1 = 0;
  else
    s->preamplifierEnabled = 0;
  return TAVO20G_ALG_3_setDUTPath(s);
}

// 3C always reports 0 here; its stages are read through isPreamplifierIndexEnabled.
int TAVO20G_ALG_3_isPreamplifierEnabled(TAVO20G_ALG_3* s) { return is3C(s) ? 0 : s->preamplifierEnabled; }

namespace {
// Maps a 1-based stage index to its flag; 0 or anything above 4 gives null.
int32_t* stage(TAVO20G_ALG_3* s, uint32_t index) {
  switch (index) {
    case 1: return &s->preampStage1;
    case 2: return &s->preampStage2;
    case 3: return &s->preampStage3;
    case 4: return &s->preampStage4;
    default: return nullptr;
  }
}
// Non-3C boards ignore stage calls and return 0; a bad index returns kScpiIllegalParameterValue
// without changing anything.
int switchStage(TAVO20G_ALG_3* s, uint32_t index, int32_t on) {
  if (!is3C(s)) return 0;
  int32_t* flag = stage(s, index);
  if (!flag) return kScpiIllegalParameterValue;
  *flag = on;
  return TAVO20G_ALG_3_setDUTPath(s);
}
}  // namespace

int TAVO20G_ALG_3_enablePreamplifierIndex(TAVO20G_ALG_3* s, uint32_t index) { return switchStage(s, index, 1); }
int TAVO20G_ALG_3_disablePreamplifierIndex(TAVO20G_ALG_3* s, uint32_t index) { return switchStage(s, index, 0); }
int TAVO20G_ALG_3_isPreamplifierIndexEnabled(TAVO20G_ALG_3* s, uint32_t index) {
  if (!is3C(s)) return 0;
  int32_t* flag = stage(s, index);
  // Returns the flag, or the error code for a bad index, in the same int.
  return flag ? *flag : kScpiIllegalParameterValue;
}

// Only stores the flag; the hardware follows on the next setDUTPath or setIFPath, and both also
// need refInternal for the low-IF settings.
int TAVO20G_ALG_3_enableLowIFMode(TAVO20G_ALG_3* s) {
  s->lowIFMode = 1;
  return 0;
}
int TAVO20G_ALG_3_disableLowIFMode(TAVO20G_ALG_3* s) {
  s->lowIFMode = 0;
  return 0;
}

// Each case first writes a fixed pattern on bits 49, 48, 29 and 30 and, with low IF active,
// overrides part of it; an unknown ifPath returns an error and leaves the bits as they were.
int TAVO20G_ALG_3_setIFPath(TAVO20G_ALG_3* s) {
  const bool lowIF = s->lowIFMode == 1 && s->refInternal == 1;
  switch (s->ifPath) {
    case 0:
      run(s, {C(49), C(48), S(29), S(30)});
      if (lowIF) run(s, {S(49), C(29), S(30)});
      return 0;
    case 1:
      run(s, {C(29), C(49), C(48), S(30)});
      return 0;
    case 2:
      run(s, {C(49), C(48), S(29), C(30)});
      if (lowIF) run(s, {S(48), C(29), S(30)});
      return 0;
    default:
      return kScpiIllegalParameterValue;
  }
}

// refPath is checked before refSource, so a bad refPath fails even when refSource is valid. Source
// 0 drives only bit 19 from refPath; source 1 drives bit 62 from refPath and bit 63, which is on
// unless ifPath is 0.
int TAVO20G_ALG_3_setReferencePathandSource(TAVO20G_ALG_3* s) {
  if (s->refPath != 0 && s->refPath != 1) return kScpiIllegalParameterValue;
  if (s->refSource == 0) {
    put(s, 19, s->refPath == 1);
    return 0;
  }
  if (s->refSource != 1) return kScpiIllegalParameterValue;
  if (s->refPath == 1) {
    run(s, {S(62)});
    printd("TAVO20G_ALG: EXT REF HIGH \n");
  } else {
    run(s, {C(62)});
  }
  put(s, 63, s->ifPath != 0);
  return 0;
}

// setFrequency is re-run with the stored frequency because its path choice reads refInternal: with
// the external reference it never chooses path 4. The result returned is that of the tune-mux
// refresh only.
int TAVO20G_ALG_3_setRefInternal(TAVO20G_ALG_3* s) {
  s->refPath = 0;
  s->refInternal = 1;
  TAVO20G_ALG_3_setFrequency(s, s->frequency);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

int TAVO20G_ALG_3_setRefExternalDirect(TAVO20G_ALG_3* s) {
  s->refPath = 1;
  s->refInternal = 0;
  TAVO20G_ALG_3_setFrequency(s, s->frequency);
  return TAVO20G_ALG_3_refreshTuneMuxConfiguration(s);
}

// A ratio below 1 would reach the UXN code as a wrapped 7-bit value.
int TAVO20G_ALG_3_setPrescaler(TAVO20G_ALG_3* s, int ratio) {
  // Example: 0 gives 1, 200 gives 127, and 8 stays 8.
  s->prescaler = ratio < 1 ? 1 : ratio >= 128 ? 127 : ratio;
  return 0;
}

// ---- counter -------------------------------------------------------------------------

int TAVO20G_ALG_3_enableFrequencyCounter(TAVO20G_ALG_3* s, double f) {
  // A version matching none of 3A, 3B or 3C returns 0 with the counter left off.
  if (!is3A(s) && !is3B(s) && !is3C(s)) return 0;
  s->counterEnabled = 1;
  run(s, {S(53), C(28), C(36), S(37)});
  // At or below 1.3 GHz the counter uses path 0 with UXN code 0 and a variant-specific op set.
  if (f <= 1.3e9) {
    s->dutPath = 0;
    s->prescaler = 1;
    programUXN40(s, 0);
    run(s, {C(55)});
    if (is3A(s))
      run(s, {S(41), S(18), C(2), C(31), S(17)});
    else if (is3B(s))
      run(s, {C(31), S(41), S(18), C(2), S(17)});
    else
      run(s, {S(17), S(41)});
    run(s, {S(24)});
    return 0;
  }
  s->dutPath = 4;
  if (is3A(s))
    run(s, {S(59)});
  else
    run(s, {C(64), S(40)});
  run(s, {C(60), C(61)});
  // The prescaler is 1 up to 3 GHz and 4 up to 5 GHz, then 8 on 3A, 16 on 3B and 32 on 3C; 3A
  // switches to 16 above 9 GHz. Example: 3B at 6 GHz gives 16, and 3A at 10 GHz gives 16.
  s->prescaler = f > 3e9 ? 4 : 1;
  if (f > 5e9) s->prescaler = is3A(s) ? 8 : is3B(s) ? 16 : 32;
  if (is3A(s) && f > 9e9) s->prescaler = 16;
  // The UXN code is loaded between two 200 µs waits, after the op on bit 55 and before the ops on
  // bits 41 and 24.
  run(s, {S(55)});
  vlstuff_delay_us(200);
  programUXN40(s, static_cast<uint32_t>(s->prescaler));
  run(s, {C(41)});
  vlstuff_delay_us(200);
  run(s, {S(24)});
  return 0;
}

int TAVO20G_ALG_3_disableFrequencyCounter(TAVO20G_ALG_3* s) {
  // Returns at once if the counter is off, so repeated calls write no registers. dutPath and
  // prescaler stay as the counter set them until the next setFrequency picks them again.
  if (s->counterEnabled == 0) return 0;
  s->counterEnabled = 0;
  run(s, {C(53), S(28), C(36), S(37), C(24)});
  programUXN40(s, 0);
  run(s, {C(55)});
  if (is3C(s)) {
    run(s, {C(41)});
  } else {
    if (s->dutPath == 0) run(s, {C(18)});
    run(s, {S(2)});
  }
  return 0;
}

// The three bits are decided in turn and each later branch overwrites counter: 0 to 3 gives 1, 4
// to 15 gives 4, 16 to 63 gives 16, and 64 and up gives 64. Example: ratio 20 passes the first two
// tests but not the third, leaving 16.
int TAVO20G_ALG_3_setCounter(TAVO20G_ALG_3* s, uint32_t ratio) {
  if (ratio < 4) {
    run(s, {S(42)});
    s->counter = 1;
  } else {
    run(s, {C(42)});
    s->counter = 4;
  }
  if (ratio > 15) {
    run(s, {C(43)});
    s->counter = 16;
  } else {
    run(s, {S(43)});
  }
  if (ratio > 63) {
    run(s, {C(44)});
    s->counter = 64;
  } else {
    run(s, {S(44)});
  }
  return 0;
}

// ---- the family table -------------------------------------------------------------------

namespace {
// Each table entry takes the generic board and reaches its family-3 state through st.
TAVO20G_ALG_3* st(TAVO20G_ALG* b) { return &b->alg3; }
}  // namespace

// Fixed entries: the limits are 900 kHz and 40.5 GHz, and setOpenMode and getDeviceStatus always
// return 0. The auto-prescaler entries store the flag and return 0 through a comma expression.
const AlgFamilyOps TAVO20G_ALG_3_ops = {
    .init = TAVO20G_ALG_3_init,
    .setFrequency = [](TAVO20G_ALG* b, vlfreq f) { return TAVO20G_ALG_3_setFrequency(st(b), f); },
    .getFrequencyMixer = [](TAVO20G_ALG* b) { return st(b)->frequencyMixer; },
    .getFrequencyMin = [](TAVO20G_ALG*) { return vlfreq{900000, 0}; },
    .getFrequencyMax = [](TAVO20G_ALG*) { return vlfreq{40500000000, 0}; },
    .getDUTPath = [](TAVO20G_ALG* b) { return st(b)->dutPath; },
    .setDUTPath = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setDUTPath(st(b)); },
    .setPrescaler = [](TAVO20G_ALG* b, int ratio) { return TAVO20G_ALG_3_setPrescaler(st(b), ratio); },
    .getPrescaler = [](TAVO20G_ALG* b) { return st(b)->prescaler; },
    .enableAutoPrescaler = [](TAVO20G_ALG* b) { return st(b)->autoPrescaler = 1, 0; },
    .disableAutoPrescaler = [](TAVO20G_ALG* b) { return st(b)->autoPrescaler = 0, 0; },
    .isAutoPrescaler = [](TAVO20G_ALG* b) { return st(b)->autoPrescaler; },
    .setDUTAttenuation = [](TAVO20G_ALG* b, uint32_t steps) { return TAVO20G_ALG_3_setDUTAttenuation(st(b), steps); },
    .getDUTAttenuation = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_getDUTAttenuation(st(b)); },
    .setDUTAttenuationIndex = [](TAVO20G_ALG* b, uint32_t index, uint32_t steps) {
      return TAVO20G_ALG_3_setDUTAttenuationIndex(st(b), index, steps);
    },
    .getDUTAttenuationIndex = [](TAVO20G_ALG* b, uint32_t index) { return TAVO20G_ALG_3_getDUTAttenuationIndex(st(b), index); },
    .enablePreamplifier = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_enablePreamplifier(st(b)); },
    .disablePreamplifier = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_disablePreamplifier(st(b)); },
    .isPreamplifierEnabled = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_isPreamplifierEnabled(st(b)); },
    .enablePreamplifierIndex = [](TAVO20G_ALG* b, uint32_t i) { return TAVO20G_ALG_3_enablePreamplifierIndex(st(b), i); },
    .disablePreamplifierIndex = [](TAVO20G_ALG* b, uint32_t i) { return TAVO20G_ALG_3_disablePreamplifierIndex(st(b), i); },
    .isPreamplifierIndexEnabled = [](TAVO20G_ALG* b, uint32_t i) { return TAVO20G_ALG_3_isPreamplifierIndexEnabled(st(b), i); },
    .enableLowIFMode = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_enableLowIFMode(st(b)); },
    .disableLowIFMode = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_disableLowIFMode(st(b)); },
    .isLowIFModeEnabled = [](TAVO20G_ALG* b) { return st(b)->lowIFMode; },
    .enableFrequencyCounter = [](TAVO20G_ALG* b, double hz) { return TAVO20G_ALG_3_enableFrequencyCounter(st(b), hz); },
    .disableFrequencyCounter = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_disableFrequencyCounter(st(b)); },
    .setCounter = [](TAVO20G_ALG* b, uint32_t ratio) { return TAVO20G_ALG_3_setCounter(st(b), ratio); },
    .getCounter = [](TAVO20G_ALG* b) { return st(b)->counter; },
    .setIFGain = [](TAVO20G_ALG* b, uint32_t db) { return TAVO20G_ALG_3_setIFGain(st(b), db); },
    .getIFGain = [](TAVO20G_ALG* b) { return st(b)->ifGain; },
    .getIFGainList = [](TAVO20G_ALG* b, char* text) { return TAVO20G_ALG_3_getIFGainList(st(b), text); },
    .setIFMuxPath = [](TAVO20G_ALG* b, int path) { return TAVO20G_ALG_3_setIFMuxPath(st(b), path); },
    .getIFMuxPath = [](TAVO20G_ALG* b) { return st(b)->ifMuxPath; },
    .setIFMuxDC = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxDC(st(b)); },
    .setIFMuxBP5M = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxBP5M(st(b)); },
    .setIFMuxBP50M = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxBP50M(st(b)); },
    .setIFMuxBPxM = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxBP20M(st(b)); },
    .setIFMuxBP100M = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxBP100M(st(b)); },
    .setIFMuxBBIn = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setIFMuxBBIn(st(b)); },
    .setOperationMode = [](TAVO20G_ALG* b, int mode) { return TAVO20G_ALG_3_setOperationMode(st(b), mode); },
    .enablePULSE = [](TAVO20G_ALG* b, int on) { return TAVO20G_ALG_3_enablePULSE(st(b), on); },
    .setRefInternal = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefInternal(st(b)); },
    .setRefExternalDirect = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefExternalDirect(st(b)); },
    .setRefTuneSourceLoop = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneSourceLoop(st(b)); },
    .setRefTuneSourceCalibration = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneSourceCalibration(st(b)); },
    .setRefTuneLoadInt = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneLoadInt(st(b)); },
    .setRefTuneLoadExt = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneLoadExt(st(b)); },
    .setRefTuneLoadNone = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneLoadNone(st(b)); },
    .setRefTuneLoadExtHC = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setRefTuneLoadExtHC(st(b)); },
    .setOpenMode = [](TAVO20G_ALG*, int) { return 0; },
    .setLoopFilterR1 = [](TAVO20G_ALG* b, uint32_t ohms) { return TAVO20G_ALG_3_setLoopFilterR1(st(b), ohms); },
    .setLoopFilterR2 = [](TAVO20G_ALG* b, uint32_t ohms) { return TAVO20G_ALG_3_setLoopFilterR2(st(b), ohms); },
    .setLoopFilterR3 = [](TAVO20G_ALG* b, uint32_t ohms) { return TAVO20G_ALG_3_setLoopFilterR3(st(b), ohms); },
    .setLoopFilterCapArray = [](TAVO20G_ALG* b, uint32_t c) { return TAVO20G_ALG_3_setLoopFilterCapArray(st(b), c); },
    .getLoopCListStr = [](TAVO20G_ALG* b, char* text, size_t size) {
      return TAVO20G_ALG_3_getLoopCListStr(st(b), text, size);
    },
    .setAcquisitionShutdownMode = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setAcquisitionShutdownMode(st(b)); },
    .setAcquisitionNormalMode = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_setAcquisitionNormalMode(st(b)); },
    .setAcquisitionDriverVout = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setAcquisitionDriverVout(st(b), v); },
    .setLoopSupplyVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setLoopVDDLimitInt(st(b), v); },
    .getLoopSupplyVoltage = [](TAVO20G_ALG* b) { return st(b)->vddLimitInt; },
    .setLoopSupplyExtVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setLoopVDDLimitExt(st(b), v); },
    .getLoopSupplyExtVoltage = [](TAVO20G_ALG* b) { return st(b)->vddLimitExt; },
    .setLoopSupplyNegVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setLoopVSSLimitInt(st(b), v); },
    .getLoopSupplyNegVoltage = [](TAVO20G_ALG* b) { return st(b)->vssLimitInt; },
    .setLoopSupplyExtNegVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setLoopVSSLimitExt(st(b), v); },
    .getLoopSupplyExtNegVoltage = [](TAVO20G_ALG* b) { return st(b)->vssLimitExt; },
    .setCalTuneVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setCalTuneVoltage(st(b), v); },
    .setExternalTuneVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setExternalTuneVoltage(st(b), v); },
    .getTuneVoltage = [](TAVO20G_ALG* b) { return st(b)->calTuneVoltage; },
    .getExternalTuneVoltage = [](TAVO20G_ALG* b) { return st(b)->externalTuneVoltage; },
    .setDutTuneVoltage = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setDutTuneVoltage(st(b), v); },
    .getDutTuneVoltage = [](TAVO20G_ALG* b) { return st(b)->dutTuneVoltage; },
    .setDutTuneVout = [](TAVO20G_ALG* b, double v) { return TAVO20G_ALG_3_setDutTuneVout(st(b), v); },
    .enableDutTuneVoltage = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_enableDutTuneVoltage(st(b)); },
    .disableDutTuneVoltage = [](TAVO20G_ALG* b) { return TAVO20G_ALG_3_disableDutTuneVoltage(st(b)); },
    .isDutTuneVoltageEnabled = [](TAVO20G_ALG* b) { return st(b)->dutTuneEnabled; },
    .getDutPowerAdcValue = [](TAVO20G_ALG* b, uint16_t* v) { return TAVO20G_ALG_3_getDutPowerAdcValue(st(b), v); },
    .getRefPowerAdcValue = [](TAVO20G_ALG* b, int16_t* v) { return TAVO20G_ALG_3_getRefPowerAdcValue(st(b), v); },
    .getTuneAdcValue = [](TAVO20G_ALG* b, uint16_t* v) { return TAVO20G_ALG_3_getTuneAdcValue(st(b), v); },
    .getDeviceStatus = [](TAVO20G_ALG*) { return 0; },
    .printInfo = [](TAVO20G_ALG* b) { TAVO20G_ALG_3_printInfo(st(b)); },
    .test = [](TAVO20G_ALG* b) { TAVO20G_ALG_3_test(b); },
};
