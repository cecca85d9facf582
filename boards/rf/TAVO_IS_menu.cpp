#include "boards/rf/TAVO_IS_menu.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <span>

#include "foundation/vlhooks.h"

namespace {

// One input line: command, x, y and a spare. A line that does not parse
// gives command -1 and does nothing; a command beyond int range is ignored.
struct IsLine {
  long long cmd = -1, x = 0, y = 0, z = 0;
};

bool readIsLine(MenuConsole& con, IsLine* l) {
  char text[1025];
  *l = IsLine{};
  if (!con.readLine(text, sizeof text)) return false;
  sscanf(text, "%lld,%lld,%lld,%lld", &l->cmd, &l->x, &l->y, &l->z);
  if (l->cmd < 0 || l->cmd > INT32_MAX) l->cmd = -1;
  return true;
}

// The menu runs under the board's lock, as every board entry does.
using Lock = std::lock_guard<std::recursive_mutex>;

void bit(MenuConsole& con, TAVO_IS* r, long long b, bool set, long long limit) {
  if (b < 0 || (limit >= 0 && b > limit)) return;
  con.print(set ? "Set shift register bit %d\n" : "Clear shift register bit %d\n", int(b));
  if (set)
    SRI_presetSetBit(&r->sri, uint32_t(b));
  else
    SRI_presetClearBit(&r->sri, uint32_t(b));
  TAVO_IS_applyPreset(r);
}

void frequency(MenuConsole& con, TAVO_IS* r, long long hz) {
  con.print("Set board output frequency\n");
  const vlfreq f{int64_t(hz), 0};
  const bool low = hz < int64_t(r->thresholdFrequency * 1000000ull);
  TAVO_IS_setFrequency(r, &f, low ? 1 : 0);
}

void ddsPower(TAVO_IS* r, long long x) {
  if (x == 1)
    AD9912_powerUp(&r->ad9912);
  else
    AD9912_powerDown(&r->ad9912);
  Device_ioupdate();
}

// The 2x DDS runs from 1 GHz.
void ddsFrequency(TAVO_IS* r, long long hz) {
  AD9912* dds = &r->ad9912;
  AD9912_presetDDSIn(dds, vlfreq{1000000000, 0});
  AD9912_presetDDSOut(dds, vlfreq{int64_t(hz), 0});
  AD9912_calculatePreset(dds);
  uint64_t word = 0;
  AD9912_getFtwOnly(dds, &word);
  AD9912_applyFtwOnly(dds, &word);
  Device_ioupdate();
}

void adc(MenuConsole& con, const char* format, AD7940* a) { con.print(format, int(AD7940_getValue(a))); }

int leave(MenuConsole& con) {
  con.putLine("Exit test parser");
  return 0;
}

using MenuLines = std::span<const char* const>;

// One menu: its title and lines each round, then one command line; 0 or
// the end of the input leaves.
template <class Act>
int menuLoop(MenuConsole& con, const char* title, std::initializer_list<MenuLines> sections, Act act) {
  for (;;) {
    con.putLine(title);
    con.putLine("    0          Exit test parser");
    for (MenuLines lines : sections)
      for (const char* line : lines) con.putLine(line);
    IsLine l;
    if (!readIsLine(con, &l) || l.cmd == 0) return leave(con);
    act(l);
  }
}

// ---- 1B

constexpr const char* kMenu1B[] = {
    "    1,x        Set board output frequency x Hz",
    "    2,x        Internal reference x=1->10x10MHz, else 100x1MHz",
    "    3,x        Output source x=1->OCXO 10MHz, else DDS",
    "    4,x        DDS input frequency x=1->500MHz, else 3GHz",
    "    5,x        Clear shift register bit x",
    "    6,x        Set shift register bit x",
    "    7,x        x=1->power up, else fast power down",
    "    8,x        DDS output divider x=1->on, else off",
    "    9,x        Set DDS output divider x",
    "    10,x       Set DDS output multiplier x",
    "    11,x       Set DDS output frequency x Hz",
    "    12         Get reference external tuning",
    "    13         Clear DAC calibration bit",
    "    14         Set DAC calibration bit",
    "    15         IOUPDATE",
    "    16         Reset",
};

int test1B(TAVO_IS* r, MenuConsole& con) {
  return menuLoop(con, "TAVO_IS_test() - TAVO_IS test parser", {kMenu1B}, [&](const IsLine& l) {
    switch (l.cmd) {
      case 1:
        frequency(con, r, l.x);
        break;
      case 2:
        con.print("Select internal reference\n");
        if (l.x == 1)
          TAVO_IS_setInternalReference10x10MHz(r);
        else
          TAVO_IS_setInternalReference100x1MHz(r);
        break;
      case 3:
        con.print(l.x == 1 ? "Select OCXO\n" : "Select DDS\n");
        if (l.x == 1)
          TAVO_IS_setOutputSourceOcxo10MHz(r);
        else
          TAVO_IS_setOutputSourceDds(r);
        break;
      case 4:
        con.print("Select DDS input frequency\n");
        if (l.x == 1)
          TAVO_IS_setDdsInputFrequency500MHz(r);
        else
          TAVO_IS_setDdsInputFrequency3GHz(r);
        break;
      case 5:
      case 6:
        bit(con, r, l.x, l.cmd == 6, -1);
        break;
      case 7:
        con.print(l.x == 1 ? "Power up\n" : "Fast power down\n");
        if (l.x == 1)
          TAVO_IS_powerUp(r);
        else
          TAVO_IS_fastPowerDown(r);
        break;
      case 8:
        con.print("DDS output divider %s\n", l.x == 1 ? "on" : "off");
        if (l.x == 1)
          TAVO_IS_enableDdsOutputDivider(r);
        else
          TAVO_IS_disableDdsOutputDivider(r);
        break;
      case 9:
        con.print("Set DDS output divider %d\n", int(l.x));
        HMC988_setDivider(&r->hmc988, uint32_t(l.x));
        break;
      case 10:
        con.print("Set DDS output multiplier %d\n", int(l.x));
        TAVO_IS_setDdsOutputMultiplier(r, uint32_t(l.x));
        break;
      case 11: {
        con.print("Set DDS output frequency\n");
        const vlfreq f{int64_t(l.x), 0};
        TAVO_IS_setDdsOutputFrequency(r, &f);
        break;
      }
      case 12:
        con.print("Get reference external tuning: %d\n", TAVO_IS_getReferenceExternalTuning(r));
        break;
      case 13:
        AD9914_clearDacCalibrationBit(&r->ad9914);
        break;
      case 14:
        AD9914_setDacCalibrationBit(&r->ad9914);
        break;
      case 15:
        con.print("IOUPDATE\n");
        Device_ioupdate();
        break;
      case 16:
        con.print("Reset\n");
        TAVO_IS_reset(r);
        break;
      default:
        break;
    }
  });
}

// ---- 2A/2B

constexpr const char* kMenu2AB[] = {
    "    1,x        Set board output frequency x Hz",
    "    2,x        Clear shift register bit x=0...23",
    "    3,x        Set shift register bit x=0...23",
    "    4,x        Reference x=2->1GHz VCSO, x=1->10MHz x100, else 100MHz x10",
    "    5,x        Reference x=1->100MHz PLL x10, else 100MHz x10",
    "    6          Get ADC value REF PLL tuning",
    "    7,x        DAC REF PLL code x",
    "    8,x        DAC REF PLL mode x=0->normal, else 3",
    "    9,x        DDS x=1->power up, else power down",
    "    10,x       DDS output frequency x Hz",
    "    11,x       Output divider HMC962 x",
    "    12,x       Output divider HMC794 x",
    "    13,x       VCO PLL x=1->power up, else power down",
    "    14,x       Set VCO output frequency, 3.4G to 6.8G",
    "    15,x       VCO RF divider x",
    "    16,x       RF output A x=1->on, else off",
    "    17,x       RF output A gain x",
    "    18,x       RF output B x=1->on, else off",
    "    19         Get ADC value VCO PLL tuning",
    "    20,x       DAC VCO code x",
    "    21,x       DAC VCO mode x=1->3, else normal",
    "    22         Get ADC power detector value",
    "    23         IOUPDATE",
    "    24,x       RF x=1->on, else off",
    "    25,x       x=1->power up, else full power down",
};

void referenceMode(TAVO_IS* r, long long x, bool external) {
  if (x == 2)
    TAVO_IS_2A_setInternalReference1Ghz(r);
  else if (x == 1)
    TAVO_IS_2A_setInternalReference10MhzX100(r);
  else if (x == 3 && external)
    TAVO_IS_2C_setInternalReferenceEXT10Mhz(r);
  else
    TAVO_IS_2A_setInternalReference100MhzX10(r);
}

void pllReference(TAVO_IS* r, long long x) {
  if (x == 1)
    TAVO_IS_2A_setInternalReference100MhzPllX10(r);
  else
    TAVO_IS_2A_setInternalReference100MhzX10(r);
}

int test2AB(TAVO_IS* r, MenuConsole& con) {
  return menuLoop(con, "TAVO_IS_test() - TAVO_IS test parser", {kMenu2AB}, [&](const IsLine& l) {
    ADF5355* vco = &r->adf5355;
    switch (l.cmd) {
      case 1:
        frequency(con, r, l.x);
        break;
      case 2:
      case 3:
        bit(con, r, l.x, l.cmd == 3, 23);
        break;
      case 4:
        referenceMode(r, l.x, false);
        break;
      case 5:
        pllReference(r, l.x);
        break;
      case 6:
        adc(con, "Get ADC Value REF PLL tuning: %d\n", &r->ad7940_ref);
        break;
      case 7:
        AD5640_setValue(&r->ad5640_ref, uint32_t(l.x));
        break;
      case 8:
        AD5640_setOpMode(&r->ad5640_ref, l.x == 0 ? 0 : 3);
        break;
      case 9:
        ddsPower(r, l.x);
        break;
      case 10:
        ddsFrequency(r, l.x);
        break;
      case 11:
        TAVO_IS_2A_setOutputDividerA(r, uint32_t(l.x));
        break;
      case 12:
        TAVO_IS_2A_setOutputDividerB(r, uint32_t(l.x));
        break;
      case 13:
        if (l.x == 1)
          ADF5355_powerUp(vco);
        else
          ADF5355_powerDown(vco);
        break;
      case 14:
        con.print("Set VCO output frequency, 3.4G to 6.8G\n");
        ADF5355_selectVco(vco, vlfreq{int64_t(l.x), 0});
        break;
      case 15:
        ADF5355_setRfDvidier(vco, uint32_t(l.x));
        break;
      case 16:
        if (l.x == 1)
          ADF5355_enableRfOutA(vco);
        else
          ADF5355_disableRfOutA(vco);
        break;
      case 17:
        ADF5355_setRfOutAOutputGain(vco, uint32_t(l.x));
        break;
      case 18:
        if (l.x == 1)
          ADF5355_enableRfOutB(vco);
        else
          ADF5355_disableRfOutB(vco);
        break;
      case 19:
        adc(con, "Get ADC Value VCO PLL tuning: %d\n", &r->ad7940_vco);
        break;
      case 20:
        AD5640_setValue(&r->ad5640_vco, uint32_t(l.x));
        break;
      case 21:
        AD5640_setOpMode(&r->ad5640_vco, l.x == 1 ? 3 : 0);
        break;
      case 22:
        adc(con, "Get ADC Power Detector value: %d\n", &r->ad7940_pd);
        break;
      case 23:
        Device_ioupdate();
        break;
      case 24:
        if (l.x == 1)
          TAVO_IS_2A_enableRf(r);
        else
          TAVO_IS_2A_disableRf(r);
        break;
      case 25:
        if (l.x == 1)
          TAVO_IS_powerUp(r);
        else
          TAVO_IS_fullPowerDown(r);
        break;
      default:
        break;
    }
  });
}

// ---- 2C, 2D and 2E

constexpr const char* kMenu2CDE[] = {
    "    1,x        Set board output frequency x Hz",
    "    2,x        Clear shift register bit x=0...47",
    "    3,x        Set shift register bit x=0...47",
    "    4,x        Reference x=2->1GHz VCSO, x=1->10MHz x100, x=3->external 10MHz, else 100MHz x10",
    "    5,x        Reference x=1->100MHz PLL x10, else 100MHz x10",
    "    6          Get ADC_REF_PLL value",
    "    7,x        DAC REF PLL code x",
    "    8,x        DAC REF PLL mode x=0->normal, else 3",
    "    9,x        DDS x=1->power up, else power down",
    "    10,x       DDS output frequency x Hz",
    "    11,x       PFD feedback divider x",
    "    12,x       PFD DDS divider x",
    "    13,x       RF VCO divider x",
    "    14         Get ADC_VCO value",
};

bool commonCDE(MenuConsole& con, TAVO_IS* r, const IsLine& l) {
  switch (l.cmd) {
    case 1:
      frequency(con, r, l.x);
      return true;
    case 2:
    case 3:
      bit(con, r, l.x, l.cmd == 3, 47);
      return true;
    case 4:
      referenceMode(r, l.x, true);
      return true;
    case 5:
      pllReference(r, l.x);
      return true;
    case 6:
      adc(con, "Get ADC_REF_PLL value: %d\n", &r->ad7940_ref);
      return true;
    case 7:
      AD5640_setValue(&r->ad5640_ref, uint32_t(l.x));
      return true;
    case 8:
      AD5640_setOpMode(&r->ad5640_ref, l.x == 0 ? 0 : 3);
      return true;
    case 9:
      ddsPower(r, l.x);
      return true;
    case 10:
      ddsFrequency(r, l.x);
      return true;
    case 11:
      TAVO_IS_2C_setPfdFeedbackDivider(r, uint32_t(l.x));
      return true;
    case 12:
      TAVO_IS_2C_setPfdDdsDivider(r, uint32_t(l.x));
      return true;
    case 13:
      TAVO_IS_2C_setRfVcoDivider(r, uint32_t(l.x));
      return true;
    case 14:
      adc(con, "Get ADC_VCO value: %d\n", &r->ad7940_vco);
      return true;
    case 17:
      if (l.x == 1)
        TAVO_IS_enableIntegerMode(r);
      else
        TAVO_IS_disableIntegerMode(r);
      return true;
    case 18:
      Device_ioupdate();
      return true;
    case 19:
      if (l.x == 1)
        TAVO_IS_2A_enableRf(r);
      else
        TAVO_IS_2A_disableRf(r);
      return true;
    case 20:
      if (l.x == 1)
        TAVO_IS_powerUp(r);
      else
        TAVO_IS_fullPowerDown(r);
      return true;
    case 21:
      con.print("%d\n", TAVO_IS_isIntegerModeLowIFModeActive(r) ? 1 : 0);
      return true;
    default:
      return false;
  }
}

uint16_t fsc(long long x) { return uint16_t(std::clamp<long long>(x, 0, 1023)); }

constexpr const char* kMenu2CTail[] = {
    "    15         not implemented",
    "    16         not implemented",
    "    17,x       Integer mode x=1->on, else off",
    "    18         IOUPDATE",
    "    19,x       RF x=1->on, else off",
    "    20,x       x=1->power up, else full power down",
    "    21         Integer mode low IF active",
    "    22,x       Tuning word pattern rounding x=1->on, else off",
    "    23,x       DDS full-scale current x=0...1023",
};

int test2C(TAVO_IS* r, MenuConsole& con) {
  return menuLoop(con, "TAVO_IS_2C_test() - TAVO_IS test parser", {kMenu2CDE, kMenu2CTail}, [&](const IsLine& l) {
    if (commonCDE(con, r, l)) return;
    switch (l.cmd) {
      case 15:
      case 16:
        con.print("not implemented\n");
        break;
      case 22:
        r->ftwPatternRounding = l.x == 1;
        break;
      case 23:
        AD9912_setFsc(&r->ad9912, fsc(l.x));
        break;
      default:
        break;
    }
  });
}

constexpr const char* kMenu2DTail[] = {
    "    17,x       Integer mode x=1->on, else off",
    "    18         IOUPDATE",
    "    19,x       RF x=1->on, else off",
    "    20,x       x=1->power up, else full power down",
    "    21         Integer mode low IF active",
    "    22,x       DDS full-scale current x=0...1023",
    "    23,x       Loop filter potentiometer x Ohm",
    "    24         Get loop resistance",
    "    25         Loop resistance mode manual",
    "    26         Loop resistance mode auto",
    "    27,x       VCO divider base-2 mode x=0,1",
    "    28         Get VCO divider mode",
};

constexpr const char* kMenu2ETail[] = {
    "    29,x       Reference output x=1->on, x=0->off",
    "    30         Get reference output state",
};

int test2DE(TAVO_IS* r, MenuConsole& con) {
  const bool is2E = r->version == TAVO_IS_2E;
  const MenuLines tail2E = is2E ? MenuLines(kMenu2ETail) : MenuLines();
  return menuLoop(con, is2E ? "TAVO_IS_2E_test() - TAVO_IS test parser" : "TAVO_IS_2D_test() - TAVO_IS test parser",
                  {kMenu2CDE, kMenu2DTail, tail2E}, [&](const IsLine& l) {
    if (commonCDE(con, r, l)) return;
    switch (l.cmd) {
      case 22:
        AD9912_setFsc(&r->ad9912, fsc(l.x));
        break;
      case 23:
        TAVO_IS_2D_setResistancePllPotentiometer(r, int32_t(l.x));
        break;
      case 24:
        con.print("%d Ohm\n", TAVO_IS_2D_getResistancePllPotentiometer(r));
        break;
      case 27:
        if (l.x == 1) TAVO_IS_2D_enableVCODividerBase2Mode(r);
        if (l.x == 0) TAVO_IS_2D_disableVCODividerBase2Mode(r);
        break;
      case 28:
        con.print("Get VCO divider mode: %d\n", TAVO_IS_2D_isVCODividerBase2ModeEnabled(r));
        break;
      case 29:
        if (!is2E) break;
        if (l.x == 1) TAVO_IS_enableRefOut(r);
        if (l.x == 0) TAVO_IS_disableRefOut(r);
        break;
      case 30:
        if (is2E) con.print("Get reference output state: %d\n", TAVO_IS_isRefOutEnabled(r));
        break;
      default:  // 25 and 26 (loop resistance mode) do nothing
        break;
    }
  });
}

// ---- 3A/3B (and 3C)

constexpr const char* kMenu3[] = {
    "    1,x        Set board output frequency x Hz",
    "    2,x        Clear shift register bit x=0...55",
    "    3,x        Set shift register bit x=0...55",
    "    4,x        Reference x=0->Standard, x=1->LN, x=2->external 10MHz",
    "    5          Get reference lock state",
    "    6,x        Reference output x=1->on, else off",
    "    7          Get reference output state",
    "    8          Get ADC_REF_PLL value",
    "    9,x,y      DAC_REF_PLL channel x code y",
    "    10,x       Get DAC_REF_PLL value of channel x",
    "    11,x,y     DAC_REF_PLL channel x operating mode y",
    "    12,x       DDS x=1->power up, else power down",
    "    13,x       DDS output frequency x Hz",
    "    14,x       Feedback divider x",
    "    15,x       Reference divider x",
    "    16,x       VCO divider x",
    "    17         Get ADC_VCO value",
    "    18,x       Loop filter POT R1 x Ohm",
    "    19         Get loop filter POT R1 value",
    "    20,x       RF x=1->on, else off",
    "    21,x       x=1->power up, x=0->full power down",
    "    22,x       Integer mode x=1->on, else off",
    "    23,x       DDS x=1->95-bit mode, x=0->normal mode",
    "    24,x       VCO divider base-2 mode x=0,1",
    "    25         Get VCO divider mode",
    "    26         Print divider table",
};

int test3(TAVO_IS* r, MenuConsole& con) {
  return menuLoop(con, "TAVO_IS_3AB_test() - TAVO_IS test parser", {kMenu3}, [&](const IsLine& l) {
    switch (l.cmd) {
      case 1:
        frequency(con, r, l.x);
        break;
      case 2:
      case 3:
        bit(con, r, l.x, l.cmd == 3, 55);
        break;
      case 4:
        if (l.x == 0) {
          con.print("Standard\n");
          TAVO_IS_2A_setInternalReference100MhzX10(r);
        } else if (l.x == 1) {
          con.print("LN\n");
          TAVO_IS_2A_setInternalReference100MhzPllX10(r);
        } else if (l.x == 2) {
          TAVO_IS_2C_setInternalReferenceEXT10Mhz(r);
        }
        break;
      case 5:
        TAVO_IS_2C_checkInternalReferencePhaseLock(r);
        con.print("Get reference lock state: %d\n", TAVO_IS_2C_isInternalReferencePhaseLocked(r));
        break;
      case 6:
        if (l.x == 1)
          TAVO_IS_enableRefOut(r);
        else
          TAVO_IS_disableRefOut(r);
        break;
      case 7:
        con.print("Get reference output state: %d\n", TAVO_IS_isRefOutEnabled(r));
        break;
      case 8:
        adc(con, "Get ADC_REF_PLL value: %d\n", &r->ad7940_ref);
        break;
      case 9:
        AD5643_setValue(&r->ad5643_ref, uint32_t(l.y), uint32_t(l.x));
        break;
      case 10:
        con.print("Get DAC_REF_PLL value: %d\n", int(AD5643_getValue(&r->ad5643_ref, uint32_t(l.x))));
        break;
      case 11:
        AD5643_setOperatingMode(&r->ad5643_ref, uint32_t(l.y), uint32_t(l.x));
        break;
      case 12:
        if (l.x == 1)
          AD9164_powerUpNco(&r->ad9164_dds);
        else
          AD9164_powerDown(&r->ad9164_dds);
        break;
      case 13: {
        AD9164* dds = &r->ad9164_dds;
        if (r->modulus95Bits)
          AD9164_setMode95Bits(dds);
        else
          AD9164_setModeNormal(dds);
        const int64_t fdac = r->version == TAVO_IS_3A ? 3000000000 : 6000000000;
        AD9164_presetFrequencyIn(dds, vlfreq{fdac, 0});
        AD9164_presetFrequencyOut(dds, vlfreq{int64_t(l.x), 0});
        AD9164_applyPreset(dds);
        break;
      }
      case 14:
        TAVO_IS_2C_setPfdFeedbackDivider(r, uint32_t(l.x));
        break;
      case 15:
        TAVO_IS_2C_setPfdDdsDivider(r, uint32_t(l.x));
        break;
      case 16:
        TAVO_IS_2C_setRfVcoDivider(r, uint32_t(l.x));
        break;
      case 17:
        adc(con, "Get ADC_VCO value: %d\n", &r->ad7940_vco);
        break;
      case 18:
        TAVO_IS_2D_setResistancePllPotentiometer(r, int32_t(l.x));
        break;
      case 19:
        con.print("Get loop filter POT R1 value: %d Ohm\n", TAVO_IS_2D_getResistancePllPotentiometer(r));
        break;
      case 20:
        if (l.x == 1)
          TAVO_IS_2A_enableRf(r);
        else
          TAVO_IS_2A_disableRf(r);
        break;
      case 21:
        if (l.x == 1) TAVO_IS_powerUp(r);
        if (l.x == 0) TAVO_IS_fullPowerDown(r);
        break;
      case 22:
        if (l.x == 1)
          TAVO_IS_enableIntegerMode(r);
        else
          TAVO_IS_disableIntegerMode(r);
        break;
      case 23:
        if (l.x == 1) AD9164_setMode95Bits(&r->ad9164_dds);
        if (l.x == 0) AD9164_setModeNormal(&r->ad9164_dds);
        break;
      case 24:
        if (l.x == 1) TAVO_IS_2D_enableVCODividerBase2Mode(r);
        if (l.x == 0) TAVO_IS_2D_disableVCODividerBase2Mode(r);
        break;
      case 25:
        con.print("Get VCO divider mode: %d\n", TAVO_IS_2D_isVCODividerBase2ModeEnabled(r));
        break;
      case 26:
        TAVO_IS_2C_printLUT(r);
        break;
      default:
        break;
    }
  });
}

}  // namespace

