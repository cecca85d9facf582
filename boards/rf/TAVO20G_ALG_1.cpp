/*
 * Start-up and the simple operations of family 1, with their state in the alg1 member of the board
 * union, gathered into the table TAVO20G_ALG_1_ops. Switch changes are recipes of bit-position
 * entries that alg1Run maps through the version descriptor onto the cached shift-register image
 * sri. Setters of modes and ratios only store values for the frequency and signal modules to read.
 * TAVO20G_ALG_1_init must run first, because it stores the version every check reads and sets up
 * sri and the chips. It also needs the shared block bound, since it writes the high threshold
 * there and getIFMuxPath reads it.
 */
#include "boards/rf/TAVO20G_ALG_1.h"
#include "foundation/scpi_errors.h"

#include <cstdio>

#include "boards/rf/TAVO20G_ALG.h"
#include "boards/rf/TAVO20G_ALG_family.h"
#include "boards/rf/TAVO20G_ALG_menu.h"
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"

namespace {

constexpr uint32_t kPotKind100k = 2;

// This is only meaningful when the record's version is family 1, which init checks before anything
// else uses the state.
TAVO20G_ALG_1* st(TAVO20G_ALG* b) { return &b->alg1; }
// Versions 0 and 1 are the 1B/1C boards, 2 is 2A, 3 and 4 are 2B/2C, and 5 is 2D.
bool is1BC(const TAVO20G_ALG* b) { return b->alg1.version <= 1; }
bool is2A(const TAVO20G_ALG* b) { return b->alg1.version == 2; }
bool is2D(const TAVO20G_ALG* b) { return b->alg1.version == 5; }

// ---- start-up ----------------------------------------------------------------

constexpr AlgStep kStartupBits[] = {rf::S(28u), rf::S(15u), rf::S(12u)};
// The numbers are AlgBit entries, not register bits; alg1Bit maps them per version, and steps run
// in array order.
constexpr AlgStep kRefInternal1BC[] = {rf::C(37u), rf::S(38u), rf::C(39u)};
constexpr AlgStep kRefExternalDirect1BC[] = {rf::C(37u), rf::C(38u), rf::C(39u)};
constexpr AlgStep kRefExternalAttAmp1BC[] = {rf::S(37u), rf::C(38u), rf::S(39u)};
constexpr AlgStep kRefInternal2A[] = {rf::C(33u)};
constexpr AlgStep kRefExternalAttAmp2A[] = {rf::S(33u)};
constexpr AlgStep kDutTuneOn[] = {rf::S(47u)};
constexpr AlgStep kDutTuneOff[] = {rf::C(47u)};
constexpr AlgStep kDutCntMuxOn[] = {rf::S(3u)};
constexpr AlgStep kDutCntMuxOff[] = {rf::C(3u)};

// The chip's address is the board base plus the slot offset from the version descriptor, so only
// the chips that the descriptor lists get initialised.
void setUpChip(TAVO20G_ALG_1* s, const AlgChipSlot& slot) {
  uint32_t a = s->spiBase + slot.offset;
  switch (slot.chip) {
    case AlgChip::hmc624_dut_att: HMC624_init(&s->hmc624_dut_att, a); break;
    case AlgChip::ad7940_dut_pd: AD7940_init(&s->ad7940_dut_pd, a, 0); break;
    case AlgChip::ad7940_tune: AD7940_init(&s->ad7940_tune, a, 0); break;
    case AlgChip::adf4106_cnt_pll: ADF4106_init(&s->adf4106_cnt_pll, a, 0); break;
    case AlgChip::ad5293_pot1_lf: AD5293_init(&s->ad5293_pot1_lf, a, kPotKind100k); break;
    case AlgChip::ad5293_pot2_lf: AD5293_init(&s->ad5293_pot2_lf, a, kPotKind100k); break;
    case AlgChip::ad5293_pot3_aq: AD5293_init(&s->ad5293_pot3_aq, a, kPotKind100k); break;
    case AlgChip::ad5293_pot4_aq: AD5293_init(&s->ad5293_pot4_aq, a, kPotKind100k); break;
    case AlgChip::ad5293_pot5_cal: AD5293_init(&s->ad5293_pot5_cal, a, kPotKind100k); break;
    case AlgChip::ad5293_pot6_lpwr: AD5293_init(&s->ad5293_pot6_lpwr, a, kPotKind100k); break;
    case AlgChip::hmc624_ref_att: HMC624_init(&s->hmc624_ref_att, a); break;
    case AlgChip::ad5640_if_offset: AD5640_init(&s->ad5640_if_offset, a, 0); break;
    case AlgChip::ad5640_dut_vtune_pulse_th: AD5640_init(&s->ad5640_dut_vtune_pulse_th, a, 0); break;
    case AlgChip::ad5760_dut_vtune: AD5760_init(&s->ad5760_dut_vtune, a); break;
    default: break;  // family-3 chips
  }
}

// The stored frequency once more, through the family's frequency setting.
int reapplyFrequency(TAVO20G_ALG* b) { return TAVO20G_ALG_1_setFrequency(b, st(b)->frequency); }

// ---- operations of the record ------------------------------------------------

vlfreq getFrequencyMixer(TAVO20G_ALG* b) { return st(b)->frequencyMixer; }
// The limits are fixed and the same for every family-1 version.
vlfreq getFrequencyMin(TAVO20G_ALG*) { return vlfreq{1000000, 0}; }
vlfreq getFrequencyMax(TAVO20G_ALG*) { return vlfreq{30000000000, 0}; }
int getDUTPath(TAVO20G_ALG* b) { return st(b)->dutPath; }

int setPrescaler(TAVO20G_ALG* b, int ratio) {
  // Ratios are rounded up to a power of two and only stored. For example, 0 gives 1, 3 gives 4,
  // and 6 gives 8, while 1, 2 and 4 are kept, as are negative values.
  st(b)->prescaler = ratio == 0 ? 1 : ratio == 3 ? 4 : ratio > 4 ? 8 : ratio;
  return 0;
}
int getPrescaler(TAVO20G_ALG* b) { return st(b)->prescaler; }
int enableAutoPrescaler(TAVO20G_ALG* b) {
  st(b)->autoPrescaler = 1;
  return 0;
}
int disableAutoPrescaler(TAVO20G_ALG* b) {
  printd("board->autoPrescaler = FALSE;\n");
  st(b)->autoPrescaler = 0;
  return 0;
}
int isAutoPrescaler(TAVO20G_ALG* b) { return st(b)->autoPrescaler; }
int setPrescalerAuto(TAVO20G_ALG* b) { return enableAutoPrescaler(b); }
// Manual mode also resets the ratio to 1, unlike disableAutoPrescaler, which keeps the stored
// ratio.
int setPrescalerManual(TAVO20G_ALG* b) {
  st(b)->prescaler = 1;
  st(b)->autoPrescaler = 0;
  return 0;
}
// The value is only stored, in MHz.
int setPrescalerThresholdFrequency(TAVO20G_ALG* b, uint32_t mhz) {
  st(b)->threshold = mhz;
  return 0;
}
// The value is read from the HMC624 driver's record, not from the dutAttenuation field.
int getDUTAttenuation(TAVO20G_ALG* b) { return static_cast<int>(HMC624_getAttenuation(&st(b)->hmc624_dut_att)); }
int isPreamplifierEnabled(TAVO20G_ALG* b) { return st(b)->preamplifierEnabled; }

int getCounter(TAVO20G_ALG* b) { return st(b)->counter; }
// This returns 0 whatever happens; on a version without entry 3 the step still writes the register
// unchanged.
int setDutCntMux(TAVO20G_ALG* b) {
  alg1Run(b, kDutCntMuxOn);
  return 0;
}
int clearDutCntMux(TAVO20G_ALG* b) {
  alg1Run(b, kDutCntMuxOff);
  return 0;
}

int getIFGain(TAVO20G_ALG* b) { return st(b)->ifGain; }
// The path lives in the shared block, so boards A and B report the same value and the record must
// be bound.
int getIFMuxPath(TAVO20G_ALG* b) { return b->shared->selectedPath; }
int isFMDiscriminatorEnabled(TAVO20G_ALG* b) { return st(b)->fmDiscriminatorEnabled; }
int setOperationMode(TAVO20G_ALG* b, int mode) {
  st(b)->operationMode = mode;
  return 0;
}

// The 2A-2D reference follows from the frequency setting; 1B/1C switch it
// directly.
int setRefInternal(TAVO20G_ALG* b) {
  // The flag is set before the frequency is reapplied because, on 2A-2D, the reference selection
  // comes from the frequency setting.
  st(b)->refInternal = 1;
  if (is1BC(b)) {
    alg1Run(b, kRefInternal1BC);
    return 0;
  }
  if (is2A(b)) alg1Run(b, kRefInternal2A);
  // The frequency and tune-routing results are dropped; the entry answers 0.
  reapplyFrequency(b);
  refreshTuneMuxConfiguration(b);
  return 0;
}
int setRefExternalDirect(TAVO20G_ALG* b) {
  st(b)->refInternal = 0;
  if (is1BC(b)) {
    alg1Run(b, kRefExternalDirect1BC);
    return 0;
  }
  reapplyFrequency(b);
  refreshTuneMuxConfiguration(b);
  return 0;
}
// On 1B/1C this runs the recipe and sets the reference attenuator to 0, and on 2A it runs the
// recipe and reapplies the frequency. On 2B-2D only the flag changes.
int setRefExternalAttAMP(TAVO20G_ALG* b) {
  st(b)->refInternal = 0;
  if (is1BC(b)) {
    printd("selected external with AMP\n");
    alg1Run(b, kRefExternalAttAmp1BC);
    HMC624_setAttenuation(&st(b)->hmc624_ref_att, 0);
  } else if (is2A(b)) {
    printd("selected external LO3 (>1.5 GHz, external)\n");
    alg1Run(b, kRefExternalAttAmp2A);
    reapplyFrequency(b);
    refreshTuneMuxConfiguration(b);
  }
  return 0;
}
int setRefExtAttenuation(TAVO20G_ALG* b, uint32_t steps) {
  // Versions other than 1B/1C ignore the step count and still answer 0.
  if (is1BC(b)) HMC624_setAttenuation(&st(b)->hmc624_ref_att, steps);
  return 0;
}
int setOpenMode(TAVO20G_ALG* b, int flag) {
  st(b)->openMode = flag;
  return 0;
}

// These getters return the cached values; no ADC is read.
double getLoopSupplyVoltage(TAVO20G_ALG* b) { return st(b)->loopSupplyVoltage; }
double getTuneVoltage(TAVO20G_ALG* b) { return st(b)->calTuneVoltage; }
double getExternalTuneVoltage(TAVO20G_ALG* b) { return st(b)->externalTuneVoltage; }
double getDutTuneVoltage(TAVO20G_ALG* b) { return st(b)->dutTuneVoltage; }

// DUT tune DAC: 14-bit AD5640 behind a x3.9 amplifier on 2B/2C (its output
// switch follows), 16-bit AD5760 spanning -5.25 V to 21 V on 2D.
int setDutTuneVout(TAVO20G_ALG* b, double v) {
  // Values above 21 V clamp to the top code, and values below the lower limit or NaN give 0, since
  // !(v >= x) is true for NaN. On 2B/2C, 10 V gives 10/5*16383*1000/3900/1.252666667 ≈ 6706.9,
  // which truncates to 6706; the output switch is then turned on.
  TAVO20G_ALG_1* s = st(b);
  uint32_t version = s->version;
  if (version == 3 || version == 4) {
    uint32_t code = v > 21.0 ? 10731u
                    : !(v >= 0.0) ? 0u
                              : static_cast<uint32_t>(static_cast<float>(v / 5 * 16383 * 1000 / 3900 / 1.252666667));
    int r = AD5640_setValue(&s->ad5640_dut_vtune_pulse_th, code);
    alg1Run(b, kDutTuneOn);
    return r;
  }
  if (version == 5) {
    // 2D maps -5.25 V to 0 and 21 V to 65535, so 0 V gives 5.25*65535/26.25 = 13107.
    uint32_t code = v > 21.0 ? 65535u
                    : !(v >= -5.25) ? 0u
                                : static_cast<uint32_t>(static_cast<float>((v + 5.25) * 65535 / 26.25));
    return AD5760_setValue(&s->ad5760_dut_vtune, code);
  }
  // On 1B/1C and 2A no DAC is written.
  return kScpiHardwareMissing;
}
int setDutTuneVoltage(TAVO20G_ALG* b, double v) {
  // The voltage is stored even when the version has no DAC, and the DAC's result is returned.
  st(b)->dutTuneVoltage = v;
  return setDutTuneVout(b, v);
}
// This switches the output only; the DAC keeps its last code.
int enableDutTuneVoltage(TAVO20G_ALG* b) {
  st(b)->dutTuneEnabled = 1;
  alg1Run(b, kDutTuneOn);
  return 0;
}
int disableDutTuneVoltage(TAVO20G_ALG* b) {
  st(b)->dutTuneEnabled = 0;
  alg1Run(b, kDutTuneOff);
  return 0;
}
int isDutTuneVoltageEnabled(TAVO20G_ALG* b) { return st(b)->dutTuneEnabled; }
int getDeviceStatus(TAVO20G_ALG*) { return 0; }

// The addresses of the parts are printed first, then each driver's own report; the AD5760 appears
// only on 2D.
void printInfo(TAVO20G_ALG* b) {
  TAVO20G_ALG_1* s = st(b);
  printf("TAVO20G_ALG: %p\n", static_cast<void*>(s));
  printf("\tcontains: \n");
  printf("\t\tsri: %p\n", static_cast<void*>(&s->sri));
  printf("\t\thmc624_dut_att: %p\n", static_cast<void*>(&s->hmc624_dut_att));
  printf("\t\tad7940_dut_pd: %p\n", static_cast<void*>(&s->ad7940_dut_pd));
  printf("\t\tadf4106_cnt_pll: %p\n", static_cast<void*>(&s->adf4106_cnt_pll));
  printf("\t\tad5293_pot1_lf: %p\n", static_cast<void*>(&s->ad5293_pot1_lf));
  printf("\t\tad5293_pot2_lf: %p\n", static_cast<void*>(&s->ad5293_pot2_lf));
  printf("\t\tad5293_pot3_aq: %p\n", static_cast<void*>(&s->ad5293_pot3_aq));
  printf("\t\tad5293_pot4_aq: %p\n", static_cast<void*>(&s->ad5293_pot4_aq));
  printf("\t\tad5293_pot5_cal: %p\n", static_cast<void*>(&s->ad5293_pot5_cal));
  printf("\t\tad5293_pot6_lpwr: %p\n", static_cast<void*>(&s->ad5293_pot6_lpwr));
  printf("\t\thmc624_ref_att: %p\n", static_cast<void*>(&s->hmc624_ref_att));
  if (is2D(b)) printf("\t\tad5760_dut_vtune: %p\n", static_cast<void*>(&s->ad5760_dut_vtune));
  printf("\n");
  SRI_printInfo(&s->sri);
  HMC624_printInfo(&s->hmc624_dut_att);
  AD7940_printInfo(&s->ad7940_dut_pd);
  ADF4106_printInfo(&s->adf4106_cnt_pll);
  AD5293_printInfo(&s->ad5293_pot1_lf);
  AD5293_printInfo(&s->ad5293_pot2_lf);
  AD5293_printInfo(&s->ad5293_pot3_aq);
  AD5293_printInfo(&s->ad5293_pot4_aq);
  AD5293_printInfo(&s->ad5293_pot5_cal);
  AD5293_printInfo(&s->ad5293_pot6_lpwr);
  HMC624_printInfo(&s->hmc624_ref_att);
  if (is2D(b)) AD5760_printInfo(&s->ad5760_dut_vtune);
}

}  // namespace

