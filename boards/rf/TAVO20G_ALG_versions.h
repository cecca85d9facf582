// What the ALG board versions differ in, as data: one constant descriptor per
// version number (0-8) holding the family, the control register's length and
// preset, the positions of the named register bits, the chips with their SPI
// offsets in set-up order, and each operation's answer where the version
// lacks the feature. Code that differs by version looks here instead of
// testing version numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Named bits of the family-1 control register (entries of the bit-position table).
enum class AlgBit : uint8_t {
  DUT_DIV20G_PWR_EN_BIT,
  DIV20G_SELA_BIT,
  DIV20G_SELB_BIT,
  DUT_CNT_MUX_BIT,
  CNT_PWR_EN_BIT,
  CNT_DIV_MUX_A0_BIT,
  CNT_DIV_MUX_A1_BIT,
  DUT_MUX_A1_BIT,
  CNT_DIV_MUX_A2_BIT,
  DUT_MUX_A0_BIT,
  IF_FILTER_A1_BIT,
  IF_FILTER_A0_BIT,
  IF_CNT_MUX_BIT,
  IF_MUX_VGA1_EN_BIT,
  IF_FM_DEMOD_EN_BIT,
  IF_MUX_VGA2_EN_BIT,
  IF_AC_COUP_MUX_BIT,
  IF_5M_DIS_BIT,
  DUT_PD_EN_BIT,
  IF_50M_EN_BIT,
  IF_20M_EN_BIT,
  IF_MUX_A1_BIT,
  IF_MUX_A0_BIT,
  IF_MUX_EN_BIT,
  IF_BB_AMP_DIS_BIT,
  REF_MUX_BIT,
  LP_C_SW_IN1_BIT,
  LP_C_SW_IN2_BIT,
  LP_C_SW_IN3_BIT,
  LP_C_SW_IN4_BIT,
  TUNE_LOOP_INT_EN_BIT,
  TUNE_LOOP_EXT_EN_BIT,
  TUNE_CAL_EXT_EN_BIT,
  TUNE_CAL_INT_EN_BIT,
  IF_R_LOAD_SEL_BIT,
  COUNT
};
inline constexpr uint8_t ALG_NO_BIT = 255;  // the version has no such bit

// Features a version may lack; the rows of the capability table. The
// operations name theirs in TAVO20G_ALG_ops.def.
enum class AlgCap : uint8_t {
  ALWAYS,
  PRESCALER_COMMANDS,
  THRESHOLD_FREQUENCY,
  DUT_ATTENUATION_SET,
  DUT_ATTENUATION_GET,
  DUT_ATTENUATOR_INDEX_SET,
  DUT_ATTENUATOR_INDEX_GET,
  PREAMPLIFIER_FLAG,
  PREAMPLIFIER_STAGE_SET,
  PREAMPLIFIER_STAGE_GET,
  LOW_IF_SET,
  LOW_IF_GET,
  RFIN_SELECT,
  COUNTER_SWITCH,
  COUNTER_MUX,
  FM_DISCRIMINATOR_SET,
  FM_DISCRIMINATOR_GET,
  REF_EXTERNAL_ATT_AMP,
  REF_ATTENUATOR,
  TUNE_SOURCE_NONE,
  TUNE_LOAD_INT_EXT,
  TUNE_LOAD_EXT_HC,
  CALIBRATION_DRIVER,
  VSS_LIMIT_SET,
  VSS_LIMIT_GET,
  DUT_TUNE_SWITCH,
  REF_POWER_READ,
  TUNE_ADC_READ,
  OFFSET_ADC_READ,
  COUNT
};
// Capability table entry of a feature the version has; any other entry is
// the fixed answer of the operations that need it (-241, -113, or 0).
inline constexpr int16_t ALG_PRESENT = 1;

// The chips of the board records.
enum class AlgChip : uint8_t {
  hmc624_dut_att,
  ad7940_dut_pd,
  ad7940_tune,
  adf4106_cnt_pll,
  ad5293_pot1_lf,
  ad5293_pot2_lf,
  ad5293_pot3_aq,
  ad5293_pot4_aq,
  ad5293_pot5_cal,
  ad5293_pot6_lpwr,
  hmc624_ref_att,
  ad5640_if_offset,
  ad5640_dut_vtune_pulse_th,
  ad5760_dut_vtune,
  // family 3
  ad5293_pot5_clamp_pos,
  ad5293_pot6_clamp_neg,
  ad5640_dac_pulse_th,
  ad5643_pulse_th_amp_control,
  dat31_dut_dat_lsb,
  hmc1018_dut_dat_usb_lm,
};
struct AlgChipSlot {
  AlgChip chip;
  uint8_t offset;  // SPI slave = board base + offset
};

inline constexpr unsigned ALG_MAX_REGISTER_BYTES = 9;
inline constexpr unsigned ALG_MAX_CHIPS = 12;

struct AlgVersionInfo {
  const char* name;  // "TAVO20G_ALG_1B" ...
  uint8_t family;    // 1 or 3
  uint8_t registerBytes;
  std::array<uint8_t, ALG_MAX_REGISTER_BYTES> preset;  // byte 0 first
  std::array<uint8_t, static_cast<std::size_t>(AlgBit::COUNT)> bits;
  uint8_t chipCount;
  std::array<AlgChipSlot, ALG_MAX_CHIPS> chips;  // set-up order
  std::array<int16_t, static_cast<std::size_t>(AlgCap::COUNT)> answers;
};

inline constexpr uint32_t ALG_VERSION_COUNT = 9;
inline constexpr uint32_t ALG_BASE_A = 160;
inline constexpr uint32_t ALG_BASE_B = 176;

// The descriptor of a version number; null for a number no version has.
const AlgVersionInfo* algVersionInfo(uint32_t version);
// A version number above 5 (unsigned) is family 3, every other family 1.
inline constexpr int algFamilyOf(uint32_t version) { return version > 5 ? 3 : 1; }
