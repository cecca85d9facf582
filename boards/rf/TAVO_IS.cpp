/*
 * Starts up and answers queries for one internal synthesizer board, using one constant descriptor
 * per hardware version that lists the shift-register length, the chips with their slave offsets,
 * and an optional divider table. TAVO_IS_init_fs zeroes the record, computes the board's base
 * address and runs the start-up routine for the version. Each start-up routine initialises its
 * chips and sets that chip's bit in chipsSetUp, and chipReady later refuses any chip whose bit is
 * missing. Shift-register changes are made to a cached preset image and reach the hardware only on
 * TAVO_IS_applyPreset. Every public entry holds the record's recursive lock for its whole run.
 */
#include "boards/rf/TAVO_IS.h"

#include <array>
#include <cstdio>

#include "boards/rf/TAVO_IS_internal.h"
#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"

// Rows are frequency in hertz, divider and resistance in ohms. 2C, 2D, 2E and 3C all load this
// table through their descriptors.
const TAVO_IS_LutRow IS_2CDE_DIV_LUT_DEFAULT[IS_2CDE_DIV_LUT_DEFAULT_LEN] = {
    {10000000000ull, 33, 800}, {10660000000ull, 35, 800}, {11300000000ull, 37, 800},
    // Out of ascending order as the boards were calibrated: row 2 is never
    // chosen and 11.3-12.6 GHz take divider 39 (the LO stays right).
    {10950000000ull, 39, 800}, {12600000000ull, 41, 800}, {13250000000ull, 42, 800},
    {13700000000ull, 46, 800}, {14850000000ull, 49, 800}, {15830000000ull, 52, 850},
    {16800000000ull, 55, 880}, {17770000000ull, 58, 900}, {18740000000ull, 61, 950},
    {19700000000ull, 65, 990},
};

// 3A's divider table: the divider rises by one every 2.5 GHz from 10 GHz.
const TAVO_IS_LutRow IS_3A_DIV_LUT_DEFAULT[IS_3A_DIV_LUT_DEFAULT_LEN] = {
    {10000000000ull, 5, 800}, {12500000000ull, 6, 800}, {15000000000ull, 7, 800},
    {17500000000ull, 8, 800}, {20000000000ull, 9, 800},
};

const TAVO_IS_LutRow IS_3B_DIV_LUT_DEFAULT[IS_3B_DIV_LUT_DEFAULT_LEN] = {
    {9000000000ull, 2, 800}, {10600000000ull, 3, 800}, {15900000000ull, 4, 800},
};

const TAVO_IS_LutRow OLD_IS_3A_DIV_LUT_DEFAULT[OLD_IS_3A_DIV_LUT_DEFAULT_LEN] = {
    {10000000000ull, 8, 800},  {11200000000ull, 9, 800},  {12600000000ull, 10, 800}, {14000000000ull, 11, 800},
    {15400000000ull, 12, 800}, {16800000000ull, 13, 800}, {18200000000ull, 14, 800}, {19600000000ull, 15, 800},
};