// ---- helpers -------------------------------------------------------------------

const AlgVersionInfo* alg1Info(const TAVO20G_ALG* b) { return algVersionInfo(b->alg1.version); }

uint32_t alg1Bit(const TAVO20G_ALG* b, AlgBit entry) {
  const AlgVersionInfo* info = alg1Info(b);
  // An unknown version has no descriptor, so every entry maps to ALG_NO_BIT.
  return info ? info->bits[static_cast<size_t>(entry)] : ALG_NO_BIT;
}

void alg1Run(TAVO20G_ALG* b, const AlgStep* steps, unsigned count) {
  ShiftRegisterIn* sri = &st(b)->sri;
  // rf::run walks the steps in order, using the lookup to turn each entry into a register bit and
  // the first callback to set or clear it in sri.
  rf::run(
      rf::Recipe(steps, count),
      [sri](uint32_t bit, bool on) {
        if (on)
          SRI_setBit(sri, bit);
        else
          SRI_clearBit(sri, bit);
      },
      [b](uint32_t entry) { return alg1Bit(b, static_cast<AlgBit>(entry)); });
}

// ---- start-up ------------------------------------------------------------------

void TAVO20G_ALG_1_setDefaults(TAVO20G_ALG_1* s) {
  // Only these fields are reset; the other fields of the record keep their contents.
  s->frequency.whole = 100000000;
  s->loopSupplyVoltage = 11.7;
  s->autoPrescaler = 1;
  s->counter = 64;
  s->dutPath = 4;
  s->dutTuneVoltage = 0.0;
  s->operationMode = 0;
  s->prescaler = 1;
  s->ifGain = 0;
}