int TAVO_IS_test(TAVO_IS* rec, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::STANDARD_OUTPUT);
  Lock lock(rec->lock);
  switch (rec->version) {
    case TAVO_IS_1B:
      return test1B(rec, con);
    case TAVO_IS_2A:
    case TAVO_IS_2B:
      return test2AB(rec, con);
    case TAVO_IS_2C:
      return test2C(rec, con);
    case TAVO_IS_2D:
    case TAVO_IS_2E:
      return test2DE(rec, con);
    default:
      return test3(rec, con);
  }
}

// ---- 6 GHz board

namespace {

// Shift register 1 and 2 bits the menu drives directly.
constexpr uint32_t kR1Ocxo = 5, kR1Supply = 6, kR1OutputAmp = 7;
constexpr uint32_t kR2Loop16 = 1, kR2Loop24 = 2, kR2Out2 = 3, kR2Out4 = 4, kR2Out8 = 5, kR2Extension = 6,
                   kR2OutputAmp = 7;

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

void setBit(ShiftRegisterIn* sr, uint32_t bit, bool on) {
  if (on)
    SRI_setBit(sr, bit);
  else
    SRI_clearBit(sr, bit);
}

// An on/off answer: 1 or 0, anything else changes nothing.
bool askSwitch(MenuConsole& con, int* value) {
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
  int selection = 0;
  int loopRatio = 12, outputRatio = 1;
  unsigned dacMode = 0;
  for (;;) {
    for (const char* line : kMenu6G) con.print("%s\n", line);
    int cmd = 0;
    if (!con.scanInt("\n%d", &cmd) || cmd == -1) {
      con.flushall();
      return 0;
    }
    TAVO_IS6G_Path* p = &rec->path[selection];
    int v = -1;
    switch (cmd) {
      case 1: {
        con.print("Enter Board Part Number (0: IS6GA, 1: IS6GB): ");
        int part = -1;
        if (!con.scanInt("\n%d", &part)) return 0;
        if (part == 0 || part == 1)
          selection = part;
        else
          con.print("\nERROR Enter correct Board Number!\n");
        break;
      }
      case 2:
        if (!askSwitch(con, &v)) return 0;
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
        con.print("DAC Output Mode = %d\n", int(dacMode));
        break;
      case 17:
        if (!askSwitch(con, &v)) return 0;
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
    con.flushall();
  }
}
