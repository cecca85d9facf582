// Internal synthesizer boards A and B: the board record, its nine hardware
// versions, start-up, the divider tables and the small accessors, the 1B DDS
// operations with their frequency plan, and the reference-mode-1 routings.
//
// Versions: 0 1B, 1 2A, 2 2B, 3 2C, 4 2D, 5 2E, 6 3A, 7 3B, 8 3C. Each has one
// constant descriptor (shift-register length, chips and their slave offsets,
// divider table) in TAVO_IS.cpp; every operation dispatches on it.
//
// Locking: the executor (under the device-access lock) and the measurement
// thread (without it) both call the boards, and the SPI lock covers a single
// request, so two read-modify-writes of the cached shift-register image could
// lose bits. Every public TAVO_IS_* entry therefore holds the record's own
// recursive lock for its whole run. Lock order: device-access lock, board
// lock, SPI lock; board code never takes the device-access lock.
//
// A call that would address a chip the version did not set up answers -241
// ("Hardware missing") and sends nothing.
//
// Latching goes through Device_ioupdate (the I/O-update hook); waits run on
// the process clock.
#pragma once

#include <cstdint>
#include <mutex>

#include "drivers/AD5640.h"
#include "drivers/AD5643.h"
#include "drivers/AD7940.h"
#include "drivers/AD8402.h"
#include "drivers/AD9164.h"
#include "drivers/AD9912.h"
#include "drivers/AD9914.h"
#include "drivers/ADF5355.h"
#include "drivers/HMC988.h"
#include "drivers/ShiftRegisterIn.h"
#include "foundation/vltypes.h"

enum : uint32_t {
  TAVO_IS_1B = 0,
  TAVO_IS_2A = 1,
  TAVO_IS_2B = 2,
  TAVO_IS_2C = 3,
  TAVO_IS_2D = 4,
  TAVO_IS_2E = 5,
  TAVO_IS_3A = 6,
  TAVO_IS_3B = 7,
  TAVO_IS_3C = 8,
  TAVO_IS_VERSIONS = 9,
};

inline constexpr uint32_t TAVO_IS_BASE_A = 96;
inline constexpr uint32_t TAVO_IS_BASE_B = 112;

// The chip records a board can carry; the descriptor of a version lists the
// ones it sets up.
enum TAVO_IS_Chip : uint32_t {
  TAVO_IS_CHIP_SRI,
  TAVO_IS_CHIP_AD7940,  // 1B reference tuning ADC
  TAVO_IS_CHIP_AD9914,
  TAVO_IS_CHIP_HMC988,
  TAVO_IS_CHIP_AD9912,
  TAVO_IS_CHIP_ADF5355,
  TAVO_IS_CHIP_AD7940_PD,
  TAVO_IS_CHIP_AD7940_REF,
  TAVO_IS_CHIP_AD7940_VCO,
  TAVO_IS_CHIP_AD5640_VCO,
  TAVO_IS_CHIP_AD5640_REF,
  TAVO_IS_CHIP_AD5640_DIV,
  TAVO_IS_CHIP_AD8402_PLL,
  TAVO_IS_CHIP_AD5643_REF,
  TAVO_IS_CHIP_AD9164,
  TAVO_IS_CHIP_COUNT,
};

struct TAVO_IS_LutRow {
  uint64_t frequency;  // hertz
  uint32_t divider;
  uint32_t resistance;  // ohms
};

inline constexpr int TAVO_IS_LUT_MAX = 64;
inline constexpr int IS_2CDE_DIV_LUT_DEFAULT_LEN = 13;
inline constexpr int IS_3A_DIV_LUT_DEFAULT_LEN = 5;
inline constexpr int IS_3B_DIV_LUT_DEFAULT_LEN = 3;
inline constexpr int OLD_IS_3A_DIV_LUT_DEFAULT_LEN = 8;
extern const TAVO_IS_LutRow IS_2CDE_DIV_LUT_DEFAULT[IS_2CDE_DIV_LUT_DEFAULT_LEN];
extern const TAVO_IS_LutRow IS_3A_DIV_LUT_DEFAULT[IS_3A_DIV_LUT_DEFAULT_LEN];
extern const TAVO_IS_LutRow IS_3B_DIV_LUT_DEFAULT[IS_3B_DIV_LUT_DEFAULT_LEN];
extern const TAVO_IS_LutRow OLD_IS_3A_DIV_LUT_DEFAULT[OLD_IS_3A_DIV_LUT_DEFAULT_LEN];

