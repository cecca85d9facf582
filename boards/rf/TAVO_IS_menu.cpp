/*
 * Interactive test menus for the TAVO_IS boards and for the 6 GHz board. TAVO_IS_test picks a menu
 * kind by board version and prints every kRows row whose mask covers that kind. It then reads one
 * "cmd,x,y,z" line and runs the first matching row's action, all under the record's lock.
 * TAVO_IS6G_test is a separate numbered menu that prompts for each value. It tracks the selected
 * board part and the last ratios and DAC mode it set, and writes path shift-register bits
 * directly. Both loops leave on an exit command or when input ends, returning 0.
 */
#include "boards/rf/TAVO_IS_menu.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <iterator>

#include "foundation/vlhooks.h"

namespace {

// One input line: command, x, y and a spare. A line that does not parse
// gives command -1 and does nothing; a command beyond int range is ignored.
struct IsLine {
  // Defaults hold where sscanf stops early: "1,5000000" gives cmd 1, x 5000000, and y and z 0.
  long long cmd = -1, x = 0, y = 0, z = 0;
};

bool readIsLine(MenuConsole& con, IsLine* l) {
  char text[1025];
  *l = IsLine{};
  // False means the input ended, which makes runMenu leave.
  if (!con.readLine(text, sizeof text)) return false;
  // Text that does not start with a number leaves cmd at -1.
  sscanf(text, "%lld,%lld,%lld,%lld", &l->cmd, &l->x, &l->y, &l->z);
  // Out-of-range commands become -1, which no row carries, so the round only reprints the menu.
  if (l->cmd < 0 || l->cmd > INT32_MAX) l->cmd = -1;
  return true;
}

// The menu runs under the board's lock, as every board entry does.
using Lock = std::lock_guard<std::recursive_mutex>;

// The menus of the versions. A row of the table serves every menu in its mask.
enum IsMenuMask : unsigned {
  // One bit per menu kind; the combined masks let a single row appear in several menus.
  k1B = 1u << 0,
  k2AB = 1u << 1,
  k2C = 1u << 2,
  k2D = 1u << 3,
  k2E = 1u << 4,
  k3 = 1u << 5,
  kDE = k2D | k2E,
  kCDE = k2C | kDE,
  k2x = k2AB | kCDE,
  kAll = k1B | k2x | k3,
};

struct IsMenuKind {
  unsigned mask;
  const char* title;
  // The bit commands compare their x against this limit; 1B has -1 and so no upper limit.
  long long bitLimit;  // highest register bit the bit commands reach; -1: any
};

constexpr IsMenuKind kMenu1B{k1B, "TAVO_IS_test() - TAVO_IS test parser", -1};
constexpr IsMenuKind kMenu2AB{k2AB, "TAVO_IS_test() - TAVO_IS test parser", 23};
constexpr IsMenuKind kMenu2C{k2C, "TAVO_IS_2C_test() - TAVO_IS test parser", 47};
constexpr IsMenuKind kMenu2D{k2D, "TAVO_IS_2D_test() - TAVO_IS test parser", 47};
constexpr IsMenuKind kMenu2E{k2E, "TAVO_IS_2E_test() - TAVO_IS test parser", 47};
constexpr IsMenuKind kMenu3{k3, "TAVO_IS_3AB_test() - TAVO_IS test parser", 55};

// Any version not listed, including 3A, 3B, 3C and unknown values, gets the 3x menu.
const IsMenuKind& menuOf(uint32_t version) {
  switch (version) {
    case TAVO_IS_1B:
      return kMenu1B;
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      return kMenu2AB;
    case TAVO_IS_2C:
      return kMenu2C;
    case TAVO_IS_2D:
      return kMenu2D;
    case TAVO_IS_2E:
      return kMenu2E;
    default:
      return kMenu3;
  }
}

// The console and menu kind are references, valid for the one TAVO_IS_test call that builds this.
struct IsMenu {
  MenuConsole& con;
  TAVO_IS* r;
  const IsMenuKind& kind;
};

using IsAct = void (*)(IsMenu&, const IsLine&);

void bit(IsMenu& m, long long b, bool set) {
  // Negative bits and bits above the menu's limit are ignored without a message. Example: on 2A/2B
  // "3,24" does nothing, while "3,23" sets bit 23.
  if (b < 0 || (m.kind.bitLimit >= 0 && b > m.kind.bitLimit)) return;
  m.con.print(set ? "Set shift register bit %d\n" : "Clear shift register bit %d\n", int(b));
  if (set)
    SRI_presetSetBit(&m.r->sri, uint32_t(b));
  else
    SRI_presetClearBit(&m.r->sri, uint32_t(b));
  // The preset change reaches the board only through this apply.
  TAVO_IS_applyPreset(m.r);
}

void clearBit(IsMenu& m, const IsLine& l) { bit(m, l.x, false); }
void setBit(IsMenu& m, const IsLine& l) { bit(m, l.x, true); }

void frequency(IsMenu& m, const IsLine& l) {
  m.con.print("Set board output frequency\n");
  const vlfreq f{int64_t(l.x), 0};
  // x is taken as low band when below thresholdFrequency times one million. Example: a threshold
  // of 1000 gives 1e9 Hz, so "1,500000000" sets lowBand 1.
  const bool low = l.x < int64_t(m.r->thresholdFrequency * 1000000ull);
  TAVO_IS_setFrequency(m.r, &f, low ? 1 : 0);
}

void ddsPower(IsMenu& m, const IsLine& l) {
  // Only x = 1 powers up; any other value powers down, and the I/O update latches either.
  if (l.x == 1)
    AD9912_powerUp(&m.r->ad9912);
  else
    AD9912_powerDown(&m.r->ad9912);
  Device_ioupdate();
}

// The 2x DDS runs from 1 GHz.
void ddsFrequency(IsMenu& m, const IsLine& l) {
  AD9912* dds = &m.r->ad9912;
  AD9912_presetDDSIn(dds, vlfreq{1000000000, 0});
  AD9912_presetDDSOut(dds, vlfreq{int64_t(l.x), 0});
  AD9912_calculatePreset(dds);
  uint64_t word = 0;
  AD9912_getFtwOnly(dds, &word);
  AD9912_applyFtwOnly(dds, &word);
  Device_ioupdate();
}

void adc(IsMenu& m, const char* format, AD7940* a) { m.con.print(format, int(AD7940_getValue(a))); }

void referenceMode(TAVO_IS* r, long long x, bool external) {
  // x = 3 selects the external 10 MHz only when external is true. The 2A/2B menu passes false, so
  // there 3 falls to 100 MHz x10, like any other value.
  if (x == 2)
    TAVO_IS_2A_setInternalReference1Ghz(r);
  else if (x == 1)
    TAVO_IS_2A_setInternalReference10MhzX100(r);
  else if (x == 3 && external)
    TAVO_IS_2C_setInternalReferenceEXT10Mhz(r);
  else
    TAVO_IS_2A_setInternalReference100MhzX10(r);
}

void pllReference(IsMenu& m, const IsLine& l) {
  if (l.x == 1)
    TAVO_IS_2A_setInternalReference100MhzPllX10(m.r);
  else
    TAVO_IS_2A_setInternalReference100MhzX10(m.r);
}

void refDacCode(IsMenu& m, const IsLine& l) { AD5640_setValue(&m.r->ad5640_ref, uint32_t(l.x)); }
// x = 0 selects mode 0; any other value selects mode 3.
void refDacMode(IsMenu& m, const IsLine& l) { AD5640_setOpMode(&m.r->ad5640_ref, l.x == 0 ? 0 : 3); }
void refPllAdc(IsMenu& m, const IsLine&) { adc(m, "Get ADC_REF_PLL value: %d\n", &m.r->ad7940_ref); }
void vcoAdc(IsMenu& m, const IsLine&) { adc(m, "Get ADC_VCO value: %d\n", &m.r->ad7940_vco); }
void pfdFeedbackDivider(IsMenu& m, const IsLine& l) { TAVO_IS_2C_setPfdFeedbackDivider(m.r, uint32_t(l.x)); }
void pfdDdsDivider(IsMenu& m, const IsLine& l) { TAVO_IS_2C_setPfdDdsDivider(m.r, uint32_t(l.x)); }
void rfVcoDivider(IsMenu& m, const IsLine& l) { TAVO_IS_2C_setRfVcoDivider(m.r, uint32_t(l.x)); }
void ioupdate(IsMenu&, const IsLine&) { Device_ioupdate(); }

void rf(IsMenu& m, const IsLine& l) {
  if (l.x == 1)
    TAVO_IS_2A_enableRf(m.r);
  else
    TAVO_IS_2A_disableRf(m.r);
}

void power(IsMenu& m, const IsLine& l) {
  if (l.x == 1)
    TAVO_IS_powerUp(m.r);
  else
    TAVO_IS_fullPowerDown(m.r);
}

void integerMode(IsMenu& m, const IsLine& l) {
  if (l.x == 1)
    TAVO_IS_enableIntegerMode(m.r);
  else
    TAVO_IS_disableIntegerMode(m.r);
}

// Clamped to the 10-bit range: 2000 becomes 1023 and -5 becomes 0.
void ddsFsc(IsMenu& m, const IsLine& l) { AD9912_setFsc(&m.r->ad9912, uint16_t(std::clamp<long long>(l.x, 0, 1023))); }
void loopPot(IsMenu& m, const IsLine& l) { TAVO_IS_2D_setResistancePllPotentiometer(m.r, int32_t(l.x)); }

void base2Mode(IsMenu& m, const IsLine& l) {
  // Values other than 0 and 1 change nothing.
  if (l.x == 1) TAVO_IS_2D_enableVCODividerBase2Mode(m.r);
  if (l.x == 0) TAVO_IS_2D_disableVCODividerBase2Mode(m.r);
}

void base2ModeState(IsMenu& m, const IsLine&) {
  m.con.print("Get VCO divider mode: %d\n", TAVO_IS_2D_isVCODividerBase2ModeEnabled(m.r));
}

void refOutState(IsMenu& m, const IsLine&) {
  m.con.print("Get reference output state: %d\n", TAVO_IS_isRefOutEnabled(m.r));
}

void notImplemented(IsMenu& m, const IsLine&) { m.con.print("not implemented\n"); }

// The 3x DDS.
void dds3Frequency(IsMenu& m, const IsLine& l) {
  AD9164* dds = &m.r->ad9164_dds;
  // The 95-bit or normal mode is reapplied from the record's flag before each frequency write.
  if (m.r->modulus95Bits)
    AD9164_setMode95Bits(dds);
  else
    AD9164_setModeNormal(dds);
  // DAC clock as in TAVO_IS_setDdsOutputFrequency: 3 GHz on 3A, 6 GHz on other versions.
  const int64_t fdac = m.r->version == TAVO_IS_3A ? 3000000000 : 6000000000;
  AD9164_presetFrequencyIn(dds, vlfreq{fdac, 0});
  AD9164_presetFrequencyOut(dds, vlfreq{int64_t(l.x), 0});
  AD9164_applyPreset(dds);
}

struct IsRow {
  long long cmd;
  unsigned menus;
  const char* line;
  // Rows with a null action are printed and accepted but do nothing.
  IsAct act;  // null: the command does nothing
};

// Every menu's lines and commands, in command order: a menu prints its rows
// as they stand here.
constexpr IsRow kRows[] = {
    {1, kAll, "    1,x        Set board output frequency x Hz", frequency},

    {2, k1B, "    2,x        Internal reference x=1->10x10MHz, else 100x1MHz",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Select internal reference\n");
       // Only x = 1 selects 10x10 MHz; every other value selects 100x1 MHz.
       if (l.x == 1)
         TAVO_IS_setInternalReference10x10MHz(m.r);
       else
         TAVO_IS_setInternalReference100x1MHz(m.r);
     }},
    {2, k2AB, "    2,x        Clear shift register bit x=0...23", clearBit},
    {2, kCDE, "    2,x        Clear shift register bit x=0...47", clearBit},
    {2, k3, "    2,x        Clear shift register bit x=0...55", clearBit},