namespace {

using namespace tavo_is;

// One chip of a version, paired with the offset that chipAddress adds to the board's base address.
struct ChipSlot {
  TAVO_IS_Chip chip;
  uint8_t offset;
};

// sriBytes is the shift-register length passed to SRI_init. Only the first chipCount entries of
// chips are valid. A null lut makes TAVO_IS_2C_loadLUT refuse.
struct VersionInfo {
  const char* name;
  uint32_t sriBytes;
  std::array<ChipSlot, 8> chips;
  int chipCount;
  const TAVO_IS_LutRow* lut;
  int lutLength;
};

// 1B has a three-byte shift register, four chips at offsets 0 to 3, and no divider table.
constexpr VersionInfo kVersion1B{"1B",
                                 3,
                                 {{{TAVO_IS_CHIP_SRI, 0},
                                   {TAVO_IS_CHIP_AD7940, 1},
                                   {TAVO_IS_CHIP_AD9914, 2},
                                   {TAVO_IS_CHIP_HMC988, 3}}},
                                 4,
                                 nullptr,
                                 0};
// 2A and 2B share this list, and all eight slots are filled.
constexpr std::array<ChipSlot, 8> kChips2AB{{{TAVO_IS_CHIP_SRI, 0},
                                             {TAVO_IS_CHIP_AD7940_PD, 1},
                                             {TAVO_IS_CHIP_ADF5355, 2},
                                             {TAVO_IS_CHIP_AD7940_REF, 3},
                                             {TAVO_IS_CHIP_AD5640_REF, 4},
                                             {TAVO_IS_CHIP_AD7940_VCO, 5},
                                             {TAVO_IS_CHIP_AD9912, 6},
                                             {TAVO_IS_CHIP_AD5640_VCO, 7}}};
// 2C has nothing at offsets 1 and 2, and its divider DAC takes offset 7, which the VCO DAC uses on
// 2A/2B.
constexpr std::array<ChipSlot, 8> kChips2C{{{TAVO_IS_CHIP_SRI, 0},
                                            {TAVO_IS_CHIP_AD7940_REF, 3},
                                            {TAVO_IS_CHIP_AD5640_REF, 4},
                                            {TAVO_IS_CHIP_AD7940_VCO, 5},
                                            {TAVO_IS_CHIP_AD9912, 6},
                                            {TAVO_IS_CHIP_AD5640_DIV, 7}}};
constexpr std::array<ChipSlot, 8> kChips2DE{{{TAVO_IS_CHIP_SRI, 0},
                                             {TAVO_IS_CHIP_AD8402_PLL, 2},
                                             {TAVO_IS_CHIP_AD7940_REF, 3},
                                             {TAVO_IS_CHIP_AD5640_REF, 4},
                                             {TAVO_IS_CHIP_AD7940_VCO, 5},
                                             {TAVO_IS_CHIP_AD9912, 6}}};
// The 3x list swaps in the AD5643 at offset 4 and the AD9164 at offset 6.
constexpr std::array<ChipSlot, 8> kChips3x{{{TAVO_IS_CHIP_SRI, 0},
                                            {TAVO_IS_CHIP_AD8402_PLL, 2},
                                            {TAVO_IS_CHIP_AD7940_REF, 3},
                                            {TAVO_IS_CHIP_AD5643_REF, 4},
                                            {TAVO_IS_CHIP_AD7940_VCO, 5},
                                            {TAVO_IS_CHIP_AD9164, 6}}};

// info() indexes this table directly by version number, so the row order must follow the version
// enum 0 to 8.
constexpr std::array<VersionInfo, TAVO_IS_VERSIONS> kVersions{{
    kVersion1B,
    {"2A", 3, kChips2AB, 8, nullptr, 0},
    {"2B", 3, kChips2AB, 8, nullptr, 0},
    {"2C", 6, kChips2C, 6, IS_2CDE_DIV_LUT_DEFAULT, IS_2CDE_DIV_LUT_DEFAULT_LEN},
    {"2D", 6, kChips2DE, 6, IS_2CDE_DIV_LUT_DEFAULT, IS_2CDE_DIV_LUT_DEFAULT_LEN},
    {"2E", 6, kChips2DE, 6, IS_2CDE_DIV_LUT_DEFAULT, IS_2CDE_DIV_LUT_DEFAULT_LEN},
    {"3A", 7, kChips3x, 6, IS_3A_DIV_LUT_DEFAULT, IS_3A_DIV_LUT_DEFAULT_LEN},
    {"3B", 7, kChips3x, 6, IS_3B_DIV_LUT_DEFAULT, IS_3B_DIV_LUT_DEFAULT_LEN},
    {"3C", 7, kChips3x, 6, IS_2CDE_DIV_LUT_DEFAULT, IS_2CDE_DIV_LUT_DEFAULT_LEN},
}};

// Returns nullptr when version is 9 or more, and callers must test for that before dereferencing.
const VersionInfo* info(uint32_t version) { return version < TAVO_IS_VERSIONS ? &kVersions[version] : nullptr; }

// Every start-up leaves the record's frequency at this value.
constexpr uint64_t kHz100M = 100000000;

// Slave address of a chip of the record's version (base is the board's).
uint32_t chipAddress(uint32_t base, uint32_t version, TAVO_IS_Chip chip) {
  // For example, board B (base 112) with the AD9912 at offset 6 gives slave address 118.
  return base + static_cast<uint32_t>(TAVO_IS_chipOffset(version, chip));
}

// chipsSetUp is zeroed by init, so only chips whose set-up routine ran this start-up count.
// chipReady, TAVO_IS_hasChip and TAVO_IS_printInfo all test these bits.
void markSetUp(TAVO_IS* rec, TAVO_IS_Chip chip) { rec->chipsSetUp |= 1u << chip; }

// The preset image starts as all zeros at the version's length. The SRI bit must be marked before
// TAVO_IS_applyPreset, because that call checks chipReady for the SRI and would otherwise refuse.
void setUpSri(TAVO_IS* rec, uint32_t base) {
  const uint8_t zeros[SRI_MAX_BYTES] = {};
  SRI_init(&rec->sri, base, zeros, info(rec->version)->sriBytes);
  markSetUp(rec, TAVO_IS_CHIP_SRI);
  TAVO_IS_applyPreset(rec);
}

void setUpAdc(TAVO_IS* rec, AD7940* adc, TAVO_IS_Chip chip, uint32_t base) {
  AD7940_init(adc, chipAddress(base, rec->version, chip), 0);
  markSetUp(rec, chip);
}

void setUpDac(TAVO_IS* rec, AD5640* dac, TAVO_IS_Chip chip, uint32_t base) {
  AD5640_init(dac, chipAddress(base, rec->version, chip), 0);
  markSetUp(rec, chip);
}

// 1000 is the part's full scale, and TAVO_IS_2D_setResistancePllPotentiometer relies on it when it
// writes the complement 1000 - ohms.
void setUpPotentiometer(TAVO_IS* rec, uint32_t base) {
  AD8402_init(&rec->ad8402_pll, chipAddress(base, rec->version, TAVO_IS_CHIP_AD8402_PLL), 0, 1000);
  markSetUp(rec, TAVO_IS_CHIP_AD8402_PLL);
}

void setUpAd9912(TAVO_IS* rec, uint32_t base) {
  AD9912_init(&rec->ad9912, chipAddress(base, rec->version, TAVO_IS_CHIP_AD9912), 0);
  markSetUp(rec, TAVO_IS_CHIP_AD9912);
}

// 1B order: the shift register, ADC and HMC988 come first, then the reference and output-source
// routing, and only then the AD9914. Each DDS step is latched with Device_ioupdate before the next
// depends on it.
void startUp1B(TAVO_IS* rec, uint32_t base) {
  setUpSri(rec, base);
  setUpAdc(rec, &rec->ad7940, TAVO_IS_CHIP_AD7940, base);
  HMC988_init(&rec->hmc988, chipAddress(base, rec->version, TAVO_IS_CHIP_HMC988), 1, 0);
  markSetUp(rec, TAVO_IS_CHIP_HMC988);
  // Drives bit 2 high and then low, with an I/O update after each edge.
  pulseBit(rec, 2);
  TAVO_IS_setInternalReference100x1MHz(rec);
  TAVO_IS_setOutputSourceDds(rec);
  AD9914* dds = &rec->ad9914;
  AD9914_init(dds, chipAddress(base, rec->version, TAVO_IS_CHIP_AD9914));
  markSetUp(rec, TAVO_IS_CHIP_AD9914);
  Device_ioupdate();
  // calculateFtw derives the tuning word from these presets, so both input and output must be
  // preset before it runs.
  AD9914_presetInputFrequency(dds, vlfreq{3000000000, 0});
  AD9914_presetOutputFrequency(dds, vlfreq{0, 0});
  AD9914_calculateFtw(dds);
  AD9914_applyFtw(dds);
  AD9914_powerUp(dds);
  AD9914_enableProfileMode(dds);
  Device_ioupdate();
  AD9914_calibrateDac(dds);
  Device_ioupdate();
  TAVO_IS_setDdsInputFrequency3GHz(rec);
  const vlfreq f{static_cast<int64_t>(kHz100M), 0};
  // The low-band flag 1 is passed with the 100 MHz start frequency.
  TAVO_IS_setFrequency(rec, &f, 1);
  rec->referencePhaseLocked = 0;
}

// rfOn is cleared, so rfSet leaves RF bits untouched until RF is switched on.
void startUp2AB(TAVO_IS* rec, uint32_t base) {
  setUpSri(rec, base);
  setUpAdc(rec, &rec->ad7940_pd, TAVO_IS_CHIP_AD7940_PD, base);
  setUpAdc(rec, &rec->ad7940_ref, TAVO_IS_CHIP_AD7940_REF, base);
  setUpAdc(rec, &rec->ad7940_vco, TAVO_IS_CHIP_AD7940_VCO, base);
  setUpDac(rec, &rec->ad5640_ref, TAVO_IS_CHIP_AD5640_REF, base);
  setUpDac(rec, &rec->ad5640_vco, TAVO_IS_CHIP_AD5640_VCO, base);
  ADF5355_init(&rec->adf5355, chipAddress(base, rec->version, TAVO_IS_CHIP_ADF5355));
  ADF5355_setSpiClock(&rec->adf5355, 3);
  markSetUp(rec, TAVO_IS_CHIP_ADF5355);
  // The same bit-17 pulse appears on 2C, 2D and 2E before the AD9912 is set up.
  pulseBit(rec, 17);
  rec->rfOn = 0;
  rec->referencePhaseLocked = 0;
  setUpAd9912(rec, base);
  Device_ioupdate();
  TAVO_IS_2A_setInternalReference100MhzX10(rec);
  // This only stores the frequency field; no tuning call is made here.
  rec->frequency = vlfreq{static_cast<int64_t>(kHz100M), 0};
}

// The divider table is loaded before the reference routing, and the tuning state (DUT frequency
// 100 MHz, low band, integer modes off) is seeded last.
void startUp2C(TAVO_IS* rec, uint32_t base) {
  setUpSri(rec, base);
  setUpAdc(rec, &rec->ad7940_ref, TAVO_IS_CHIP_AD7940_REF, base);
  setUpAdc(rec, &rec->ad7940_vco, TAVO_IS_CHIP_AD7940_VCO, base);
  setUpDac(rec, &rec->ad5640_ref, TAVO_IS_CHIP_AD5640_REF, base);
  setUpDac(rec, &rec->ad5640_div, TAVO_IS_CHIP_AD5640_DIV, base);
  pulseBit(rec, 17);
  rec->rfOn = 0;
  rec->referencePhaseLocked = 0;
  rec->ftwPatternRounding = 0;
  setUpAd9912(rec, base);
  Device_ioupdate();
  TAVO_IS_2C_loadLUT(rec);
  TAVO_IS_2A_setInternalReference100MhzX10(rec);
  rec->frequency = vlfreq{static_cast<int64_t>(kHz100M), 0};
  rec->dutFrequency = 1e8;
  rec->lowBand = 1;
  rec->integerMode = 0;
  rec->ddsAssistedInteger = 0;
}

void startUp2DE(TAVO_IS* rec, uint32_t base) {
  setUpSri(rec, base);
  setUpAdc(rec, &rec->ad7940_ref, TAVO_IS_CHIP_AD7940_REF, base);
  setUpAdc(rec, &rec->ad7940_vco, TAVO_IS_CHIP_AD7940_VCO, base);
  setUpDac(rec, &rec->ad5640_ref, TAVO_IS_CHIP_AD5640_REF, base);
  setUpPotentiometer(rec, base);
  pulseBit(rec, 17);
  rec->rfOn = 0;
  // Only 2E gets the 100 MHz reference output; 2D keeps the 0 that init wrote.
  if (rec->version == TAVO_IS_2E) rec->refOut100MegAvailable = 1;
  rec->referencePhaseLocked = 0;
  rec->ftwPatternRounding = 0;
  setUpAd9912(rec, base);
  Device_ioupdate();
  rec->dutFrequency = static_cast<double>(rec->frequency.whole);
  rec->integerMode = 0;
  rec->ddsAssistedInteger = 0;
  rec->loopResistance = 100;
  // A loop resistance of 100 ohms writes wiper code 1000 - 100 = 900 to both wipers.
  TAVO_IS_2D_setResistancePllPotentiometer(rec, 100);
  rec->lowBand = 1;
  // 2D/2E start in base-2 VCO divider mode, whereas 3x start with it off.
  rec->vcoDividerBase2 = 1;
  TAVO_IS_2C_loadLUT(rec);
  TAVO_IS_2A_setInternalReference100MhzX10(rec);
  rec->frequency = vlfreq{static_cast<int64_t>(kHz100M), 0};
}

void startUp3x(TAVO_IS* rec, uint32_t base) {
  setUpSri(rec, base);
  setUpAdc(rec, &rec->ad7940_ref, TAVO_IS_CHIP_AD7940_REF, base);
  setUpAdc(rec, &rec->ad7940_vco, TAVO_IS_CHIP_AD7940_VCO, base);
  AD5643_init(&rec->ad5643_ref, chipAddress(base, rec->version, TAVO_IS_CHIP_AD5643_REF));
  markSetUp(rec, TAVO_IS_CHIP_AD5643_REF);
  setUpPotentiometer(rec, base);
  // Mirrors the 8192 written to DAC channel 0 just below. TAVO_IS_setAbsoluteRoscTuning writes the
  // same channel and field.
  rec->roscTuning = 8192;
  AD5643_setOperatingMode(&rec->ad5643_ref, 0, 0);
  AD5643_setValue(&rec->ad5643_ref, 8192, 0);
  AD5643_setOperatingMode(&rec->ad5643_ref, 1, 1);
  AD5643_setValue(&rec->ad5643_ref, 0, 1);
  // Bits 6 and 17 are each sent with their own applyPreset, so bit 6 reaches the board in an
  // earlier write than bit 17.
  setBit(rec, 6);
  TAVO_IS_applyPreset(rec);
  setBit(rec, 17);
  TAVO_IS_applyPreset(rec);
  rec->rfOn = 0;
  rec->refOut100MegAvailable = 1;
  rec->modulus95Bits = 0;
  rec->referencePhaseLocked = 0;
  rec->ftwPatternRounding = 0;
  rec->dutFrequency = 0.0;
  rec->integerMode = 0;
  rec->lowBand = 1;
  rec->ddsAssistedInteger = 0;
  AD9164_init(&rec->ad9164_dds, chipAddress(base, rec->version, TAVO_IS_CHIP_AD9164));
  markSetUp(rec, TAVO_IS_CHIP_AD9164);
  // modulus95Bits was cleared just above, so start-up always takes the normal-mode branch.
  if (rec->modulus95Bits == 1)
    AD9164_setMode95Bits(&rec->ad9164_dds);
  else
    AD9164_setModeNormal(&rec->ad9164_dds);
  // The AD9164 is clocked at 3 GHz on 3A and at 6 GHz on 3B and 3C.
  const int64_t fdac = rec->version == TAVO_IS_3A ? 3000000000 : 6000000000;
  AD9164_presetFrequencyIn(&rec->ad9164_dds, vlfreq{fdac, 0});
  TAVO_IS_2C_loadLUT(rec);
  rec->loopResistance = 100;
  TAVO_IS_2D_setResistancePllPotentiometer(rec, 100);
  rec->vcoDividerBase2 = 0;
  TAVO_IS_2A_setInternalReference100MhzX10(rec);
  rec->frequency = vlfreq{static_cast<int64_t>(kHz100M), 0};
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------

namespace tavo_is {

// The range test keeps the shift below 32 bits. A refusal names the caller, board, version and
// chip in the log.
bool chipReady(const TAVO_IS* rec, TAVO_IS_Chip chip, const char* caller) {
  if (chip < TAVO_IS_CHIP_COUNT && (rec->chipsSetUp & (1u << chip))) return true;
  printd("%s: board %d version %u has no chip %u set up\n", caller, static_cast<int>(rec->board),
         static_cast<unsigned>(rec->version), static_cast<unsigned>(chip));
  return false;
}

// Both calls change only the cached image; nothing is sent until TAVO_IS_applyPreset.
void setBit(TAVO_IS* rec, uint32_t bit) { SRI_presetSetBit(&rec->sri, bit); }
void clearBit(TAVO_IS* rec, uint32_t bit) { SRI_presetClearBit(&rec->sri, bit); }

// Each recipe step's (bit, on) pair becomes a preset set or clear, so a recipe also needs an
// applyPreset afterwards.
void run(TAVO_IS* rec, rf::Recipe steps) {
  rf::run(steps, [rec](uint32_t bit, bool on) {
    if (on)
      setBit(rec, bit);
    else
      clearBit(rec, bit);
  });
}

// versions is a mask with bit n meaning version n, and kAnyVersion matches every version. For
// example, mask 0x18 runs a step on 2C and 2D only. The version < 32 test keeps the shift defined.
void run(TAVO_IS* rec, std::span<const VersionStep> routing) {
  for (const VersionStep& v : routing)
    if (v.versions == kAnyVersion || (rec->version < 32 && ((v.versions >> rec->version) & 1u)))
      run(rec, {v.step});
}

// While RF is off, the requested bit is not set in the preset, so the image keeps whatever it had.
void rfSet(TAVO_IS* rec, uint32_t bit) {
  if (rec->rfOn) setBit(rec, bit);
}

// Uses the immediate set/clear calls rather than the preset ones, with an I/O update after each
// edge so the high and low states are latched in turn.
void pulseBit(TAVO_IS* rec, uint32_t bit) {
  SRI_setBit(&rec->sri, bit);
  Device_ioupdate();
  SRI_clearBit(&rec->sri, bit);
  Device_ioupdate();
}

}  // namespace tavo_is

// ---- Start-up -------------------------------------------------------------------

const char* TAVO_IS_versionName(uint32_t version) {
  const VersionInfo* v = info(version);
  return v ? v->name : "?";
}

// A linear scan over the version's chipCount slots. It returns -1 both for an unknown version and
// for a chip the version lacks.
int TAVO_IS_chipOffset(uint32_t version, TAVO_IS_Chip chip) {
  const VersionInfo* v = info(version);
  if (!v) return -1;
  for (int i = 0; i < v->chipCount; ++i)
    if (v->chips[i].chip == chip) return v->chips[i].offset;
  return -1;
}

int TAVO_IS_hasChip(TAVO_IS* rec, TAVO_IS_Chip chip) {
  Guard g(rec->lock);
  return chip < TAVO_IS_CHIP_COUNT && (rec->chipsSetUp & (1u << chip)) ? 1 : 0;
}

int TAVO_IS_init(TAVO_IS* rec, int board, uint32_t version) { return TAVO_IS_init_fs(rec, board, version, 0); }

// The lock is taken before zeroing, and the assignment through the TAVO_IS_Fields base leaves the
// mutex itself untouched.
int TAVO_IS_init_fs(TAVO_IS* rec, int board, uint32_t version, uint32_t baseOffset) {
  Guard g(rec->lock);
  static_cast<TAVO_IS_Fields&>(*rec) = TAVO_IS_Fields{};
  rec->version = version;
  rec->board = board;
  // Versions past 2E, unknown ones included, print only when the device configuration reports 3x
  // boards.
  if (version <= TAVO_IS_2E)
    printd("TAVO_IS_init(): version TAVO_IS_%s\n", TAVO_IS_versionName(version));
  else if (device_config_usesTAVO_IS_3x())
    printd("TAVO_IS_init(): version TAVO_IS_3ABC\n");
  // Board 0 gives 96 and any other board gives 112. The offset is ORed in rather than added, so
  // board A with offset 16 also gives 112.
  const uint32_t base = (board == 0 ? TAVO_IS_BASE_A : TAVO_IS_BASE_B) | baseOffset;
  printd("TAVO_IS_init(): base_addr %u\n", static_cast<unsigned>(base));

  // Sensitivity is loaded before the version start-up, whose frequency calls may depend on it.
  TAVO_IS_loadVcoSensitivity(rec);
  // -1 marks the IF as neither requested nor planned.
  rec->ifPlanned = -1.0;
  rec->ifRequested = -1.0;
  rec->refOutOn = 0;
  // Cleared here so that only the 2E and 3x start-ups turn it on.
  rec->refOut100MegAvailable = 0;

  switch (version) {
    case TAVO_IS_1B:
      startUp1B(rec, base);
      break;
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      startUp2AB(rec, base);
      break;
    case TAVO_IS_2C:
      startUp2C(rec, base);
      break;
    case TAVO_IS_2D:
    case TAVO_IS_2E:
      startUp2DE(rec, base);
      break;
    case TAVO_IS_3A:
    case TAVO_IS_3B:
    case TAVO_IS_3C:
      startUp3x(rec, base);
      break;
    default:
      // Nothing is set up, so every chip operation refuses.
      printd("TAVO_IS_init(): unknown version %u\n", static_cast<unsigned>(version));
      // chipsSetUp stays 0 here.
      return kScpiHardwareMissing;
  }
  return 0;
}

// ---- Shift register ------------------------------------------------------------

int TAVO_IS_applyPreset(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!chipReady(rec, TAVO_IS_CHIP_SRI, "TAVO_IS_applyPreset()")) return kScpiHardwareMissing;
  SRI_applyPreset(&rec->sri);
  Device_ioupdate();
  return 0;
}

// ---- Divider table -------------------------------------------------------------

int TAVO_IS_lutLookup(const TAVO_IS_LutRow* rows, int length, uint64_t frequency) {
  // A six-bit binary search: bits 32 to 1 are tried in turn, and each candidate is kept if it is
  // inside the table and its row frequency is at or below the target. Tables of up to 64 rows are
  // covered. With the 3A table and 16 GHz, candidate 2 (15 GHz) is kept and candidate 3 (17.5 GHz)
  // is rejected, so the result is row 2. Anything below row 0's frequency also gives 0.
  int index = 0;
  for (int b = 5; b >= 0; --b) {
    const int candidate = index | (1 << b);
    if (candidate < length && rows[candidate].frequency <= frequency) index = candidate;
  }
  return index;
}

// Copies the descriptor's table into the record's 64-row array. 1B, 2A and 2B have no table and
// return -241 without changing lutLength.
int TAVO_IS_2C_loadLUT(TAVO_IS* rec) {
  Guard g(rec->lock);
  const VersionInfo* v = info(rec->version);
  if (!v || !v->lut) return kScpiHardwareMissing;
  for (int i = 0; i < v->lutLength; ++i) rec->lut[i] = v->lut[i];
  rec->lutLength = v->lutLength;
  printd("lut length is: %i\n", static_cast<int>(rec->lutLength));
  for (int i = 0; i < rec->lutLength; ++i)
    printd("Freq is: %lli  Div is: %i  Res is: %i\n", static_cast<long long>(rec->lut[i].frequency),
           static_cast<int>(rec->lut[i].divider), static_cast<int>(rec->lut[i].resistance));
  return 0;
}

// Prints frequency and divider only, and prints nothing when no table was loaded.
int TAVO_IS_2C_printLUT(TAVO_IS* rec) {
  Guard g(rec->lock);
  for (int i = 0; i < rec->lutLength; ++i)
    printd("%lld, %u\n", static_cast<long long>(rec->lut[i].frequency), static_cast<unsigned>(rec->lut[i].divider));
  return 0;
}

// Returns the row index from TAVO_IS_lutLookup, not the row's divider field.
int TAVO_IS_2C_getLUTDivider(TAVO_IS* rec, uint64_t frequency) {
  Guard g(rec->lock);
  return TAVO_IS_lutLookup(rec->lut, rec->lutLength, frequency);
}

// ---- Accessors -------------------------------------------------------------------

vlfreq* TAVO_IS_getFrequency(TAVO_IS* rec) { return &rec->frequency; }

// A fixed 1 MHz for every version.
int TAVO_IS_getFrequencyMin(TAVO_IS* rec, vlfreq* out) {
  Guard g(rec->lock);
  *out = vlfreq{1000000, 0};
  return 0;
}

// Returns the field's address without taking the lock.
double* TAVO_IS_getpdFrequency(TAVO_IS* rec) { return &rec->pfdFrequency; }

// Stores the request in ifRequested. TAVO_IS_getIF reads the separate ifPlanned, which stays -1
// until something else plans it.
int TAVO_IS_setIF(TAVO_IS* rec, double value) {
  Guard g(rec->lock);
  rec->ifRequested = value;
  return 0;
}

double TAVO_IS_getIF(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->ifPlanned;
}

int TAVO_IS_setDUTFrequency(TAVO_IS* rec, const vlfreq* f) {
  Guard g(rec->lock);
  // Only the whole-hertz part is kept; the fractional part of the vlfreq is dropped.
  rec->dutFrequency = static_cast<double>(f->whole);
  return 0;
}

int TAVO_IS_setLowBand(TAVO_IS* rec, int flag) {
  Guard g(rec->lock);
  rec->lowBand = flag;
  return 0;
}

int TAVO_IS_enableIntegerMode(TAVO_IS* rec) {
  Guard g(rec->lock);
  printd("TAVO_IS_enable IntegerMode()\n");
  rec->integerMode = 1;
  return 0;
}

int TAVO_IS_disableIntegerMode(TAVO_IS* rec) {
  Guard g(rec->lock);
  printd("TAVO_IS_disable IntegerMode()\n");
  rec->integerMode = 0;
  return 0;
}

int TAVO_IS_isIntegerModeEnabled(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->integerMode;
}

int TAVO_IS_usesLowbandMixer(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Band state 2 is the low-band mixer.
  return rec->bandState == 2 ? 1 : 0;
}

int TAVO_IS_isIntegerModeLowIFModeActive(TAVO_IS* rec) {
  Guard g(rec->lock);
  // True only for path state 3 or 4 together with integer mode and band state 2.
  return (rec->pathState == 3 || rec->pathState == 4) && rec->integerMode && rec->bandState == 2 ? 1 : 0;
}

int TAVO_IS_enableFrequencyRounding(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Only 1B accepts the change, but the query below reports the flag on every version.
  if (rec->version != TAVO_IS_1B) return kBadArgument;
  rec->frequencyRounding = 1;
  return 0;
}

int TAVO_IS_disableFrequencyRounding(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (rec->version != TAVO_IS_1B) return kBadArgument;
  rec->frequencyRounding = 0;
  return 0;
}

int TAVO_IS_isFrequencyRoundingEnabled(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->frequencyRounding;
}

int TAVO_IS_2A_setInternalRefThresholdFrequency(TAVO_IS* rec, uint64_t mhz) {
  Guard g(rec->lock);
  // Kept in MHz. Per the header, TAVO_IS_powerUp compares against it when it picks the low-band
  // flag.
  rec->thresholdFrequency = mhz;
  return 0;
}

int TAVO_IS_2D_setResistancePllPotentiometer(TAVO_IS* rec, int32_t ohms) {
  Guard g(rec->lock);
  // The version test comes first, so 1B, 2A, 2B and 2C refuse even before the chip check.
  if (!atLeast(rec, TAVO_IS_2D)) return kScpiHardwareMissing;
  if (!chipReady(rec, TAVO_IS_CHIP_AD8402_PLL, "TAVO_IS_2D_setResistancePllPotentiometer()")) return kScpiHardwareMissing;
  // The field is stored before the wipers are written.
  rec->loopResistance = ohms;
  // The wipers carry the complement of R1 within the 1 kOhm part.
  const uint32_t wiper = static_cast<uint32_t>(1000 - ohms);
  AD8402_setResistanceWB1(&rec->ad8402_pll, wiper);
  AD8402_setResistanceWB2(&rec->ad8402_pll, wiper);
  return 0;
}

int32_t TAVO_IS_2D_getResistancePllPotentiometer(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Versions below 2D report 0 ohms.
  return atLeast(rec, TAVO_IS_2D) ? rec->loopResistance : 0;
}

int TAVO_IS_2D_enableVCODividerBase2Mode(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!atLeast(rec, TAVO_IS_2D)) return kScpiHardwareMissing;
  rec->vcoDividerBase2 = 1;
  return 0;
}

