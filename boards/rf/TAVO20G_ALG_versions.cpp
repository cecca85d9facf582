/*
 * Builds the per-version descriptor table at compile time and hands out its entries by version
 * number. The capability table is stored one row per feature, so a feature's answers for all
 * versions sit on one line; column() transposes it into each descriptor's answers array. Family 1
 * versions share bit-position columns, presets and chip lists where their tables match, while
 * family 3 versions get an all-absent bit column. Every table here is constexpr, so a shape or
 * index error stops the build instead of showing at run time.
 */
#include "boards/rf/TAVO20G_ALG_versions.h"
#include "foundation/scpi_errors.h"

namespace {

// One- and two-letter aliases keep each table row on one line: P marks a present feature, M and U
// are the fixed error answers, and N marks an absent bit.
constexpr int16_t P = ALG_PRESENT;
constexpr int16_t M = kScpiHardwareMissing;  // "Hardware missing"
constexpr int16_t U = kScpiUndefinedHeader;  // "Undefined header"
constexpr uint8_t N = ALG_NO_BIT;
constexpr std::size_t kCaps = static_cast<std::size_t>(AlgCap::COUNT);
constexpr std::size_t kBits = static_cast<std::size_t>(AlgBit::COUNT);

// Absent features per version; columns 1B 1C 2A 2B 2C 2D 3A 3B 3C, rows in
// AlgCap order.
constexpr int16_t kAnswers[kCaps][ALG_VERSION_COUNT] = {
    /* ALWAYS                   */ {P, P, P, P, P, P, P, P, P},
    /* PRESCALER_COMMANDS       */ {M, M, M, P, P, P, M, M, M},
    /* THRESHOLD_FREQUENCY      */ {P, P, P, P, P, P, M, M, M},
    /* DUT_ATTENUATION_SET      */ {P, P, U, U, U, U, M, M, P},
    /* DUT_ATTENUATION_GET      */ {P, P, U, U, U, U, 0, 0, P},
    /* DUT_ATTENUATOR_INDEX_SET */ {M, M, M, M, M, M, M, M, P},
    /* DUT_ATTENUATOR_INDEX_GET */ {0, 0, 0, 0, 0, 0, 0, 0, P},
    /* PREAMPLIFIER_FLAG        */ {P, P, P, P, P, P, P, P, 0},  // 3C answers 0 although it has the stages
    /* PREAMPLIFIER_STAGE_SET   */ {M, M, M, M, M, M, 0, 0, P},
    /* PREAMPLIFIER_STAGE_GET   */ {0, 0, 0, 0, 0, 0, 0, 0, P},
    /* LOW_IF_SET               */ {M, M, M, M, M, M, P, P, P},
    /* LOW_IF_GET               */ {0, 0, 0, 0, 0, 0, P, P, P},
    /* RFIN_SELECT              */ {P, P, P, P, P, P, M, M, M},
    /* COUNTER_SWITCH           */ {M, M, P, P, P, P, P, P, P},
    /* COUNTER_MUX              */ {M, M, M, P, P, P, M, M, M},
    /* FM_DISCRIMINATOR_SET     */ {M, M, P, M, M, M, M, M, M},
    /* FM_DISCRIMINATOR_GET     */ {P, P, P, P, P, P, 0, 0, 0},
    /* REF_EXTERNAL_ATT_AMP     */ {P, P, P, P, P, P, M, M, M},
    /* REF_ATTENUATOR           */ {P, P, P, P, P, P, M, M, M},
    /* TUNE_SOURCE_NONE         */ {P, P, P, P, P, P, M, M, M},
    /* TUNE_LOAD_INT_EXT        */ {P, P, P, P, P, P, M, M, M},
    /* TUNE_LOAD_EXT_HC         */ {M, M, M, M, M, M, P, P, P},
    /* CALIBRATION_DRIVER       */ {P, P, P, P, P, P, M, M, M},
    /* VSS_LIMIT_SET            */ {M, M, M, M, M, M, P, P, P},
    /* VSS_LIMIT_GET            */ {0, 0, 0, 0, 0, 0, P, P, P},
    /* DUT_TUNE_SWITCH          */ {M, M, M, P, P, P, P, P, P},
    /* REF_POWER_READ           */ {M, M, P, M, M, M, P, M, M},
    /* TUNE_ADC_READ            */ {M, M, P, P, P, P, P, P, P},
    /* OFFSET_ADC_READ          */ {M, M, P, M, M, M, M, M, M},
};

// Bit-position table columns, entries in AlgBit order.
using Bits = std::array<uint8_t, kBits>;
// Each entry is the register bit position of the AlgBit at that index, or N where 1B/1C lack that
// bit; for example LP_C_SW_IN4_BIT, index 29, sits at bit 29.
constexpr Bits kBits1B = {1, 2, 3, N, 21, N, N, N, N, N, N, N, N, 30, N, 31, N, N,
                          24, N, N, N, N, N, N, N, 26, 27, 28, 29, N, N, N, N, N};
// 2A and 2B/2C/2D differ only at index 18, DUT_PD_EN_BIT, which is bit 35 on 2A and absent on the
// others.
constexpr Bits kBits2A = {0,  1,  2,  3,  4,  6,  7,  8,  9,  10, 13, 14, 15, 16, 17, 18, 20, 22,
                          35, 24, 25, 26, 27, 28, 29, 31, 42, 40, 39, 41, 43, 44, 45, 46, N};
constexpr Bits kBits2B = {0, 1,  2,  3,  4,  6,  7,  8,  9,  10, 13, 14, 15, 16, 17, 18, 20, 22,
                          N, 24, 25, 26, 27, 28, 29, 31, 42, 40, 39, 41, 43, 44, 45, 46, N};
// A short column would zero-fill its tail instead of marking it absent.
static_assert(kBits1B.back() == N && kBits2A.back() == N && kBits2B.back() == N);
// These spot checks on single entries make a column shifted by one position against the enum fail
// at compile time.
static_assert(kBits1B[static_cast<std::size_t>(AlgBit::LP_C_SW_IN4_BIT)] == 29);
static_assert(kBits2A[static_cast<std::size_t>(AlgBit::DUT_PD_EN_BIT)] == 35);
// All-absent column for family 3, filled by a lambda evaluated at compile time rather than
// spelling out 35 N entries.
constexpr Bits kNoBits = [] {
  Bits b{};
  b.fill(N);
  return b;
}();

using Preset = std::array<uint8_t, ALG_MAX_REGISTER_BYTES>;
// Only the first registerBytes bytes count (5 for 1B/1C, 6 for 2A-2D); std::array zero-fills the
// rest up to nine.
constexpr Preset kPreset1B = {0x00, 0xEC, 0xB3, 0xBF, 0xD0};
constexpr Preset kPreset2A = {0x00, 0xD5, 0x80, 0x34, 0x08, 0x00};
// 2B/2C/2D differ from 2A only in byte 4.
constexpr Preset kPreset2B = {0x00, 0xD5, 0x80, 0x34, 0x04, 0x00};

using C = AlgChip;
using Chips = std::array<AlgChipSlot, ALG_MAX_CHIPS>;
// Ten slots, matching chipCount 10 in kVersions; the two remaining slots are value-initialised to
// the first enumerator with offset 0 and lie beyond chipCount. Pairs of potentiometers share one
// SPI offset, 8 and 9.
constexpr Chips kChips1B = {{{C::hmc624_dut_att, 1},
                             {C::ad7940_dut_pd, 2},
                             {C::adf4106_cnt_pll, 4},
                             {C::ad5293_pot1_lf, 8},
                             {C::ad5293_pot2_lf, 8},
                             {C::ad5293_pot3_aq, 9},
                             {C::ad5293_pot4_aq, 9},
                             {C::ad5293_pot5_cal, 10},
                             {C::ad5293_pot6_lpwr, 11},
                             {C::hmc624_ref_att, 12}}};
// Nine slots shared by 2A-2C; only the chip at offset 7 varies, ad5640_if_offset on 2A and
// ad5640_dut_vtune_pulse_th on 2B/2C.
constexpr Chips chips2(AlgChip dac7) {
  return {{{C::ad7940_dut_pd, 1},
           {C::ad7940_tune, 2},
           {C::ad5293_pot1_lf, 3},
           {C::ad5293_pot2_lf, 3},
           {C::ad5293_pot3_aq, 4},
           {C::ad5293_pot4_aq, 4},
           {C::ad5293_pot5_cal, 5},
           {C::ad5293_pot6_lpwr, 6},
           {dac7, 7}}};
}
// 2D adds the ad5760 at offset 8 and lists it before the offset-7 DAC, since slots follow set-up
// order rather than offset order.
constexpr Chips kChips2D = {{{C::ad7940_dut_pd, 1},
                             {C::ad7940_tune, 2},
                             {C::ad5293_pot1_lf, 3},
                             {C::ad5293_pot2_lf, 3},
                             {C::ad5293_pot3_aq, 4},
                             {C::ad5293_pot4_aq, 4},
                             {C::ad5293_pot5_cal, 5},
                             {C::ad5293_pot6_lpwr, 6},
                             {C::ad5760_dut_vtune, 8},
                             {C::ad5640_dut_vtune_pulse_th, 7}}};

// Copies one version's column of kAnswers into a per-feature array; v must be below
// ALG_VERSION_COUNT, and because kVersions is constexpr, an out-of-range v fails the build.
constexpr std::array<int16_t, kCaps> column(uint32_t v) {
  std::array<int16_t, kCaps> a{};
  for (std::size_t c = 0; c < kCaps; ++c) a[c] = kAnswers[c][v];
  return a;
}

// Family 3: bits 0, 23, 30, 34, 36, 37, 41, and 17 on 3C. Its bits are fixed
// numbers, so the bit-position column stays empty.
constexpr Preset kPreset3AB = {0x01, 0x00, 0x80, 0x40, 0x34, 0x02, 0x00, 0x00, 0x00};
// Differs from kPreset3AB only in byte 2.
constexpr Preset kPreset3C = {0x01, 0x00, 0x82, 0x40, 0x34, 0x02, 0x00, 0x00, 0x00};
// Nine slots are common to family 3 and slot 9 onward depends on c, so 3C fills twelve slots
// (chipCount 12) and 3A/3B fill ten.
constexpr Chips chips3(bool c) {
  Chips chips = {{{C::ad7940_dut_pd, 1},
                  {C::ad7940_tune, 6},
                  {C::ad5293_pot1_lf, 5},
                  {C::ad5293_pot2_lf, 5},
                  {C::ad5293_pot3_aq, 4},
                  {C::ad5293_pot4_aq, 4},
                  {C::ad5293_pot5_clamp_pos, 3},
                  {C::ad5293_pot6_clamp_neg, 3},
                  {C::ad5760_dut_vtune, 7}}};
  if (c) {
    chips[9] = {C::ad5643_pulse_th_amp_control, 2};
    chips[10] = {C::dat31_dut_dat_lsb, 8};
    chips[11] = {C::hmc1018_dut_dat_usb_lm, 9};
  } else {
    chips[9] = {C::ad5640_dac_pulse_th, 2};
  }
  return chips;
}

// Indexed by version number, with fields in AlgVersionInfo order; for example version 3 is 2B:
// family 1, six register bytes, nine chips, and answers from column 3.
constexpr AlgVersionInfo kVersions[ALG_VERSION_COUNT] = {
    {"TAVO20G_ALG_1B", 1, 5, kPreset1B, kBits1B, 10, kChips1B, column(0)},
    {"TAVO20G_ALG_1C", 1, 5, kPreset1B, kBits1B, 10, kChips1B, column(1)},
    {"TAVO20G_ALG_2A", 1, 6, kPreset2A, kBits2A, 9, chips2(C::ad5640_if_offset), column(2)},
    {"TAVO20G_ALG_2B", 1, 6, kPreset2B, kBits2B, 9, chips2(C::ad5640_dut_vtune_pulse_th), column(3)},
    {"TAVO20G_ALG_2C", 1, 6, kPreset2B, kBits2B, 9, chips2(C::ad5640_dut_vtune_pulse_th), column(4)},
    {"TAVO20G_ALG_2D", 1, 6, kPreset2B, kBits2B, 10, kChips2D, column(5)},
    {"TAVO20G_ALG_3A", 3, 9, kPreset3AB, kNoBits, 10, chips3(false), column(6)},
    {"TAVO20G_ALG_3B", 3, 9, kPreset3AB, kNoBits, 10, chips3(false), column(7)},
    {"TAVO20G_ALG_3C", 3, 9, kPreset3C, kNoBits, 12, chips3(true), column(8)},
};

}  // namespace

// The unsigned comparison turns away every number from 9 up, including a negative value converted
// to uint32_t, with null instead of an index past the table.
const AlgVersionInfo* algVersionInfo(uint32_t version) {
  return version < ALG_VERSION_COUNT ? &kVersions[version] : nullptr;
}