    {3, k1B, "    3,x        Output source x=1->OCXO 10MHz, else DDS",
     [](IsMenu& m, const IsLine& l) {
       m.con.print(l.x == 1 ? "Select OCXO\n" : "Select DDS\n");
       if (l.x == 1)
         TAVO_IS_setOutputSourceOcxo10MHz(m.r);
       else
         TAVO_IS_setOutputSourceDds(m.r);
     }},
    {3, k2AB, "    3,x        Set shift register bit x=0...23", setBit},
    {3, kCDE, "    3,x        Set shift register bit x=0...47", setBit},
    {3, k3, "    3,x        Set shift register bit x=0...55", setBit},

    {4, k1B, "    4,x        DDS input frequency x=1->500MHz, else 3GHz",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Select DDS input frequency\n");
       if (l.x == 1)
         TAVO_IS_setDdsInputFrequency500MHz(m.r);
       else
         TAVO_IS_setDdsInputFrequency3GHz(m.r);
     }},
    {4, k2AB, "    4,x        Reference x=2->1GHz VCSO, x=1->10MHz x100, else 100MHz x10",
     [](IsMenu& m, const IsLine& l) { referenceMode(m.r, l.x, false); }},
    {4, kCDE, "    4,x        Reference x=2->1GHz VCSO, x=1->10MHz x100, x=3->external 10MHz, else 100MHz x10",
     [](IsMenu& m, const IsLine& l) { referenceMode(m.r, l.x, true); }},
    {4, k3, "    4,x        Reference x=0->Standard, x=1->LN, x=2->external 10MHz",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 0) {
         m.con.print("Standard\n");
         // x = 0 is the plain 100 MHz x10 reference; x = 1 is its PLL variant.
         TAVO_IS_2A_setInternalReference100MhzX10(m.r);
       } else if (l.x == 1) {
         m.con.print("LN\n");
         TAVO_IS_2A_setInternalReference100MhzPllX10(m.r);
       } else if (l.x == 2) {
         // x = 2 selects the external reference without a message; any other x does nothing.
         TAVO_IS_2C_setInternalReferenceEXT10Mhz(m.r);
       }
     }},

    {5, k1B, "    5,x        Clear shift register bit x", clearBit},
    {5, k2x, "    5,x        Reference x=1->100MHz PLL x10, else 100MHz x10", pllReference},
    {5, k3, "    5          Get reference lock state",
     [](IsMenu& m, const IsLine&) {
       // The lock check runs first so the state printed is fresh.
       TAVO_IS_2C_checkInternalReferencePhaseLock(m.r);
       m.con.print("Get reference lock state: %d\n", TAVO_IS_2C_isInternalReferencePhaseLocked(m.r));
     }},

    {6, k1B, "    6,x        Set shift register bit x", setBit},
    {6, k2AB, "    6          Get ADC value REF PLL tuning",
     [](IsMenu& m, const IsLine&) { adc(m, "Get ADC Value REF PLL tuning: %d\n", &m.r->ad7940_ref); }},
    {6, kCDE, "    6          Get ADC_REF_PLL value", refPllAdc},
    {6, k3, "    6,x        Reference output x=1->on, else off",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1)
         TAVO_IS_enableRefOut(m.r);
       else
         TAVO_IS_disableRefOut(m.r);
     }},

    {7, k1B, "    7,x        x=1->power up, else fast power down",
     [](IsMenu& m, const IsLine& l) {
       m.con.print(l.x == 1 ? "Power up\n" : "Fast power down\n");
       if (l.x == 1)
         TAVO_IS_powerUp(m.r);
       else
         TAVO_IS_fastPowerDown(m.r);
     }},
    {7, k2x, "    7,x        DAC REF PLL code x", refDacCode},
    {7, k3, "    7          Get reference output state", refOutState},

    {8, k1B, "    8,x        DDS output divider x=1->on, else off",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("DDS output divider %s\n", l.x == 1 ? "on" : "off");
       if (l.x == 1)
         TAVO_IS_enableDdsOutputDivider(m.r);
       else
         TAVO_IS_disableDdsOutputDivider(m.r);
     }},
    {8, k2x, "    8,x        DAC REF PLL mode x=0->normal, else 3", refDacMode},
    {8, k3, "    8          Get ADC_REF_PLL value", refPllAdc},

    {9, k1B, "    9,x        Set DDS output divider x",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Set DDS output divider %d\n", int(l.x));
       // Writes the HMC988 directly, without the version and chip checks of
       // TAVO_IS_setDdsOutputDivider.
       HMC988_setDivider(&m.r->hmc988, uint32_t(l.x));
     }},
    {9, k2x, "    9,x        DDS x=1->power up, else power down", ddsPower},
    {9, k3, "    9,x,y      DAC_REF_PLL channel x code y",
     [](IsMenu& m, const IsLine& l) { AD5643_setValue(&m.r->ad5643_ref, uint32_t(l.y), uint32_t(l.x)); }},

    {10, k1B, "    10,x       Set DDS output multiplier x",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Set DDS output multiplier %d\n", int(l.x));
       TAVO_IS_setDdsOutputMultiplier(m.r, uint32_t(l.x));
     }},
    {10, k2x, "    10,x       DDS output frequency x Hz", ddsFrequency},
    {10, k3, "    10,x       Get DAC_REF_PLL value of channel x",
     [](IsMenu& m, const IsLine& l) {
       // x is the channel here; row 9 takes the channel as x and the code as y.
       m.con.print("Get DAC_REF_PLL value: %d\n", int(AD5643_getValue(&m.r->ad5643_ref, uint32_t(l.x))));
     }},

    {11, k1B, "    11,x       Set DDS output frequency x Hz",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Set DDS output frequency\n");
       const vlfreq f{int64_t(l.x), 0};
       TAVO_IS_setDdsOutputFrequency(m.r, &f);
     }},
    {11, k2AB, "    11,x       Output divider HMC962 x",
     [](IsMenu& m, const IsLine& l) { TAVO_IS_2A_setOutputDividerA(m.r, uint32_t(l.x)); }},
    {11, kCDE, "    11,x       PFD feedback divider x", pfdFeedbackDivider},
    {11, k3, "    11,x,y     DAC_REF_PLL channel x operating mode y",
     [](IsMenu& m, const IsLine& l) { AD5643_setOperatingMode(&m.r->ad5643_ref, uint32_t(l.y), uint32_t(l.x)); }},

    {12, k1B, "    12         Get reference external tuning",
     [](IsMenu& m, const IsLine&) {
       m.con.print("Get reference external tuning: %d\n", TAVO_IS_getReferenceExternalTuning(m.r));
     }},
    {12, k2AB, "    12,x       Output divider HMC794 x",
     [](IsMenu& m, const IsLine& l) { TAVO_IS_2A_setOutputDividerB(m.r, uint32_t(l.x)); }},
    {12, kCDE, "    12,x       PFD DDS divider x", pfdDdsDivider},
    {12, k3, "    12,x       DDS x=1->power up, else power down",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1)
         AD9164_powerUpNco(&m.r->ad9164_dds);
       else
         AD9164_powerDown(&m.r->ad9164_dds);
     }},

    {13, k1B, "    13         Clear DAC calibration bit",
     [](IsMenu& m, const IsLine&) { AD9914_clearDacCalibrationBit(&m.r->ad9914); }},
    {13, k2AB, "    13,x       VCO PLL x=1->power up, else power down",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1)
         ADF5355_powerUp(&m.r->adf5355);
       else
         ADF5355_powerDown(&m.r->adf5355);
     }},
    {13, kCDE, "    13,x       RF VCO divider x", rfVcoDivider},
    {13, k3, "    13,x       DDS output frequency x Hz", dds3Frequency},

    {14, k1B, "    14         Set DAC calibration bit",
     [](IsMenu& m, const IsLine&) { AD9914_setDacCalibrationBit(&m.r->ad9914); }},
    {14, k2AB, "    14,x       Set VCO output frequency, 3.4G to 6.8G",
     [](IsMenu& m, const IsLine& l) {
       m.con.print("Set VCO output frequency, 3.4G to 6.8G\n");
       ADF5355_selectVco(&m.r->adf5355, vlfreq{int64_t(l.x), 0});
     }},
    {14, kCDE, "    14         Get ADC_VCO value", vcoAdc},
    {14, k3, "    14,x       Feedback divider x", pfdFeedbackDivider},

    {15, k1B, "    15         IOUPDATE",
     [](IsMenu& m, const IsLine&) {
       m.con.print("IOUPDATE\n");
       Device_ioupdate();
     }},
    {15, k2AB, "    15,x       VCO RF divider x",
     [](IsMenu& m, const IsLine& l) { ADF5355_setRfDvidier(&m.r->adf5355, uint32_t(l.x)); }},
    {15, k2C, "    15         not implemented", notImplemented},
    {15, k3, "    15,x       Reference divider x", pfdDdsDivider},

    {16, k1B, "    16         Reset",
     [](IsMenu& m, const IsLine&) {
       m.con.print("Reset\n");
       TAVO_IS_reset(m.r);
     }},
    {16, k2AB, "    16,x       RF output A x=1->on, else off",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1)
         ADF5355_enableRfOutA(&m.r->adf5355);
       else
         ADF5355_disableRfOutA(&m.r->adf5355);
     }},
    {16, k2C, "    16         not implemented", notImplemented},
    {16, k3, "    16,x       VCO divider x", rfVcoDivider},

    {17, k2AB, "    17,x       RF output A gain x",
     [](IsMenu& m, const IsLine& l) { ADF5355_setRfOutAOutputGain(&m.r->adf5355, uint32_t(l.x)); }},
    {17, kCDE, "    17,x       Integer mode x=1->on, else off", integerMode},
    {17, k3, "    17         Get ADC_VCO value", vcoAdc},

    {18, k2AB, "    18,x       RF output B x=1->on, else off",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1)
         ADF5355_enableRfOutB(&m.r->adf5355);
       else
         ADF5355_disableRfOutB(&m.r->adf5355);
     }},
    {18, kCDE, "    18         IOUPDATE", ioupdate},
    {18, k3, "    18,x       Loop filter POT R1 x Ohm", loopPot},

    {19, k2AB, "    19         Get ADC value VCO PLL tuning",
     [](IsMenu& m, const IsLine&) { adc(m, "Get ADC Value VCO PLL tuning: %d\n", &m.r->ad7940_vco); }},
    {19, kCDE, "    19,x       RF x=1->on, else off", rf},
    {19, k3, "    19         Get loop filter POT R1 value",
     [](IsMenu& m, const IsLine&) {
       m.con.print("Get loop filter POT R1 value: %d Ohm\n", TAVO_IS_2D_getResistancePllPotentiometer(m.r));
     }},

    {20, k2AB, "    20,x       DAC VCO code x",
     [](IsMenu& m, const IsLine& l) { AD5640_setValue(&m.r->ad5640_vco, uint32_t(l.x)); }},
    {20, kCDE, "    20,x       x=1->power up, else full power down", power},
    {20, k3, "    20,x       RF x=1->on, else off", rf},

    {21, k2AB, "    21,x       DAC VCO mode x=1->3, else normal",
     [](IsMenu& m, const IsLine& l) { AD5640_setOpMode(&m.r->ad5640_vco, l.x == 1 ? 3 : 0); }},
    {21, kCDE, "    21         Integer mode low IF active",
     [](IsMenu& m, const IsLine&) { m.con.print("%d\n", TAVO_IS_isIntegerModeLowIFModeActive(m.r) ? 1 : 0); }},
    {21, k3, "    21,x       x=1->power up, x=0->full power down",
     [](IsMenu& m, const IsLine& l) {
       // Values other than 0 and 1 change nothing.
       if (l.x == 1) TAVO_IS_powerUp(m.r);
       if (l.x == 0) TAVO_IS_fullPowerDown(m.r);
     }},

    {22, k2AB, "    22         Get ADC power detector value",
     [](IsMenu& m, const IsLine&) { adc(m, "Get ADC Power Detector value: %d\n", &m.r->ad7940_pd); }},
    {22, k2C, "    22,x       Tuning word pattern rounding x=1->on, else off",
     [](IsMenu& m, const IsLine& l) { m.r->ftwPatternRounding = l.x == 1; }},
    {22, kDE, "    22,x       DDS full-scale current x=0...1023", ddsFsc},
    {22, k3, "    22,x       Integer mode x=1->on, else off", integerMode},

    {23, k2AB, "    23         IOUPDATE", ioupdate},
    {23, k2C, "    23,x       DDS full-scale current x=0...1023", ddsFsc},
    {23, kDE, "    23,x       Loop filter potentiometer x Ohm", loopPot},
    {23, k3, "    23,x       DDS x=1->95-bit mode, x=0->normal mode",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1) AD9164_setMode95Bits(&m.r->ad9164_dds);
       if (l.x == 0) AD9164_setModeNormal(&m.r->ad9164_dds);
     }},

    {24, k2AB, "    24,x       RF x=1->on, else off", rf},
    {24, kDE, "    24         Get loop resistance",
     [](IsMenu& m, const IsLine&) { m.con.print("%d Ohm\n", TAVO_IS_2D_getResistancePllPotentiometer(m.r)); }},
    {24, k3, "    24,x       VCO divider base-2 mode x=0,1", base2Mode},

    {25, k2AB, "    25,x       x=1->power up, else full power down", power},
    {25, kDE, "    25         Loop resistance mode manual", nullptr},
    {25, k3, "    25         Get VCO divider mode", base2ModeState},

    {26, kDE, "    26         Loop resistance mode auto", nullptr},
    {26, k3, "    26         Print divider table", [](IsMenu& m, const IsLine&) { TAVO_IS_2C_printLUT(m.r); }},

    {27, kDE, "    27,x       VCO divider base-2 mode x=0,1", base2Mode},
    {28, kDE, "    28         Get VCO divider mode", base2ModeState},

    {29, k2E, "    29,x       Reference output x=1->on, x=0->off",
     [](IsMenu& m, const IsLine& l) {
       if (l.x == 1) TAVO_IS_enableRefOut(m.r);
       if (l.x == 0) TAVO_IS_disableRefOut(m.r);
     }},
    {30, k2E, "    30         Get reference output state", refOutState},
};