// The record's data, in the documented order. Start-up zeroes all of it.
struct TAVO_IS_Fields {
  int32_t board;  // 0 board A, 1 board B
  vlfreq frequency;
  double dutFrequency;
  int32_t bandState;
  int32_t referenceMode;
  int32_t ddsClockSelection;  // 1B: 0 3 GHz, 1 500 MHz
  int32_t pathState;
  int32_t rfOn;
  int32_t refOutOn;
  int32_t refOut100MegAvailable;
  int32_t referencePhaseLocked;
  int32_t roscTuning;
  double vcoSensitivity;
  double vcoSensitivity10M;
  double vcoSensitivity100M;
  double vcoSensitivity1000M;
  double fmSensitivity;
  int32_t frequencyRounding;
  int32_t modulus95Bits;
  vlfreq ddsInputFrequency;
  double pfdFrequency;
  double ifRequested;
  double ifPlanned;
  int32_t loopResistance;
  int32_t vcoDividerBase2;
  int32_t integerMode;
  int32_t ddsAssistedInteger;
  int32_t ftwPatternRounding;
  int32_t lowBand;
  ShiftRegisterIn sri;
  AD7940 ad7940;
  AD9914 ad9914;
  HMC988 hmc988;
  AD9912 ad9912;
  ADF5355 adf5355;
  AD7940 ad7940_pd;
  AD7940 ad7940_ref;
  AD7940 ad7940_vco;
  AD5640 ad5640_vco;
  AD5640 ad5640_ref;
  AD5640 ad5640_div;
  AD8402 ad8402_pll;
  AD5643 ad5643_ref;
  AD9164 ad9164_dds;
  uint32_t version;
  uint64_t thresholdFrequency;  // MHz
  int32_t lutLength;
  TAVO_IS_LutRow lut[TAVO_IS_LUT_MAX];
  uint32_t chipsSetUp;  // bit per TAVO_IS_Chip, set as start-up initialises the chip
};

struct TAVO_IS : TAVO_IS_Fields {
  std::recursive_mutex lock;
};

// ---- Start-up ---------------------------------------------------------------
int TAVO_IS_init(TAVO_IS* rec, int board, uint32_t version);
int TAVO_IS_init_fs(TAVO_IS* rec, int board, uint32_t version, uint32_t baseOffset);

// The version's name ("1B" ... "3C"), "?" beyond the table.
const char* TAVO_IS_versionName(uint32_t version);
// Slave offset of a chip on a version, -1 when the version has none.
int TAVO_IS_chipOffset(uint32_t version, TAVO_IS_Chip chip);
// 1 when start-up set the chip record up.
int TAVO_IS_hasChip(TAVO_IS* rec, TAVO_IS_Chip chip);

// ---- Shift register ---------------------------------------------------------
int TAVO_IS_applyPreset(TAVO_IS* rec);

// ---- Divider table -----------------------------------------------------------
int TAVO_IS_2C_loadLUT(TAVO_IS* rec);
int TAVO_IS_2C_printLUT(TAVO_IS* rec);
int TAVO_IS_2C_getLUTDivider(TAVO_IS* rec, uint64_t frequency);
// The six-bit look-up over any table (row index).
int TAVO_IS_lutLookup(const TAVO_IS_LutRow* rows, int length, uint64_t frequency);