int TAVO_IS_2D_disableVCODividerBase2Mode(TAVO_IS* rec) {
  Guard g(rec->lock);
  if (!atLeast(rec, TAVO_IS_2D)) return kScpiHardwareMissing;
  rec->vcoDividerBase2 = 0;
  return 0;
}

int TAVO_IS_2D_isVCODividerBase2ModeEnabled(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Versions below 2D report 1.
  return atLeast(rec, TAVO_IS_2D) ? rec->vcoDividerBase2 : 1;
}

int TAVO_IS_setAbsoluteRoscTuning(TAVO_IS* rec, int32_t code) {
  Guard g(rec->lock);
  // Only 3A accepts the call, although all 3x versions set up the AD5643.
  if (rec->version != TAVO_IS_3A) return kScpiHardwareMissing;
  if (!chipReady(rec, TAVO_IS_CHIP_AD5643_REF, "TAVO_IS_setAbsoluteRoscTuning()")) return kScpiHardwareMissing;
  printd("TAVO_IS_setAbsoluteRoscTuning(): %d\n", static_cast<int>(code));
  // Updated before the DAC write, so a failing write still leaves the new code recorded.
  rec->roscTuning = code;
  return AD5643_setValue(&rec->ad5643_ref, static_cast<uint32_t>(code), 0);
}