// A menu prints its rows in table order, which must be command order.
constexpr bool inCommandOrder() {
  // Each row must not have a smaller command than the row before; equal commands for different
  // menus may follow one another.
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i].cmd < kRows[i - 1].cmd) return false;
  return true;
}
// Adding a row out of command order fails the build.
static_assert(inCommandOrder());

// Each round: the title and the menu's lines, then one command line; 0 or
// the end of the input leaves.
int runMenu(IsMenu& m) {
  // The title and full menu are reprinted every round, including after an unmatched command.
  for (;;) {
    m.con.putLine(m.kind.title);
    m.con.putLine("    0          Exit test parser");
    for (const IsRow& row : kRows)
      if (row.menus & m.kind.mask) m.con.putLine(row.line);
    IsLine l;
    // Both end of input and command 0 leave, and the function always returns 0.
    if (!readIsLine(m.con, &l) || l.cmd == 0) {
      m.con.putLine("Exit test parser");
      return 0;
    }
    // Only the first row matching both the command and this menu's mask runs; a command with no
    // row in this menu does nothing.
    for (const IsRow& row : kRows)
      if (row.cmd == l.cmd && (row.menus & m.kind.mask)) {
        if (row.act) row.act(m, l);
        break;
      }
  }
}

}  // namespace