// ---- Accessors ---------------------------------------------------------------
vlfreq* TAVO_IS_getFrequency(TAVO_IS* rec);
int TAVO_IS_getFrequencyMin(TAVO_IS* rec, vlfreq* out);
double* TAVO_IS_getpdFrequency(TAVO_IS* rec);
int TAVO_IS_setIF(TAVO_IS* rec, double value);
double TAVO_IS_getIF(TAVO_IS* rec);
int TAVO_IS_setDUTFrequency(TAVO_IS* rec, const vlfreq* f);
int TAVO_IS_setLowBand(TAVO_IS* rec, int flag);
int TAVO_IS_enableIntegerMode(TAVO_IS* rec);
int TAVO_IS_disableIntegerMode(TAVO_IS* rec);
int TAVO_IS_isIntegerModeEnabled(TAVO_IS* rec);
int TAVO_IS_usesLowbandMixer(TAVO_IS* rec);
int TAVO_IS_isIntegerModeLowIFModeActive(TAVO_IS* rec);
int TAVO_IS_enableFrequencyRounding(TAVO_IS* rec);
int TAVO_IS_disableFrequencyRounding(TAVO_IS* rec);
int TAVO_IS_isFrequencyRoundingEnabled(TAVO_IS* rec);
int TAVO_IS_2A_setInternalRefThresholdFrequency(TAVO_IS* rec, uint64_t mhz);
int TAVO_IS_2D_setResistancePllPotentiometer(TAVO_IS* rec, int32_t ohms);
int32_t TAVO_IS_2D_getResistancePllPotentiometer(TAVO_IS* rec);
int TAVO_IS_2D_enableVCODividerBase2Mode(TAVO_IS* rec);
int TAVO_IS_2D_disableVCODividerBase2Mode(TAVO_IS* rec);
int TAVO_IS_2D_isVCODividerBase2ModeEnabled(TAVO_IS* rec);
int TAVO_IS_setAbsoluteRoscTuning(TAVO_IS* rec, int32_t code);
int32_t TAVO_IS_getAbsoluteRoscTuning(TAVO_IS* rec);
int TAVO_IS_isRefOutEnabled(TAVO_IS* rec);
int TAVO_IS_isRefOut100MegAvailable(TAVO_IS* rec);
int TAVO_IS_isInternalReference10x10MHz(TAVO_IS* rec);
int TAVO_IS_isInternalReference100x1MHz(TAVO_IS* rec);
int TAVO_IS_getFrequencyBands(TAVO_IS* rec, vlfreq* bands, int capacity, int* count);
int TAVO_IS_printInfo(TAVO_IS* rec);

// ---- VCO and FM sensitivity ---------------------------------------------------
int TAVO_IS_loadVcoSensitivity(TAVO_IS* rec);
int TAVO_IS_storeVcoSensitivity(TAVO_IS* rec);
int TAVO_IS_setVcoSensitivity(TAVO_IS* rec, double value);
int TAVO_IS_setVco10MSensitivity(TAVO_IS* rec, double value);
int TAVO_IS_setVco100MSensitivity(TAVO_IS* rec, double value);
int TAVO_IS_setVco1000MSensitivity(TAVO_IS* rec, double value);
double TAVO_IS_getVcoSensitivity(TAVO_IS* rec);
double TAVO_IS_getVco10MSensitivity(TAVO_IS* rec);
double TAVO_IS_getVco100MSensitivity(TAVO_IS* rec);
double TAVO_IS_getVco1000MSensitivity(TAVO_IS* rec);
double TAVO_IS_getFmSensitivity(TAVO_IS* rec);

// ---- Frequency ----------------------------------------------------------------------
// 0; -200 from 2A/2B when no divider combination fits or the VCO does not
// lock; -241 when the chips the version's plan needs were not set up.
// 3C tunes its own AD9164 by the 3B fractional plan.
int TAVO_IS_setFrequency(TAVO_IS* rec, const vlfreq* f, int lowBand);
int TAVO_IS_setDdsOutputFrequency(TAVO_IS* rec, const vlfreq* f);
// Moves the DDS output by 12 kHz, up when up is non-zero (2A and later).
int TAVO_IS_offsetDdsOutputFrequency(TAVO_IS* rec, int up);
// 3x: NCO phase, in bounded steps of at most pi/6 ending on the target.
int TAVO_IS_setPhase(TAVO_IS* rec, double radians);

// Divider fields (2C and later, else -241): value clamped to 1..127, 0 gives 1.
int TAVO_IS_2C_setRfVcoDivider(TAVO_IS* rec, uint32_t m);
int TAVO_IS_2C_setPfdFeedbackDivider(TAVO_IS* rec, uint32_t n);
int TAVO_IS_2C_setPfdDdsDivider(TAVO_IS* rec, uint32_t r);
// 2A/2B output dividers (else -241): A 1, 2, 4, 8; B 1..4; other values -224.
int TAVO_IS_2A_setOutputDividerA(TAVO_IS* rec, uint32_t divider);
int TAVO_IS_2A_setOutputDividerB(TAVO_IS* rec, uint32_t divider);