int TAVO20G_ALG_1_init(TAVO20G_ALG* b, int boardB, uint32_t version) {
  TAVO20G_ALG_1* s = st(b);
  // The version is stored before alg1Info, because alg1Info reads alg1.version; an unknown or
  // non-family-1 version returns with nothing else changed.
  s->version = version;
  const AlgVersionInfo* info = alg1Info(b);
  if (!info || info->family != 1) return kScpiHardwareMissing;

  TAVO20G_ALG_1_setDefaults(s);
  s->spiBase = boardB ? ALG_BASE_B : ALG_BASE_A;
  printd("TAVO20G_ALG_init(): version %s\n", info->name);

  // The register starts from the descriptor's preset bytes, followed by a 10 ms wait before any
  // chip is addressed.
  SRI_init(&s->sri, s->spiBase, info->preset.data(), info->registerBytes);
  vlstuff_delay_us(10000);
  // This value is shared by both boards, so the last board initialised sets it; 2D later
  // overwrites it with 13100.
  b->shared->threshold_freq_high = 9900;

  for (unsigned i = 0; i < info->chipCount; ++i) setUpChip(s, info->chips[i]);
  // The two pot pairs are chained before SPI control is enabled on all six pots.
  AD5293_daisyChain(&s->ad5293_pot1_lf, &s->ad5293_pot2_lf);
  AD5293_daisyChain(&s->ad5293_pot3_aq, &s->ad5293_pot4_aq);
  AD5293* pots[] = {&s->ad5293_pot1_lf, &s->ad5293_pot2_lf,  &s->ad5293_pot3_aq,
                    &s->ad5293_pot4_aq, &s->ad5293_pot5_cal, &s->ad5293_pot6_lpwr};
  for (AD5293* pot : pots) AD5293_enableSpiControl(pot);

  // 1B/1C configure the counter PLL directly; the other versions set their start-up bits instead.
  if (is1BC(b)) {
    ADF4106_powerUp(&s->adf4106_cnt_pll);
    ADF4106_setMUX(&s->adf4106_cnt_pll, 2);
    ADF4106_setCpPinThreeState(&s->adf4106_cnt_pll);
  } else {
    alg1Run(b, kStartupBits);
  }

  if (is2D(b)) {
    // The default 0 V gives DAC code 13107. After a 10 ms wait the output switch is turned off and
    // pulse mode is disabled.
    setDutTuneVout(b, s->dutTuneVoltage);
    AD5760_setOutputDac(&s->ad5760_dut_vtune);
    vlstuff_delay_us(10000);
    disableDutTuneVoltage(b);
    b->shared->threshold_freq_high = 13100;
    TAVO20G_ALG_1_enablePULSE(b, 0);
  }
  // On 2A-2D this also applies the default frequency of 100000000 through reapplyFrequency; the
  // result is 0.
  return setRefInternal(b);
}