// The record's lock is held for the whole session, so other board calls wait until the menu is
// left.
int TAVO_IS_test(TAVO_IS* rec, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::STANDARD_OUTPUT);
  Lock lock(rec->lock);
  IsMenu m{con, rec, menuOf(rec->version)};
  return runMenu(m);
}

// ---- 6 GHz board

namespace {

// Shift register 1 and 2 bits the menu drives directly.
constexpr uint32_t kR1Ocxo = 5, kR1Supply = 6, kR1OutputAmp = 7;
// Shift register 2 bits: two select the loop ratio, three build the output ratio, plus the
// extension and amplifier.
constexpr uint32_t kR2Loop16 = 1, kR2Loop24 = 2, kR2Out2 = 3, kR2Out4 = 4, kR2Out8 = 5, kR2Extension = 6,
                   kR2OutputAmp = 7;

// Menu text only; the numbers in it must match the cases of the switch in TAVO_IS6G_test.
constexpr const char* kMenu6G[] = {
    "1 Set Board Part",
    "2 IS400 DDS Power (1 on, 0 off)",
    "3 IS400 Output AMP (1 on, 0 off)",
    "4 Set DDS Frequency",
    "5 Set DDS Full Scale Current",
    "6 Get Vtune OCXO",
    "7 6GHz Extension (1 on, 0 off)",
    "8 6GHz Output AMP (1 on, 0 off)",
    "9 Set Loop Frequency Divider Ratio",
    "10 Get Loop Frequency Divider Ratio",
    "11 Set Output Frequency Divider Ratio",
    "12 Get Output Frequency Divider Ratio",
    "13 Get Vtune int. Loop",
    "14 Set Loop DAC Voltage",
    "15 Set Loop DAC Mode",
    "16 Get Loop DAC Voltage and Mode",
    "17 Power (1 up and RF on, 0 down)",
    "18 Set Output Frequency",
    "Exit test environment with -1",
};

// Writes the shift register itself, not a preset image as the TAVO_IS menu does.
void setBit(ShiftRegisterIn* sr, uint32_t bit, bool on) {
  if (on)
    SRI_setBit(sr, bit);
  else
    SRI_clearBit(sr, bit);
}

// An on/off answer: 1 or 0, anything else changes nothing.
bool askSwitch(MenuConsole& con, int* value) {
  // The value starts at -1 so that a non-0/1 answer changes nothing. False comes only from a
  // failed scan, which ends the menu.
  con.print("Enter 1 (on) or 0 (off): ");
  *value = -1;
  if (!con.scanInt("\n%d", value)) return false;
  return true;
}

// A frequency in hertz; read as a number so that 6e9 fits.
bool askHz(MenuConsole& con, const char* prompt, int64_t* hz) {
  con.print("%s\n", prompt);
  double v = 0;
  if (!con.scanDouble(&v)) return false;
  *hz = (v >= 0 && v < 9.2e18) ? int64_t(v + 0.5) : 0;
  return true;
}

}  // namespace