// 1B DDS operations.
int TAVO_IS_setDdsOutputMultiplier(TAVO_IS* rec, uint32_t x);
int TAVO_IS_disableDdsOutputDivider(TAVO_IS* rec);
int TAVO_IS_enableDdsOutputDivider(TAVO_IS* rec);
int TAVO_IS_setDdsOutputDivider(TAVO_IS* rec, uint32_t divider);
int TAVO_IS_setDdsInputFrequency3GHz(TAVO_IS* rec);
int TAVO_IS_setDdsInputFrequency500MHz(TAVO_IS* rec);
int TAVO_IS_setOutputSourceDds(TAVO_IS* rec);
int TAVO_IS_setOutputSourceOcxo10MHz(TAVO_IS* rec);
int TAVO_IS_setFtw(TAVO_IS* rec, uint64_t word);
uint64_t TAVO_IS_getFtw(TAVO_IS* rec);

// ---- Reference mode 1 ------------------------------------------------------------
int TAVO_IS_setInternalReference100x1MHz(TAVO_IS* rec);
int TAVO_IS_2A_setInternalReference100MhzX10(TAVO_IS* rec);
int TAVO_IS_setInternalReference10x10MHz(TAVO_IS* rec);

// ---- Reference modes 0, 2, 3, 4 (2A family; not on 1B) ---------------------------------
// Mode 0 up to 2E, mode 2 up to 2C, mode 4 from 2C; else -241. Modes 3 and 4
// return 0 at once when already selected; selecting them forces the "ref"
// loop through lock acquisition (400 ms and 500 ms).
int TAVO_IS_2A_setInternalReference10MhzX100(TAVO_IS* rec);
int TAVO_IS_2A_setInternalReference1Ghz(TAVO_IS* rec);
int TAVO_IS_2A_setInternalReference100MhzPllX10(TAVO_IS* rec);
int TAVO_IS_2C_setInternalReferenceEXT10Mhz(TAVO_IS* rec);

// Reference output, 2E and later (else -241).
int TAVO_IS_enableRefOut(TAVO_IS* rec);
int TAVO_IS_disableRefOut(TAVO_IS* rec);
int TAVO_IS_2E_updateRefOut(TAVO_IS* rec);

// ---- RF switching and power ---------------------------------------------------------------
// RF of the record's path state (2A and later; 1B -241); an unknown path
// state -224 with the RF-on flag unchanged.
int TAVO_IS_2A_enableRf(TAVO_IS* rec);
int TAVO_IS_2A_disableRf(TAVO_IS* rec);
int TAVO_IS_2A_disableRfAllBands(TAVO_IS* rec);
// 1B only (else -241).
int TAVO_IS_fastPowerDown(TAVO_IS* rec);
// 3A-3C only (else -241).
int TAVO_IS_3A_fastPowerDown(TAVO_IS* rec);
int TAVO_IS_fullPowerDown(TAVO_IS* rec);
// Re-applies the record's reference mode (modes 3 and 4 included), the
// reference output and, except on 1B, the stored frequency with the low-band
// flag 1 at or below the threshold frequency. The frequency's -200 passes on.
int TAVO_IS_powerUp(TAVO_IS* rec);
// 1B (else -241): DDS reset and restart at 100 MHz, about 2 s.
int TAVO_IS_reset(TAVO_IS* rec);

// ---- Reference loop checks ------------------------------------------------------------------
// 2C and later (else -241): about 1.2 s; the verdict is referencePhaseLocked.
int TAVO_IS_2C_checkInternalReferencePhaseLock(TAVO_IS* rec);
// The check's verdict in modes 3 and 4 from 2C on; 0 otherwise without a check.
int TAVO_IS_2C_isInternalReferencePhaseLocked(TAVO_IS* rec);
// 1 at once in modes 1, 2 and 4 (and on boards without the "ref" ADC); in
// modes 0 and 3 two readings 1 s apart decide.
int TAVO_IS_isInternalReferenceReady(TAVO_IS* rec);
// 1B: its tuning ADC; other versions 0.
int TAVO_IS_getReferenceExternalTuning(TAVO_IS* rec);

// ---- Offset and LO option -----------------------------------------------------------------------
// Moves the LO to the stored frequency plus the offset (truncated to whole
// hertz) and keeps the stored frequency. 0; 2A/2B pass the -200 of a failed
// lock on; -224 for a target below 0 Hz. 1B and 3C: nothing.
int TAVO_IS_setFrequencyOffset(TAVO_IS* rec, int32_t offset);
// Stores the frequency; on 3B tunes it by the fractional plan, integer mode
// or not. The third argument is not used.
int TAVO_IS_setFrequencyOptionLO(TAVO_IS* rec, const vlfreq* f, int unused);