int32_t TAVO_IS_getAbsoluteRoscTuning(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->roscTuning;
}

int TAVO_IS_isRefOutEnabled(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Versions before 2E report the output as off, whatever the flag holds.
  return atLeast(rec, TAVO_IS_2E) ? rec->refOutOn : 0;
}

int TAVO_IS_isRefOut100MegAvailable(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->refOut100MegAvailable;
}

int TAVO_IS_isInternalReference10x10MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->referenceMode == 0 ? 1 : 0;
}

int TAVO_IS_isInternalReference100x1MHz(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->referenceMode == 1 ? 1 : 0;
}

int TAVO_IS_getFrequencyBands(TAVO_IS* rec, vlfreq* bands, int capacity, int* count) {
  Guard g(rec->lock);
  // Non-3x versions add nothing and return 0.
  if (!is3x(rec)) return 0;
  int rc = vlfreqAppend(bands, capacity, count, vlfreq{1300000000, 0});
  const int rc2 = vlfreqAppend(bands, capacity, count, vlfreq{4500000000, 0});
  // Both appends are tried; the first non-zero code is returned.
  return rc != 0 ? rc : rc2;
}

int TAVO_IS_printInfo(TAVO_IS* rec) {
  Guard g(rec->lock);
  struct Line {
    TAVO_IS_Chip chip;
    const char* label;
    const void* record;
  };
  const Line lines[] = {
      {TAVO_IS_CHIP_SRI, "sri", &rec->sri},
      {TAVO_IS_CHIP_AD7940, "ad7940", &rec->ad7940},
      {TAVO_IS_CHIP_AD9914, "ad9914", &rec->ad9914},
      {TAVO_IS_CHIP_HMC988, "hmc988", &rec->hmc988},
      {TAVO_IS_CHIP_AD7940_PD, "ad7940_pd", &rec->ad7940_pd},
      {TAVO_IS_CHIP_AD7940_REF, "ad7940_ref", &rec->ad7940_ref},
      {TAVO_IS_CHIP_AD7940_VCO, "ad7940_vco", &rec->ad7940_vco},
      {TAVO_IS_CHIP_AD5640_REF, "ad5640_ref", &rec->ad5640_ref},
      {TAVO_IS_CHIP_AD5640_VCO, "ad5640_vco", &rec->ad5640_vco},
      {TAVO_IS_CHIP_AD9912, "ad9912", &rec->ad9912},
      {TAVO_IS_CHIP_ADF5355, "adf5355", &rec->adf5355},
      {TAVO_IS_CHIP_AD5640_DIV, "ad5640_div", &rec->ad5640_div},
      {TAVO_IS_CHIP_AD8402_PLL, "ad8402_pll", &rec->ad8402_pll},
      {TAVO_IS_CHIP_AD5643_REF, "ad5643_ref", &rec->ad5643_ref},
      {TAVO_IS_CHIP_AD9164, "ad9164_dds", &rec->ad9164_dds},
  };
  // Unlike chipReady, this has no range test; every chip in the list is below TAVO_IS_CHIP_COUNT.
  auto has = [rec](TAVO_IS_Chip c) { return (rec->chipsSetUp & (1u << c)) != 0; };
  std::printf("TAVO_IS: %p\n", static_cast<void*>(rec));
  std::printf("\tcontains: \n");
  for (const Line& l : lines)
    if (has(l.chip)) std::printf("\t\t%s: %p\n", l.label, l.record);
  std::printf("\n");
  std::fflush(stdout);
  if (has(TAVO_IS_CHIP_SRI)) SRI_printInfo(&rec->sri);
  if (has(TAVO_IS_CHIP_AD7940)) AD7940_printInfo(&rec->ad7940);
  if (has(TAVO_IS_CHIP_AD9914)) AD9914_printInfo(&rec->ad9914);
  if (has(TAVO_IS_CHIP_HMC988)) HMC988_printInfo(&rec->hmc988);
  if (has(TAVO_IS_CHIP_AD7940_PD)) AD7940_printInfo(&rec->ad7940_pd);
  if (has(TAVO_IS_CHIP_AD7940_REF)) AD7940_printInfo(&rec->ad7940_ref);
  if (has(TAVO_IS_CHIP_AD7940_VCO)) AD7940_printInfo(&rec->ad7940_vco);
  if (has(TAVO_IS_CHIP_AD5640_REF)) AD5640_printInfo(&rec->ad5640_ref);
  if (has(TAVO_IS_CHIP_AD5640_VCO)) AD5640_printInfo(&rec->ad5640_vco);
  if (has(TAVO_IS_CHIP_AD9912)) AD9912_printInfo(&rec->ad9912);
  if (has(TAVO_IS_CHIP_ADF5355)) ADF5355_printInfo(&rec->adf5355);
  if (has(TAVO_IS_CHIP_AD5640_DIV)) AD5640_printInfo(&rec->ad5640_div);
  if (has(TAVO_IS_CHIP_AD8402_PLL)) AD8402_printInfo(&rec->ad8402_pll);
  if (has(TAVO_IS_CHIP_AD5643_REF)) AD5643_printInfo(&rec->ad5643_ref);
  return 0;
}