// ---- the family table ----------------------------------------------------------

const AlgFamilyOps TAVO20G_ALG_1_ops = {
    .init = TAVO20G_ALG_1_init,
    .setFrequency = TAVO20G_ALG_1_setFrequency,
    .getFrequencyMixer = getFrequencyMixer,
    .getFrequencyMin = getFrequencyMin,
    .getFrequencyMax = getFrequencyMax,
    .getDUTPath = getDUTPath,
    .setDUTPath = TAVO20G_ALG_1_setDUTPath,
    .setPrescaler = setPrescaler,
    .getPrescaler = getPrescaler,
    .enableAutoPrescaler = enableAutoPrescaler,
    .disableAutoPrescaler = disableAutoPrescaler,
    .isAutoPrescaler = isAutoPrescaler,
    .setPrescalerAuto = setPrescalerAuto,
    .setPrescalerManual = setPrescalerManual,
    .setPrescalerThresholdFrequency = setPrescalerThresholdFrequency,
    .setDUTAttenuation = TAVO20G_ALG_1_setDUTAttenuation,
    .getDUTAttenuation = getDUTAttenuation,
    .enablePreamplifier = TAVO20G_ALG_1_enablePreamplifier,
    .disablePreamplifier = TAVO20G_ALG_1_disablePreamplifier,
    .isPreamplifierEnabled = isPreamplifierEnabled,
    .setDUT_RFinDiv = TAVO20G_ALG_1_setDUT_RFinDiv,
    .setDUT_RFinAmp = TAVO20G_ALG_1_setDUT_RFinAmp,
    .setDUT_RFinDirect = TAVO20G_ALG_1_setDUT_RFinDirect,
    .enableFrequencyCounter = TAVO20G_ALG_1_enableFrequencyCounter,
    .disableFrequencyCounter = TAVO20G_ALG_1_disableFrequencyCounter,
    .setCounter = TAVO20G_ALG_1_setCounter,
    .getCounter = getCounter,
    .setDutCntMux = setDutCntMux,
    .clearDutCntMux = clearDutCntMux,
    .setIFGain = TAVO20G_ALG_1_setIFGain,
    .getIFGain = getIFGain,
    .getIFGainList = TAVO20G_ALG_1_getIFGainList,
    .setIFMuxPath = TAVO20G_ALG_1_setIFMuxPath,
    .getIFMuxPath = getIFMuxPath,
    .setIFMuxDC = TAVO20G_ALG_1_setIFMuxDC,
    .setIFMuxBP5M = TAVO20G_ALG_1_setIFMuxBP5M,
    .setIFMuxBP50M = TAVO20G_ALG_1_setIFMuxBP50M,
    .setIFMuxBPxM = TAVO20G_ALG_1_setIFMuxBPxM,
    .setIFMuxBBIn = TAVO20G_ALG_1_setIFMuxBBIn,
    .enableFMDiscriminator = TAVO20G_ALG_1_enableFMDiscriminator,
    .disableFMDiscriminator = TAVO20G_ALG_1_disableFMDiscriminator,
    .isFMDiscriminatorEnabled = isFMDiscriminatorEnabled,
    .setOperationMode = setOperationMode,
    .enablePULSE = TAVO20G_ALG_1_enablePULSE,
    .setRefInternal = setRefInternal,
    .setRefExternalDirect = setRefExternalDirect,
    .setRefExternalAttAMP = setRefExternalAttAMP,
    .setRefExtAttenuation = setRefExtAttenuation,
    .setRefTuneSourceLoop = TAVO20G_ALG_1_setRefTuneSourceLoop,
    .setRefTuneSourceCalibration = TAVO20G_ALG_1_setRefTuneSourceCalibration,
    .setRefTuneSourceNone = TAVO20G_ALG_1_setRefTuneSourceNone,
    .setRefTuneLoadInt = TAVO20G_ALG_1_setRefTuneLoadInt,
    .setRefTuneLoadExt = TAVO20G_ALG_1_setRefTuneLoadExt,
    .setRefTuneLoadNone = TAVO20G_ALG_1_setRefTuneLoadNone,
    .setRefTuneLoadIntExt = TAVO20G_ALG_1_setRefTuneLoadIntExt,
    .setOpenMode = setOpenMode,
    .setLoopFilterR1 = TAVO20G_ALG_1_setLoopFilterR1,
    .setLoopFilterR2 = TAVO20G_ALG_1_setLoopFilterR2,
    .setLoopFilterR3 = TAVO20G_ALG_1_setLoopFilterR3,
    .setLoopFilterCapArray = TAVO20G_ALG_1_setLoopFilterCapArray,
    .getLoopCListStr = TAVO20G_ALG_1_getLoopCListStr,
    .setAcquisitionShutdownMode = TAVO20G_ALG_1_setAcquisitionShutdownMode,
    .setAcquisitionNormalMode = TAVO20G_ALG_1_setAcquisitionNormalMode,
    .setAcquisitionDriverVout = TAVO20G_ALG_1_setAcquisitionDriverVout,
    .setCalibrationDriverVout = TAVO20G_ALG_1_setCalibrationDriverVout,
    .setLoopSupplyVoltage = TAVO20G_ALG_1_setLoopSupplyVoltage,
    .getLoopSupplyVoltage = getLoopSupplyVoltage,
    .getLoopSupplyExtVoltage = getLoopSupplyVoltage,
    .setCalTuneVoltage = TAVO20G_ALG_1_setCalTuneVoltage,
    .setExternalTuneVoltage = TAVO20G_ALG_1_setExternalTuneVoltage,
    .getTuneVoltage = getTuneVoltage,
    .getExternalTuneVoltage = getExternalTuneVoltage,
    .setDutTuneVoltage = setDutTuneVoltage,
    .getDutTuneVoltage = getDutTuneVoltage,
    .setDutTuneVout = setDutTuneVout,
    .enableDutTuneVoltage = enableDutTuneVoltage,
    .disableDutTuneVoltage = disableDutTuneVoltage,
    .isDutTuneVoltageEnabled = isDutTuneVoltageEnabled,
    .getDutPowerAdcValue = TAVO20G_ALG_1_getDutPowerAdcValue,
    .getRefPowerAdcValue = TAVO20G_ALG_1_getRefPowerAdcValue,
    .getTuneAdcValue = TAVO20G_ALG_1_getTuneAdcValue,
    .getOffsetAdcValue = TAVO20G_ALG_1_getOffsetAdcValue,
    .getDeviceStatus = getDeviceStatus,
    .printInfo = printInfo,
    .test = [](TAVO20G_ALG* b) { TAVO20G_ALG_1_test(b); },
};