int TAVO_IS6G_test(TAVO_IS6G* rec, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  Lock lock(rec->lock);
  // Part 0 is IS6GA and part 1 is IS6GB; the part indexes rec->path.
  int selection = 0;
  // These remember what this session set, starting at 12, 1 and mode 0, and are not read back from
  // the board.
  int loopRatio = 12, outputRatio = 1;
  unsigned dacMode = 0;
  for (;;) {
    for (const char* line : kMenu6G) con.print("%s\n", line);
    int cmd = 0;
    // Command -1 or a failed scan flushes the console and leaves.
    if (!con.scanInt("\n%d", &cmd) || cmd == -1) {
      con.flushall();
      return 0;
    }
    // The path is taken before the command runs, so a part changed by command 1 applies from the
    // next round.
    TAVO_IS6G_Path* p = &rec->path[selection];
    int v = -1;
    switch (cmd) {
      case 1: {
        con.print("Enter Board Part Number (0: IS6GA, 1: IS6GB): ");
        int part = -1;
        // A failed scan in any prompt returns at once, without the flush.
        if (!con.scanInt("\n%d", &part)) return 0;
        if (part == 0 || part == 1)
          selection = part;
        else
          con.print("\nERROR Enter correct Board Number!\n");
        break;
      }
      case 2:
        if (!askSwitch(con, &v)) return 0;
        // The OCXO and supply bits are set before the DDS powers up, and cleared before it powers
        // down.
        if (v == 1) {
          SRI_setBit(&p->shiftRegister, kR1Ocxo);
          SRI_setBit(&p->shiftRegister, kR1Supply);
          TAVO_IS6G_DDS_powerUp(rec, selection);
        } else if (v == 0) {
          SRI_clearBit(&p->shiftRegister, kR1Ocxo);
          SRI_clearBit(&p->shiftRegister, kR1Supply);
          TAVO_IS6G_DDS_powerDown(rec, selection);
        }
        break;
      case 3:
        con.print("IS400 Output AMP\n");
        if (!askSwitch(con, &v)) return 0;
        if (v == 0 || v == 1) setBit(&p->shiftRegister, kR1OutputAmp, v == 1);
        break;
      case 4: {
        int64_t hz = 0;
        if (!askHz(con, "Enter Frequency in Hz [5M-400M]", &hz)) return 0;
        if (hz == 0) break;
        const vlfreq f{hz, 0};
        TAVO_IS6G_setDDSFrequency(rec, selection, &f);
        break;
      }
      case 5: {
        con.print("Enter Full Scale Current [0-1023]: ");
        unsigned code = 0;
        int parsed = 0;
        if (!con.scanInt("%d", &parsed)) return 0;
        code = unsigned(parsed);
        // A negative entry wraps to a large unsigned code, so the signed check is what rejects it.
        if (parsed < 0 || code > 1023) break;
        TAVO_IS6G_setFSC(rec, selection, code);
        break;
      }
      case 6:
        con.print("Vtune OCXO: %f\n", double(TAVO_IS6G_getVtune_ocxo(rec, selection)));
        break;
      case 7:
        con.print("6GHz Extension\n");
        if (!askSwitch(con, &v)) return 0;
        if (v == 0 || v == 1) setBit(&p->shiftRegister2, kR2Extension, v == 1);
        break;
      case 8:
        con.print("6GHz Output AMP\n");
        if (!askSwitch(con, &v)) return 0;
        if (v == 0 || v == 1) setBit(&p->shiftRegister2, kR2OutputAmp, v == 1);
        break;
      case 9: {
        con.print("Enter Loop Frequency Divider Ratio (12, 16, 24, 32): ");
        int ratio = 0;
        if (!con.scanInt("\n%d", &ratio)) return 0;
        if (ratio != 12 && ratio != 16 && ratio != 24 && ratio != 32) break;
        loopRatio = ratio;
        // Ratio encoding: 12 sets neither bit, 16 sets only the first, 24 only the second, and 32
        // both.
        setBit(&p->shiftRegister2, kR2Loop16, ratio == 16 || ratio == 32);
        setBit(&p->shiftRegister2, kR2Loop24, ratio == 24 || ratio == 32);
        break;
      }
      case 10:
        con.print("Loop Frequency Divider Ratio = %d\n", loopRatio);
        break;
      case 11: {
        con.print("Enter Output Frequency Divider Ratio (1, 2, 4, 8): ");
        int ratio = 0;
        if (!con.scanInt("\n%d", &ratio)) return 0;
        if (ratio != 1 && ratio != 2 && ratio != 4 && ratio != 8) break;
        outputRatio = ratio;
        // Thermometer encoding: 1 sets no bit, 2 sets Out2, 4 sets Out2 and Out4, and 8 sets all
        // three.
        setBit(&p->shiftRegister2, kR2Out2, ratio >= 2);
        setBit(&p->shiftRegister2, kR2Out4, ratio >= 4);
        setBit(&p->shiftRegister2, kR2Out8, ratio >= 8);
        break;
      }
      case 12:
        con.print("Output Frequency Divider Ratio = %d\n", outputRatio);
        break;
      case 13:
        con.print("Vtune int. Loop: %f\n", double(TAVO_IS6G_getVtune_vco(rec, selection)));
        break;
      case 14: {
        con.print("Enter DAC Voltage [0-5]: ");
        double volts = 0;
        if (!con.scanDouble(&volts)) return 0;
        // Anything from 0 to 5.01 V is passed on; other values are ignored.
        if (volts > 5.01 || volts < 0) break;
        TAVO_IS6G_setDAC_Vout(rec, selection, float(volts));
        break;
      }
      case 15: {
        con.print("Enter DAC Mode [0-3]: ");
        int mode = -1;
        if (!con.scanInt("\n %d", &mode)) return 0;
        if (mode < 0 || mode > 3) break;
        dacMode = unsigned(mode);
        TAVO_IS6G_setDAC_OpMode(rec, selection, dacMode);
        break;
      }
      case 16:
        con.print("DAC Output Voltage = %f\n", double(TAVO_IS6G_getDAC_Vout(rec, selection)));
        // The mode shown is the one this session last set, not one read from the DAC.
        con.print("DAC Output Mode = %d\n", int(dacMode));
        break;
      case 17:
        if (!askSwitch(con, &v)) return 0;
        // Power-up is followed by RF on; power-down does not switch RF separately.
        if (v == 1) {
          TAVO_IS6G_powerUp(rec, selection);
          TAVO_IS6G_RFOn(rec, selection);
        } else if (v == 0) {
          TAVO_IS6G_powerDown(rec, selection);
        }
        break;
      case 18: {
        int64_t hz = 0;
        if (!askHz(con, "Set Output Frequency  in Hz [5M-6G]", &hz)) return 0;
        if (hz == 0) break;
        const vlfreq f{hz, 0};
        TAVO_IS6G_setFrequency(rec, selection, &f);
        break;
      }
      default:
        break;
    }
    // Flushed after every command, including unknown ones, before the menu is reprinted.
    con.flushall();
  }
}