// ---- VCO and FM sensitivity -------------------------------------------------------

int TAVO_IS_loadVcoSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  double value = 0.0;
  // When the configuration read fails, 250 is used. The value seeds both the 100 MHz and the
  // general sensitivity.
  if (device_config_getVcoSensitivity(&value, rec->board) != 0) value = 250.0;
  rec->vcoSensitivity100M = value;
  rec->vcoSensitivity = value;
  return 0;
}

int TAVO_IS_storeVcoSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  // Only the 100 MHz sensitivity is saved.
  return device_config_setVcoSensitivity(rec->vcoSensitivity100M, rec->board);
}

int TAVO_IS_setVcoSensitivity(TAVO_IS* rec, double value) {
  Guard g(rec->lock);
  rec->vcoSensitivity100M = value;
  // Sets the general value as well, whereas TAVO_IS_setVco100MSensitivity below leaves
  // vcoSensitivity alone.
  rec->vcoSensitivity = value;
  return 0;
}

int TAVO_IS_setVco10MSensitivity(TAVO_IS* rec, double value) {
  Guard g(rec->lock);
  rec->vcoSensitivity10M = value;
  return 0;
}

int TAVO_IS_setVco100MSensitivity(TAVO_IS* rec, double value) {
  Guard g(rec->lock);
  rec->vcoSensitivity100M = value;
  return 0;
}

int TAVO_IS_setVco1000MSensitivity(TAVO_IS* rec, double value) {
  Guard g(rec->lock);
  rec->vcoSensitivity1000M = value;
  return 0;
}

double TAVO_IS_getVcoSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->vcoSensitivity;
}

double TAVO_IS_getVco10MSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->vcoSensitivity10M;
}

double TAVO_IS_getVco100MSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->vcoSensitivity100M;
}

double TAVO_IS_getVco1000MSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  return rec->vcoSensitivity1000M;
}

double TAVO_IS_getFmSensitivity(TAVO_IS* rec) {
  Guard g(rec->lock);
  double s;
  // Modes 0 and 3 use the 10 MHz value and mode 2 uses the 1 GHz value. Mode 4 gives 0 from 2C
  // onward. Every other mode uses the 100 MHz value.
  switch (rec->referenceMode) {
    case 0:
    case 3:
      s = rec->vcoSensitivity10M;
      break;
    case 2:
      s = rec->vcoSensitivity1000M;
      break;
    case 4:
      s = atLeast(rec, TAVO_IS_2C) ? 0.0 : rec->vcoSensitivity100M;
      break;
    default:
      s = rec->vcoSensitivity100M;
      break;
  }
  double f = 0.0;
  vlfreq2double(&rec->frequency, &f);
  // Scales by the frequency in units of 100 MHz and caches the result. For example, mode 1 with
  // sensitivity 250 at 2 GHz gives 2e9 / 1e8 * 250 = 5000.
  rec->fmSensitivity = f / 1e8 * s;
  return rec->fmSensitivity;
}
