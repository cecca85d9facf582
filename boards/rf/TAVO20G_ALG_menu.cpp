/*
 * Interactive console test menus for the TAVO20G ALG board versions, plus a guided loop filter
 * setup, a guided internal measurement setup and the loop lock sequence. Versions 2 and 3–5 run a
 * table-driven menu over the family-1 parts. Versions 6–8 run the same table over the family-3
 * parts. Any other version reaching TAVO20G_ALG_1_test gets the hand-written 1B/1C menu. Each menu
 * and setup takes the board group's lock on entry and keeps it until it returns. A menu round
 * prints the help lines, reads one command line and dispatches on the first number; 0 or the end
 * of input leaves through leave(), which returns 0.
 */
#include "boards/rf/TAVO20G_ALG_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "foundation/vlstuff.h"

namespace {

// Used by the loop resistor formulas and by the bandwidth range checks in the loop filter setup.
constexpr double kPi = 3.14159265358979323846;

// The lock of the board group, for a menu's whole run (recursive: the
// entries the menu calls take it again).
class MenuLock {
 public:
  // A board without a shared group gets a null pointer and runs unlocked. Otherwise the mutex
  // stays held from construction until the guard leaves scope.
  explicit MenuLock(TAVO20G_ALG* b) : lock_(b->shared ? &b->shared->lock : nullptr) {
    if (lock_) lock_->lock();
  }
  ~MenuLock() {
    if (lock_) lock_->unlock();
  }
  // Copying is deleted so that each lock taken here is released exactly once, by the one
  // destructor.
  MenuLock(const MenuLock&) = delete;
  MenuLock& operator=(const MenuLock&) = delete;

 private:
  // Null when the board has no shared group; both the constructor and the destructor check it.
  std::recursive_mutex* lock_;
};

// A line read as command, x, y, z twice: as integers and as doubles. Fields
// that do not parse keep the previous line's values.
struct MenuArgs {
  // Starts at zero, so a first line of just "10" leaves x, y and z at 0.
  int i[4] = {0, 0, 0, 0};
  // Parsed separately from the integers so rows that take volts can accept fractions. For
  // "15,-2.5,12" the doubles are 15, -2.5, 12.
  double d[4] = {0, 0, 0, 0};
};

// Returns false only when readLine fails, which the menus treat as the end of input. Each sscanf
// stops at its first field that does not match. For "2.5", the integer pass sets i[0]=2 and stops
// at the dot, while the double pass sets d[0]=2.5.
bool readArgs(MenuConsole& con, MenuArgs* a) {
  char line[101];
  if (!con.readLine(line, sizeof line)) return false;
  sscanf(line, "%d,%d,%d,%d", &a->i[0], &a->i[1], &a->i[2], &a->i[3]);
  sscanf(line, "%lf,%lf,%lf,%lf", &a->d[0], &a->d[1], &a->d[2], &a->d[3]);
  return true;
}

// Every menu exit goes through here, so the menu entries return 0 both on command 0 and at the end
// of input.
int leave(MenuConsole& con) {
  con.print("Leaving TAVO20G_ALG test parser\n");
  con.print("\n");
  return 0;
}

// Shift register bits 1, 2, 3; bits beyond `limit` are left alone (-1: no
// limit). True when the command was one of them.
bool bitCommand(MenuConsole& con, ShiftRegisterIn* sri, int cmd, int x, int limit) {
  // Commands outside 1..3 return false so the caller can go on testing its other commands.
  if (cmd < 1 || cmd > 3) return false;
  // An x outside 0..limit still counts as handled. The command is consumed silently, with no print
  // and no register access.
  if (limit >= 0 && (x < 0 || x > limit)) return true;
  const uint32_t bit = static_cast<uint32_t>(x);
  if (cmd == 1) {
    con.print("Clear shift register bit %d\n", x);
    SRI_clearBit(sri, bit);
  } else if (cmd == 2) {
    con.print("Set shift register bit %d\n", x);
    SRI_setBit(sri, bit);
  } else {
    // Only x in 0..63 is read from the register. Any other x prints 0 without a read.
    const int value = (x >= 0 && x < 64) ? SRI_getBit(sri, bit) : 0;
    con.print("Read shift register bit %d: %d\n", x, value);
  }
  return true;
}

// x is 1-based, so pots[x - 1] is the pot with the printed number; x outside 1..6 returns without
// any output. y goes to the pot as given, with no range check.
void wiper(MenuConsole& con, AD5293* const (&pots)[6], int x, int y) {
  if (x < 1 || x > 6) return;
  con.print("Potentiometer %d, set wiper %d\n", x, y);
  AD5293_setWiper(pots[x - 1], static_cast<uint32_t>(y));
}

// The help text prints before the choice is checked. 1 selects normal mode, 0 selects shutdown,
// and any other value changes nothing.
void r3Mode(MenuConsole& con, AD5293* pot, int x) {
  con.print("Set Potentiometer R3 Mode: x=0 [Tristate], x=1 [Normal]\n");
  if (x == 1)
    AD5293_setNormalMode(pot);
  else if (x == 0)
    AD5293_setShutdownMode(pot);
  else
    con.print("unknown condition [0,1]\n");
}

// which is 1..3. Any other value prints only the header line.
void resistor(MenuConsole& con, TAVO20G_ALG* b, int which, int ohms) {
  con.print("Set Resistance R%d on Loop Filter x=120...100000[Ohm]\n", which);
  const uint32_t r = static_cast<uint32_t>(ohms);
  if (which == 1) TAVO20G_ALG_1_setLoopFilterR1(b, r);
  if (which == 2) TAVO20G_ALG_1_setLoopFilterR2(b, r);
  if (which == 3) TAVO20G_ALG_1_setLoopFilterR3(b, r);
}

// Fills the array in the order the menus number the pots: entry 0 is pot 1 and entry 5 is pot 6.
void family1Pots(TAVO20G_ALG_1* s, AD5293* (&pots)[6]) {
  pots[0] = &s->ad5293_pot1_lf;
  pots[1] = &s->ad5293_pot2_lf;
  pots[2] = &s->ad5293_pot3_aq;
  pots[3] = &s->ad5293_pot4_aq;
  pots[4] = &s->ad5293_pot5_cal;
  pots[5] = &s->ad5293_pot6_lpwr;
}

// Clamps the delay into the uint32_t range before the call. For example, 5e9 becomes UINT32_MAX.
// Zero, negative and NaN values all fail the > 0 test and wait 0 µs.
void waitUs(double us) {
  const double capped = std::min(us, static_cast<double>(UINT32_MAX));
  vlstuff_delay_us(capped > 0 ? static_cast<uint32_t>(capped) : 0);
}

}  // namespace

// ---- 2A, 2B/2C/2D and 3A-3C: one table ------------------------------------------

namespace {

// The menus of the versions. A row of the table serves every menu in its mask.
enum AlgMenuMask : unsigned {
  // One bit per menu. A row shows in a menu when its mask shares a bit with the menu's kind.
  k2A = 1u << 0,
  k2BCD = 1u << 1,
  k3AB = 1u << 2,
  k3C = 1u << 3,
  // Unions for rows that read the same in both menus of a family.
  k2x = k2A | k2BCD,
  k3x = k3AB | k3C,
};

// Describes one menu: the rows it shows, its title and its end-of-round text.
struct AlgMenuKind {
  unsigned mask;
  const char* title;
  const char* after;  // printed after each command
};

constexpr AlgMenuKind kMenu2A{k2A, "TAVO20G_ALG_test() - TAVO20G_ALG_2A test parser\n", "\n"};
constexpr AlgMenuKind kMenu2BCD{k2BCD, "TAVO20G_ALG_test() - TAVO20G_ALG_2BCD test parser\n", "\n"};
// 3A/3B and 3C share a title and differ only in mask, so only the 3C menu shows the rows marked
// k3C, commands 21–33.
constexpr AlgMenuKind kMenu3AB{k3AB, "TAVO20G_ALG_test() - TAVO20G_ALG_3ABC test parser\n", "\n\n"};
constexpr AlgMenuKind kMenu3C{k3C, "TAVO20G_ALG_test() - TAVO20G_ALG_3ABC test parser\n", "\n\n"};

// The state of one menu run. kind refers to one of the static kMenu objects. The caller fills pots
// before runMenu starts.
struct AlgMenu {
  MenuConsole& con;
  TAVO20G_ALG* b;
  const AlgMenuKind& kind;
  ShiftRegisterIn* sri;
  AD5293* pots[6];

  // Rows for k2x menus reach the parts through s1(), and rows for k3x menus through s3().
  TAVO20G_ALG_1* s1() const { return &b->alg1; }
  TAVO20G_ALG_3* s3() const { return &b->alg3; }
  // True when the running menu is any of the menus in mask. Row 13 uses this to tell 3C apart from
  // 3A/3B.
  bool is(unsigned mask) const { return (kind.mask & mask) != 0; }
};

using AlgAct = void (*)(AlgMenu&, const MenuArgs&);

// cmd may repeat across rows whose masks are disjoint. The dispatcher runs the first row that
// matches both the command and the menu.
struct AlgRow {
  int cmd;
  unsigned menus;
  const char* line;
  AlgAct act;
};

// The x field as the unsigned value that the part setters take.
uint32_t ux(const MenuArgs& a) { return static_cast<uint32_t>(a.i[1]); }

// Limit -1 puts no upper bound on x here, so the 3x menus can reach bits up to 71 through
// bitCommand.
void bits(AlgMenu& m, const MenuArgs& a) { bitCommand(m.con, m.sri, a.i[0], a.i[1], -1); }
void potWiper(AlgMenu& m, const MenuArgs& a) { wiper(m.con, m.pots, a.i[1], a.i[2]); }
// Serves commands 18–20 in the 2x menus. Subtracting 17 gives the resistor number; for example, 19
// gives R2.
void loopResistor1(AlgMenu& m, const MenuArgs& a) { resistor(m.con, m.b, a.i[0] - 17, a.i[1]); }

// Serves commands 5–7 in the 3x menus. cmd - 4 gives the printed resistor number, so 6 prints R2.
void loopResistor3(AlgMenu& m, const MenuArgs& a) {
  const int cmd = a.i[0];
  m.con.print("Set resistance R%d on loop filter x=120...100000[Ohm]\n", cmd - 4);
  if (cmd == 5) TAVO20G_ALG_3_setLoopFilterR1(m.s3(), ux(a));
  if (cmd == 6) TAVO20G_ALG_3_setLoopFilterR2(m.s3(), ux(a));
  if (cmd == 7) TAVO20G_ALG_3_setLoopFilterR3(m.s3(), ux(a));
}

// Shared by both command-102 rows, 2A and 2BCD. It reads the family-1 power detector ADC.
void powerDetector1(AlgMenu& m, const MenuArgs&) {
  m.con.print("Read power detector ADC: %d\n", AD7940_getValue(&m.s1()->ad7940_dut_pd));
}

// An on/off switch of the 3C counter path: x 1 on, 0 off.
void switch3C(AlgMenu& m, const char* text, int x, int (*on)(TAVO20G_ALG_3*), int (*off)(TAVO20G_ALG_3*)) {
  m.con.print("%s", text);
  if (x == 1)
    on(m.s3());
  else if (x == 0)
    off(m.s3());
  else
    m.con.print("unknown condition [0,1]\n");
}

// Every menu's lines and commands, in command order: a menu prints its rows
// as they stand here.
constexpr AlgRow kRows[] = {
    {1, k2x, "    1,x        Clear shift register bit x=0...63)\n", bits},
    {1, k3x, "    1,x        Clear shift register bit x=0...71\n", bits},
    {2, k2x, "    2,x        Set shift register bit x=0...63\n", bits},
    {2, k3x, "    2,x        Set shift register bit x=0...71\n", bits},
    {3, k2x, "    3,x        Read shift register bit x=0...63\n", bits},
    {3, k3x, "    3,x        Read shift register bit x=0...71\n", bits},
    {4, k3x, "    4,x,y      Potentiometer no. x=1...6, set wiper y=0...1023\n", potWiper},
    {5, k3x, "    5,x        Set resistance R1 on loop filter x=120...100000\n", loopResistor3},
    {6, k2x, "    6,x,y      Potentiometer no. x=1...6, set wiper y=0...1023\n", potWiper},
    {6, k3x, "    6,x        Set resistance R2 on loop filter x=120...100000\n", loopResistor3},
    {7, k3x, "    7,x        Set resistance R3 on loop filter x=120...100000\n", loopResistor3},
    {10, k3x, "   10          Read tune stuff ADC\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("Read tune stuff ADC: %d\n", AD7940_getValue(&m.s3()->ad7940_tune)); }},
    {11, k3x, "   11          Read power detector ADC\n",
     [](AlgMenu& m, const MenuArgs&) {
       // Same text as command 102 of the 2x menus, but it reads the family-3 detector.
       m.con.print("Read power detector ADC: %d\n", AD7940_getValue(&m.s3()->ad7940_dut_pd));
     }},
    {12, k3x, "   12,x        Set DUT vtune voltage DAC x=0...65535)\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set DUT Vtune voltage DAC x=%d\n", a.i[1]);
       // Sends x unchanged to the AD5760 vtune DAC. Only the help line states the 0..65535 range.
       AD5760_setValue(&m.s3()->ad5760_dut_vtune, ux(a));
     }},
    {13, k3x, "   13,x        Set pulse threshold voltage DAC x=0...16383 \n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set pulse threshold voltage DAC x=%d\n", a.i[1]);
       // On 3C the threshold is channel 1 of the AD5643, whose channel 0 holds the preamp gain set
       // by row 23. 3A/3B use a separate AD5640 instead.
       if (m.is(k3C))
         AD5643_setValue(&m.s3()->ad5643_pulse_th_amp_control, ux(a), 1);
       else
         AD5640_setValue(&m.s3()->ad5640_dac_pulse_th, ux(a));
     }},
    {14, k3x, "   14,x        Set potentiometer R3 mode: x=0 [tristate], x=1 [normal]\n",
     [](AlgMenu& m, const MenuArgs& a) { r3Mode(m.con, &m.s3()->ad5293_pot3_aq, a.i[1]); }},
    {15, k3x, "   15,x,y      Set clamp potentiometer voltages: x (pos), y(neg), range -7...21V\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // Uses the double fields, so fractional volts reach the clamp setter. For example,
       // "15,3.5,-2" sets +3.5 V and -2 V.
       m.con.print("Set clamp potentiometer voltages: %fV (pos), %fV (neg)\n", a.d[1], a.d[2]);
       TAVO20G_ALG_3_setClampVoltages(m.s3(), a.d[1], a.d[2]);
     }},
    {16, k3x, "   16,x        Set clamp output state: x=0 [disable], x=1 [enable]\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set clamp output state: x=0 [disable], x=1 [enable]\n");
       // Shift register bit 21 is the clamp enable this row toggles. Any x other than 0 or 1
       // leaves it as it was.
       if (a.i[1] == 1)
         SRI_setBit(&m.s3()->sri, 21);
       else if (a.i[1] == 0)
         SRI_clearBit(&m.s3()->sri, 21);
       else
         m.con.print("unknown condition [0,1]\n");
     }},
    {17, k3x, "   17          Refresh tune mux configuration\n",
     [](AlgMenu& m, const MenuArgs&) { TAVO20G_ALG_3_refreshTuneMuxConfiguration(m.s3()); }},
    {18, k2x, "   18,x        Set Resistance R1 on Loop Filter x=120...100000\n", loopResistor1},
    {18, k3x, "   18          Read tune stuff ADC\n", [](AlgMenu& m, const MenuArgs&) { TAVO20G_ALG_3_readTuneADC(m.s3()); }},
    {19, k2x, "   19,x        Set Resistance R2 on Loop Filter x=120...100000\n", loopResistor1},
    {19, k3x, "   19          Is Low IF mode enabled?\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("%d\n", m.s3()->lowIFMode); }},
    {20, k2x, "   20,x        Set Resistance R3 on Loop Filter x=120...100000\n", loopResistor1},
    {20, k3x, "   20          Read tunevoltageinternal\n",
     [](AlgMenu& m, const MenuArgs&) {
       // Prints cached calibration fields of the family-3 state and does no hardware access.
       const TAVO20G_ALG_3* s = m.s3();
       m.con.print("tune voltage internal: vout=%f, positive limit=%f, negative limit=%f\n", s->calTuneVoltage,
                   s->vddLimitInt, s->vssLimitInt);
     }},
    {21, k2x, "   21,x        Set VDD Loop Supply Voltage x=3.0...22.0\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // Reads the double field so voltages like 12.5 pass through.
       m.con.print("Set VDD Loop Supply Voltage x=%f\n", a.d[1]);
       TAVO20G_ALG_1_setLoopSupplyVoltage(m.b, a.d[1]);
     }},
    {21, k3C, "   21,x        Set attenuator value DAT31 LSB: x=0...63 \n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set attenator value DAT31 LSB:\n");
       DAT31_setAttenuation(&m.s3()->dat31_dut_dat_lsb, ux(a));
     }},
    {22, k2BCD, "   22,x        2D only: Enable Pulse mode (1) , disable (0)\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // Acts only on version 5; the other 2BCD versions do nothing, with no output. Any x other
       // than 1 disables pulse mode.
       if (m.b->version == 5) TAVO20G_ALG_1_enablePULSE(m.b, a.i[1] == 1 ? 1 : 0);
     }},
    {22, k3C, "   22,x        Set attenuator value HMC1018 USB: x=0...63 \n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set attenator value HMC1018 USB:\n");
       // Sends x unchanged to the HMC1018; only the help line gives the 0..63 range.
       HMC1018_setAttenuation(&m.s3()->hmc1018_dut_dat_usb_lm, ux(a));
     }},
    {23, k3C, "   23,x        Set DAC gain value USB-H preamp: x=0...16383\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set DAC gain value USB-H preamp:\n");
       // Channel 0 of the same AD5643 that row 13 writes on channel 1 for 3C.
       AD5643_setValue(&m.s3()->ad5643_pulse_th_amp_control, ux(a), 0);
     }},
    {24, k3C, "   24,x        Set limiter amp counter DC offset: x=0 [disable] x=1 [enable]\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // switch3C prints the text, then calls the enable function for x=1 or the disable function
       // for x=0.
       switch3C(m, "Set limiter amp counter DC offset: x=0[disabled] x=1 [enabled]\n", a.i[1],
                TAVO20G_ALG_3_enableLimAmpCntDcOffset, TAVO20G_ALG_3_disableLimAmpCntDcOffset);
     }},
    {25, k3C, "   25          Is limiter amp counter DC offset enabled?\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("%d\n", TAVO20G_ALG_3_isLimAmpCntDcOffsetEnabled(m.s3())); }},
    {26, k3C, "   26,x        Set limiter amp counter LOS detection: x=0 [disable] x=1 [enable]\n",
     [](AlgMenu& m, const MenuArgs& a) {
       switch3C(m, "Set limiter amp counter LOS detection: x=0[disabled] x=1 [enabled]\n", a.i[1],
                TAVO20G_ALG_3_enableLimAmpCntLosDetection, TAVO20G_ALG_3_disableLimAmpCntLosDetection);
     }},
    {27, k3C, "   27          Is limiter amp counter LOS detection enabled?\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("%d\n", TAVO20G_ALG_3_isLimAmpCntLosDetectionEnabled(m.s3())); }},
    {28, k3C, "   28,x        Set UXN prescaler DC offset: x=0 [disable] x=1 [enable]\n",
     [](AlgMenu& m, const MenuArgs& a) {
       switch3C(m, "Set UXN prescaler DC offset: x=0[disabled] x=1 [enabled]\n", a.i[1],
                TAVO20G_ALG_3_enableUxnDcOffset, TAVO20G_ALG_3_disableUxnDcOffset);
     }},
    {29, k3C, "   29          Is UXN prescaler DC offset enabled?\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("%d\n", TAVO20G_ALG_3_isUxnDcOffsetEnabled(m.s3())); }},
    {30, k3C, "   30,x,y      Set DUT attenuator value, x=1(LSB) x=2(USB), y=0...63\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set DUT attenuator value\n");
       // x selects the attenuator (1 LSB, 2 USB) and y is the index written to it.
       TAVO20G_ALG_3_setDUTAttenuationIndex(m.s3(), ux(a), static_cast<uint32_t>(a.i[2]));
     }},
    {31, k3C, "   31,x        Read DUT attenuator value, x=1(LSB) x=2(USB)\n",
     [](AlgMenu& m, const MenuArgs& a) { m.con.print("%d\n", TAVO20G_ALG_3_getDUTAttenuationIndex(m.s3(), ux(a))); }},
    {32, k3C,
     "   32,x,y      Set preamplifier state: x=1(LSB1) x=2(LSB2) x=3(USB1) x=4(USB2-DIV1), y=0 [disable] y=1[enable]\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // A y other than 0 or 1 does nothing and prints nothing.
       if (a.i[2] == 0) {
         m.con.print("Disable preamplifier %d\n", a.i[1]);
         TAVO20G_ALG_3_disablePreamplifierIndex(m.s3(), ux(a));
       } else if (a.i[2] == 1) {
         m.con.print("Enable preamplifier %d\n", a.i[1]);
         TAVO20G_ALG_3_enablePreamplifierIndex(m.s3(), ux(a));
       }
     }},
    {33, k3C, "   33,x        Read preamplifier state: x=1(LSB1) x=2(LSB2) x=3(USB1) x=4(USB2-DIV1)\n",
     [](AlgMenu& m, const MenuArgs& a) {
       // Prints the raw return value of the state query.
       m.con.print("%d\n", TAVO20G_ALG_3_isPreamplifierIndexEnabled(m.s3(), ux(a)));
     }},
    {100, k2A, "  100,x        Set IF path offset correction DAC x=0...16383\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set IF path offset correction DAC x=%d\n", a.i[1]);
       // On 2A this DAC corrects the IF path offset. 2BCD reaches its vtune through row 100's
       // other branch.
       AD5640_setValue(&m.s1()->ad5640_if_offset, ux(a));
     }},
    {100, k2BCD, "  100,x        Set DUT Vtune Voltage DAC x=0...16383 (2D: 65535)\n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set DUT Vtune Voltage DAC x=%d\n", a.i[1]);
       // Version 5 drives the AD5760 vtune DAC, as the "2D: 65535" help note says. Versions 3 and
       // 4 write the AD5640 that row 103 also writes.
       if (m.b->version == 5)
         AD5760_setValue(&m.s1()->ad5760_dut_vtune, ux(a));
       else
         AD5640_setValue(&m.s1()->ad5640_dut_vtune_pulse_th, ux(a));
     }},
    {101, k2A, "  101          Read tune voltage / IF path offset ADC\n",
     [](AlgMenu& m, const MenuArgs&) {
       // 2A reads the same ADC as 2BCD's row 101, only with a different label.
       m.con.print("Read tune voltage / IF path offset ADC: %d\n", AD7940_getValue(&m.s1()->ad7940_tune));
     }},
    {101, k2BCD, "  101          Read tune voltage ADC\n",
     [](AlgMenu& m, const MenuArgs&) { m.con.print("Read tune voltage ADC: %d\n", AD7940_getValue(&m.s1()->ad7940_tune)); }},
    {102, k2A, "  102          Read power detector ADC\n", powerDetector1},
    {102, k2BCD, "  102        \tRead power detector ADC\n", powerDetector1},
    {103, k2BCD, "  103        \t2D only: Set Pulse THreshold Voltage DAC x=0...16383 \n",
     [](AlgMenu& m, const MenuArgs& a) {
       m.con.print("Set Pulse Threshold Voltage DAC x=%d\n", a.i[1]);
       // Writes the same AD5640 as row 100 on versions 3 and 4, so the two commands overwrite each
       // other there.
       AD5640_setValue(&m.s1()->ad5640_dut_vtune_pulse_th, ux(a));
     }},
};

// A menu prints its rows in table order, which must be command order.
constexpr bool inCommandOrder() {
  // Equal neighbouring cmd values are allowed; only a decrease fails the check.
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i].cmd < kRows[i - 1].cmd) return false;
  return true;
}
// Evaluated at compile time, so a row inserted out of order stops the build.
static_assert(inCommandOrder());

// Each round: the title, the menu's lines, one command line, then the
// command's text and the menu's closing newlines. 0 or the end of the
// input leaves.
int runMenu(AlgMenu& m) {
  // Declared outside the loop so that fields a line does not parse keep their earlier values from
  // round to round.
  MenuArgs a;
  for (;;) {
    m.con.print("%s", m.kind.title);
    m.con.print("    0          Exit test parser\n");
    // Prints every row whose mask intersects this menu's mask, in table order.
    for (const AlgRow& row : kRows)
      if (row.menus & m.kind.mask) m.con.print("%s", row.line);
    if (!readArgs(m.con, &a)) return leave(m.con);
    if (a.i[0] == 0) return leave(m.con);
    // An unknown command matches no row and has no effect, but the round still prints the closing
    // text and the menu again.
    for (const AlgRow& row : kRows)
      if (row.cmd == a.i[0] && (row.menus & m.kind.mask)) {
        row.act(m, a);
        break;
      }
    m.con.print("%s", m.kind.after);
  }
}

// The lock is built before the console, so the console is destroyed first and the lock is released
// last.
int runFamily1(TAVO20G_ALG* b, const BoardMenuIo* io, const AlgMenuKind& kind) {
  MenuLock lock(b);
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  // The pots start zeroed and are filled with the family-1 pots on the next line.
  AlgMenu m{con, b, kind, &b->alg1.sri, {}};
  family1Pots(&b->alg1, m.pots);
  return runMenu(m);
}

}  // namespace

// Menu for version 2; see TAVO20G_ALG_1_test.
int TAVO20G_ALG_1_test_2A(TAVO20G_ALG* b, const BoardMenuIo* io) { return runFamily1(b, io, kMenu2A); }

// Menu for versions 3–5: the 2B/2C/2D rows, with version-5-only branches inside rows 22 and 100.
int TAVO20G_ALG_1_test_2B(TAVO20G_ALG* b, const BoardMenuIo* io) { return runFamily1(b, io, kMenu2BCD); }

// ---- 1B/1C ------------------------------------------------------------------------------

int TAVO_20G_ALG_1_setLoopFilterLock(TAVO20G_ALG* b) {
  // Lock sequence: open pot 3, drop R1 to a tenth with R3 held at least 1000 ohm, step the
  // acquisition driver from 2.4 V to 2.6 V with a wait after each step, then shut pot 3 and
  // restore R1. With loopR1 = 50000, R1 = 5000 and R3 = 5000. With loopR1 = 8000, R1 = 800 and R3
  // = 1000. It always returns 0.
  MenuLock lock(b);
  TAVO20G_ALG_1* s = &b->alg1;
  // The wait per step shrinks as the bandwidth grows. For example, 1000 Hz gives 60000 µs. A
  // bandwidth of zero or less skips the waits.
  const double waitUsPerStep = s->loopBandwidth > 0 ? 6e7 / s->loopBandwidth : 0;
  AD5293_setNormalMode(&s->ad5293_pot3_aq);
  TAVO20G_ALG_1_setLoopFilterR1(b, s->loopR1 / 10);
  TAVO20G_ALG_1_setLoopFilterR3(b, std::max<uint32_t>(1000, s->loopR1 / 10));
  TAVO20G_ALG_1_setAcquisitionDriverVout(b, 2.4);
  waitUs(waitUsPerStep);
  TAVO20G_ALG_1_setAcquisitionDriverVout(b, 2.6);
  waitUs(waitUsPerStep);
  AD5293_setShutdownMode(&s->ad5293_pot3_aq);
  TAVO20G_ALG_1_setLoopFilterR1(b, s->loopR1);
  return 0;
}

namespace {

// R1 and R2 of a bandwidth on a capacitor; in range only when both lie in
// 120..100000 ohm (checked before truncation: fn 0 gives infinities).
bool loopResistors(double k, double fn, double c, double* r1, double* r2) {
  *r1 = k / ((2 * kPi * fn) * (2 * kPi * fn) * c);
  *r2 = 1 / (kPi * fn * c);
  // Example with c = 200 nF and fn = 1000 Hz: r2 = 1 / (π·1000·200e-9) ≈ 1591 ohm, which is in
  // range. r1 then depends on k.
  return *r1 >= 120 && *r1 < 100001 && *r2 >= 120 && *r2 < 100001;
}

uint32_t truncOhms(double r) {
  // Negative values and NaN give 0, and values at or above UINT32_MAX saturate, so the stored ohms
  // stay defined.
  if (!(r >= 0)) return 0;
  return r >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(r);
}

// Programs R1, R2, the capacitor and R3 (set to R1), then runs the lock sequence, which finishes
// with R1 restored. capacitor must be 1..4 to index loopCapacitorValues; printedNumber only
// affects the text.
void programLoop(MenuConsole* con, TAVO20G_ALG* b, int printedNumber, uint32_t capacitor) {
  TAVO20G_ALG_1* s = &b->alg1;
  con->print("select fn=%f \n", s->loopBandwidth);
  con->print("Cap C%d %fnF : R1 = %d  R2 =  %d \n", printedNumber, s->loopCapacitorValues[capacitor - 1] * 1e9,
             static_cast<int>(s->loopR1), static_cast<int>(s->loopR2));
  TAVO20G_ALG_1_setLoopFilterR1(b, s->loopR1);
  TAVO20G_ALG_1_setLoopFilterR2(b, s->loopR2);
  TAVO20G_ALG_1_setLoopFilterCapArray(b, capacitor);
  TAVO20G_ALG_1_setLoopFilterR3(b, s->loopR1);
  TAVO_20G_ALG_1_setLoopFilterLock(b);
}

}  // namespace

// Fills the four capacitor values for this version, prints the mixer frequency and KO, and reads
// the bandwidth fn. It then tries capacitors 1 to 4 in order and programs the first one for which
// both R1 and R2 fit. If none fits, it clamps fn to capacitor 4's range. It returns -1 only when
// no bandwidth is read, and 0 otherwise.
int TAVO_20G_ALG_1_LoopFilterSetup(TAVO20G_ALG* b, MenuConsole* con) {
  MenuLock lock(b);
  TAVO20G_ALG_1* s = &b->alg1;
  static constexpr double kEarly[4] = {200e-9, 940e-9, 14e-6, 109e-6};
  static constexpr double kLate[4] = {10e-9, 200e-9, 940e-9, 3.76e-6};
  // Versions 3 and above get the smaller capacitor set; earlier versions keep the larger one.
  const double* values = b->version >= 3 ? kLate : kEarly;
  std::copy(values, values + 4, s->loopCapacitorValues);
  s->loopCapacitor = 1;

  // whole is in Hz and frac is a binary fraction scaled by 2^-64. The sum is divided by 1e6 to
  // give MHz.
  const double mixerMHz = (double(s->frequencyMixer.whole) + double(s->frequencyMixer.frac) * 0x1p-64) / 1e6;
  con->print("TAVO20G: mixer frequency = %.3f [MHz]\n", mixerMHz);
  // KO uses only the whole-Hz part of the mixer frequency.
  const double ko = double(s->frequencyMixer.whole) * 1256.6370614359173 / 1e8;
  con->print("KO=%f  2PI * Hz/V \n", ko);
  con->print("\n Loop filter setup\n");
  con->print("Enter loop filter bandwidth fn [Hz]\n");
  int entered = 0;
  if (!con->scanInt("%d", &entered)) return -1;
  // The entered integer goes through unsigned before it becomes the bandwidth in Hz.
  double fn = static_cast<unsigned>(entered);

  const double k = 0.2 * ko;
  double fnmin = 0;
  double fnmax = 0;
  // Each pass recomputes fnmin and fnmax for its capacitor. After the loop they hold capacitor 4's
  // range, which the clamp below uses. fnmin and fnmax come from R1 at 100000 and 120 ohm, and are
  // then narrowed by R2's bounds through g.
  for (int i = 0; i < 4; ++i) {
    const double c = s->loopCapacitorValues[i];
    fnmin = std::sqrt(k / 100000 / c) / (2 * kPi);
    fnmax = std::sqrt(k / 120 / c) / (2 * kPi);
    con->print("check R1: fnmin=%f  fnmax=%f \n", fnmin, fnmax);
    const double g = (1 / kPi) / c;
    fnmin = std::max(fnmin, g / 100000);
    fnmax = std::min(fnmax, g / 120);
    con->print("check R2: fnmin=%f  fnmax=%f \n", fnmin, fnmax);
    con->print("select fn=%f \n", fn);
    // Bandwidth, R1 and R2 are stored even for a capacitor that does not fit; the next pass or the
    // clamp path overwrites them.
    s->loopBandwidth = fn;
    double r1 = 0;
    double r2 = 0;
    const bool fits = loopResistors(k, fn, c, &r1, &r2);
    s->loopR1 = truncOhms(r1);
    s->loopR2 = truncOhms(r2);
    if (fits) {
      // Capacitor numbers are 1-based, so i = 1 selects the second value.
      s->loopCapacitor = i + 1;
      programLoop(con, b, i, static_cast<uint32_t>(i + 1));
      return 0;
    }
    con->print("Cap C%d %fnF is out of range \n", i, c * 1e9);
  }
  // Nothing fits: the bandwidth within the last capacitor's reach.
  fn = std::min(std::max(fn, fnmin), fnmax);
  s->loopBandwidth = fn;
  double r1 = 0;
  double r2 = 0;
  // The fit result is ignored here: the clamped bandwidth's resistors are programmed whatever they
  // come to.
  loopResistors(k, fn, s->loopCapacitorValues[3], &r1, &r2);
  s->loopR1 = truncOhms(r1);
  s->loopR2 = truncOhms(r2);
  s->loopCapacitor = 4;
  programLoop(con, b, 4, 4);
  return 0;
}

namespace {

// One integer answer as the guided setup reads it.
bool answer(MenuConsole* con, int* value) {
  // flushall runs only after a successful read; a failed read returns straight away.
  if (!con->scanInt("%d", value)) return false;
  con->flushall();
  return true;
}

}  // namespace

// Walks through the DUT path, attenuation, internal reference, IF filter, VGA gain, a fixed VTUNE
// setup, three loop resistors and the capacitor. Out-of-range answers are replaced by the printed
// defaults. If input ends, it returns -1 with the earlier steps already applied.
int TAVO_20G_ALG_1_InternalMeasurementSetup(TAVO20G_ALG* b, MenuConsole* con) {
  MenuLock lock(b);
  con->print("\n DUT configuration-----------------------------------\n");
  con->print("Set DUT Input Signal Path [0-2] (default=Direct)\n");
  con->print("0:\t Direct <6GHz\n");
  con->print("1:\t AMP <6GHz\n");
  con->print("2:\t Divider <20/30GHz\n");
  int path = -1;
  if (!answer(con, &path)) return -1;
  if (path == 1) {
    TAVO20G_ALG_1_setDUT_RFinAmp(b);
  } else if (path == 0) {
    TAVO20G_ALG_1_setDUT_RFinDirect(b);
  } else if (path == 2) {
    TAVO20G_ALG_1_setDUT_RFinDiv(b);
    con->print("Set 20GHz DUT Divider Ratio [2,4,8] (default 2)\n");
    int ratio = -1;
    if (!answer(con, &ratio)) return -1;
    // Any ratio other than 2, 4 or 8 falls back to 2.
    if (ratio != 2 && ratio != 4 && ratio != 8) {
      con->print("default: 2\n");
      ratio = 2;
    }
    TAVO20G_ALG_1_setDUT_DivRatio20G(b, ratio);
  } else {
    con->print("default: Direct\n");
    TAVO20G_ALG_1_setDUT_RFinDirect(b);
  }

  con->print("Set DUT attenuation 0...31.5dB in steps of 0.5 dB (default=0 dB)\n");
  double db = -1;
  // Read with scanDouble directly, so no flushall follows, unlike the integer answers.
  if (!con->scanDouble(&db)) return -1;
  // The negated test also catches NaN, which then falls back to 0 dB.
  if (!(db >= 0 && db <= 31.5)) {
    con->print("default: 0dB\n");
    db = 0;
  }
  // The value is in half-dB steps and truncated. 12.5 dB gives 25, and 0.7 dB gives 1.
  TAVO20G_ALG_1_setDUTAttenuation(b, static_cast<uint32_t>(2 * db));

  con->print("\nREF configuration-----------------------------------\n");
  con->print("Input INTERNAL\n");
  TAVO20G_ALG_setRefInternal(b);

  con->print("\nIF configuration-----------------------------------\n");
  con->print("Set IF-MUX Filter Type [0-3] (default=DC)\n");
  con->print("0:\t DC\n");
  con->print("1:\t BP xMHz\n");
  con->print("2:\t BP 5MHz\n");
  con->print("3:\t BP 50MHz\n");
  int filter = -1;
  if (!answer(con, &filter)) return -1;
  if (filter == 1) {
    TAVO20G_ALG_1_setIFMuxBPxM(b);
  } else if (filter == 2) {
    TAVO20G_ALG_1_setIFMuxBP5M(b);
  } else if (filter == 3) {
    TAVO20G_ALG_1_setIFMuxBP50M(b);
  } else {
    if (filter != 0) con->print("default DC\n");
    TAVO20G_ALG_1_setIFMuxDC(b);
  }

  con->print("\nVGA configuration-----------------------------------\n");
  con->print("Set VGA gain stage [0-3] (default=0dB)\n");
  con->print("0:\t 0dB (Direct)\n");
  con->print("1:\t 14dB (VGA2)\n");
  con->print("2:\t 26dB (VGA1)\n");
  con->print("3:\t 40dB (VGA1&2)\n");
  int vga = -1;
  if (!answer(con, &vga)) return -1;
  if (vga < 0 || vga > 3) {
    con->print("default: 0dB\n");
    vga = 0;
  }
  TAVO20G_ALG_1_setVGA_Gain_State(b, vga);

  con->print("\nVTUNE configuration-----------------------------------\n");
  con->print("VTUNE config: max. VTUNE = 15V, source LOOP-FILTER, output INT \n");
  // Fixed settings with no prompt: 15 V loop supply, internal load, loop source.
  TAVO20G_ALG_1_setLoopSupplyVoltage(b, 15.0);
  TAVO20G_ALG_1_setRefTuneLoadInt(b);
  TAVO20G_ALG_1_setRefTuneSourceLoop(b);

  con->print("\nLOOP-FILTER configuration-----------------------------------\n");
  struct Resistor {
    const char* prompt;
    const char* fallbackText;
    int fallback;
    int (*set)(TAVO20G_ALG*, uint32_t);
  };
  // One entry per loop resistor, prompted in order R1, R2, R3, each with its own default and
  // setter.
  static constexpr Resistor kResistors[] = {
      {"Set R1 120...10000Ohm (default=10k)\n", "default: 10kOhm\n", 10000, TAVO20G_ALG_1_setLoopFilterR1},
      {"Set R2 120...10000Ohm (default=10k)\n", "default: 10kOhm\n", 10000, TAVO20G_ALG_1_setLoopFilterR2},
      {"Set Loop Filter R3 120...10000Ohm (default=1k)\n", "default: 1kOhm\n", 1000, TAVO20G_ALG_1_setLoopFilterR3},
  };
  for (const Resistor& r : kResistors) {
    con->print("%s", r.prompt);
    int ohms = -1;
    if (!answer(con, &ohms)) return -1;
    // Any answer outside 120..100000 uses the entry's default.
    if (ohms < 120 || ohms > 100000) {
      con->print("%s", r.fallbackText);
      ohms = r.fallback;
    }
    r.set(b, static_cast<uint32_t>(ohms));
  }

  con->print("Set Loop Filter C [1,2,3,4][200n, 940n, 14u, 109u]F (default=940nF)\n");
  int cap = -1;
  if (!answer(con, &cap)) return -1;
  // Anything outside 1..4 selects capacitor 2.
  if (cap < 1 || cap > 4) {
    con->print("default: 940nF\n");
    cap = 2;
  }
  TAVO20G_ALG_1_setLoopFilterCapArray(b, static_cast<uint32_t>(cap));
  return 0;
}

namespace {

// Prints the 1B/1C help, which is not in command order. The shift register lines say 0..63, but
// this menu passes a limit of 39 to bitCommand.
void menuTO1C(MenuConsole& con) {
  con.print("TAVO20G_ALG_test() - TAVO20G_ALG_1B/1C test parser\n");
  con.print("    0          Exit test parser\n");
  con.print("    1,x        Clear shift register bit x=0...63)\n");
  con.print("    2,x        Set shift register bit x=0...63\n");
  con.print("    3,x        Read shift register bit x=0...63\n");
  con.print("    6,x,y      Potentiometer no. x=1...6, set wiper y=0...1023\n");
  static constexpr const char* kLines[] = {
      "    10,a,b,p:  Set N at mux, N divider a, b, Prescaler p\n",
      "    11,x:      Set R at mux, R divider x\n",
      "    12,x       Set MUX function x=0-7\n",
      "------------------------------------------------------------\n",
      "    4          Set DUT Attenuation \n",
      "    5          Set External Reference Attenuation\n",
      "    8          Set VGA Gain State\n",
      "    9          Read Voltage on DUT Power Detector\n",
      "    13         Set Calibration Drivers Output Voltage\n",
      "    14         Set Acquisition Drivers Output Voltage\n",
      "    15,x       Set Potentiometer R3 Mode: x=0 [Tristate], x=1 [Normal]\n",
      "    16         Set Tune Voltage Output Setting\n",
      "    17         Set Loop Filter Capacitor-Array Channel\n",
      "    18,x       Set Resistance R1 on Loop Filter x=120...100000\n",
      "    19,x       Set Resistance R2 on Loop Filter x=120...100000\n",
      "    20,x       Set Resistance R3 on Loop Filter x=120...100000\n",
      "    21         Set VDD Loop Supply Voltage\n",
      "    22         Set IF-MUX Input Channel\n",
      "    23         Set Reference Input Source\n",
      "    24         Set DUT Input Frequency Range\n",
      "    25,x       Set 20GHz DUT Divider Ratio x=[2,4,8]\n",
      "    26         Open Internal Measurement Setup\n",
      "    27         Open Loop Filter Setup\n",
      "    28         Try to lock Loop...\n",
      "    29,x       Set Counter Divider Ratio x=1...10k (<200MHz), x=128...100k (>200MHz)\n",
  };
  for (const char* line : kLines) con.print("%s", line);
}

// Re-initialises and powers up the counter PLL, at SPI base + 4, before each ADF4106 command.
void adfSetUp(TAVO20G_ALG_1* s) {
  ADF4106_init(&s->adf4106_cnt_pll, s->spiBase + 4, 0);
  ADF4106_powerUp(&s->adf4106_cnt_pll);
}

// The commands of the 1B/1C menu that ask for more input. False at the end
// of the input.
bool promptedCommand(MenuConsole& con, TAVO20G_ALG* b, int cmd) {
  // Each case prints a prompt, reads the extra value and applies it. Reads that parse but are out
  // of range print "unknown condition". Commands this switch does not know return true with no
  // effect.
  TAVO20G_ALG_1* s = &b->alg1;
  double d = 0;
  int v = -1;
  switch (cmd) {
    case 4:
      con.print("Set DUT Attenuation 0...31.5dB in steps of 0.5 dB\n");
      if (!con.scanDouble(&d)) return false;
      // The attenuation is sent in half-dB steps; 3.5 dB gives 7.
      TAVO20G_ALG_1_setDUTAttenuation(b, static_cast<uint32_t>(2 * d));
      return true;
    case 5:
      con.print("Set External Reference Attenuation 0...31.5dB in steps of 0.5 dB\n");
      if (!con.scanDouble(&d)) return false;
      // The reference attenuator uses the same half-dB conversion as command 4.
      HMC624_setAttenuation(&s->hmc624_ref_att, static_cast<uint32_t>(2 * d));
      return true;
    case 8:
      con.print("Set VGA Gain State [0-3]\n");
      con.print("0:\t 0dB\t (Direct)\n");
      con.print("1:\t 14dB\t (VGA2)\n");
      con.print("2:\t 26dB\t (VGA1)\n");
      con.print("3:\t 40dB\t (VGA1&2)\n");
      if (!con.scanInt("%d", &v)) return false;
      TAVO20G_ALG_1_setVGA_Gain_State(b, v);
      return true;
    case 13:
      con.print("Calibration Driver Output Voltage\n");
      con.print("Set desired Calibration Voltage VCAL [V]\n");
      if (!con.scanDouble(&d)) return false;
      TAVO20G_ALG_1_setCalibrationDriverVout(b, d);
      return true;
    case 14:
      con.print("Acquisition Driver Output Voltage\n");
      con.print("Set desired Acquisition Voltage [0..5V]\n");
      if (!con.scanDouble(&d)) return false;
      TAVO20G_ALG_1_setAcquisitionDriverVout(b, d);
      return true;
    case 16: {
      con.print("VTune Switches \n");
      con.print("Source Sel:\t\t\t Load Sel:  \n");
      con.print("0 = Disconnect\t\t\t, 0 = Disconnect\n");
      con.print("1 = Loop Voltage\t\t, 1 = Internal\n");
      con.print("2 = Calibration Voltage\t\t, 2 = External\n");
      con.print("\t\t\t\t, 3 = Int and Ext\n");
      int source = -1;
      int load = -1;
      // Both choices come from one line, as in "1, 2", and each is checked on its own.
      if (!con.scanInt("%d, %d", &source, &load)) return false;
      if (source == 1)
        TAVO20G_ALG_1_setRefTuneSourceLoop(b);
      else if (source == 2)
        TAVO20G_ALG_1_setRefTuneSourceCalibration(b);
      else if (source == 0)
        TAVO20G_ALG_1_setRefTuneSourceNone(b);
      else
        con.print("unknown condition [0-2]\n");
      if (load == 0)
        TAVO20G_ALG_1_setRefTuneLoadNone(b);
      else if (load == 1)
        TAVO20G_ALG_1_setRefTuneLoadInt(b);
      else if (load == 2)
        TAVO20G_ALG_1_setRefTuneLoadExt(b);
      else if (load == 3)
        TAVO20G_ALG_1_setRefTuneLoadIntExt(b);
      else
        con.print("unknown condition [0-3]\n");
      return true;
    }
    case 17:
      con.print("Select Loop Filter Capacitor-Array Channel [1-5]\n");
      con.print("0:\t open\n");
      con.print("1:\t 200nF\n");
      con.print("2:\t 940nF\n");
      con.print("3:\t 14uF\n");
      con.print("4:\t 109uF\n");
      if (!con.scanInt("%d", &v)) return false;
      // v goes to the capacitor array unchecked; the prompt lists 0 as open.
      TAVO20G_ALG_1_setLoopFilterCapArray(b, static_cast<uint32_t>(v));
      return true;
    case 21:
      con.print("Set VDD Loop Supply Voltage x=3...22V\n");
      if (!con.scanDouble(&d)) return false;
      TAVO20G_ALG_1_setLoopSupplyVoltage(b, d);
      return true;
    case 22:
      con.print("Set IF-MUX Input Channel / Filter Type [1-5]:\n");
      con.print("1:\t Base Band\n");
      con.print("2:\t DC\n");
      con.print("3:\t BP xMHz\n");
      con.print("4:\t BP 5MHz\n");
      con.print("5:\t BP 50MHz\n");
      if (!con.scanInt("%d", &v)) return false;
      if (v == 1)
        TAVO20G_ALG_1_setIFMuxBBIn(b);
      else if (v == 2)
        TAVO20G_ALG_1_setIFMuxDC(b);
      else if (v == 3)
        TAVO20G_ALG_1_setIFMuxBPxM(b);
      else if (v == 4)
        TAVO20G_ALG_1_setIFMuxBP5M(b);
      else if (v == 5)
        TAVO20G_ALG_1_setIFMuxBP50M(b);
      else
        con.print("unknown condition [0-5]\n");
      return true;
    case 23:
      con.print("Select Reference Source:\n");
      con.print("0:\t Internal\n");
      con.print("1:\t External Direct\n");
      con.print("2:\t External with Attenuator and Amplifier\n");
      if (!con.scanInt("%d", &v)) return false;
      if (v == 0)
        TAVO20G_ALG_setRefInternal(b);
      else if (v == 1)
        TAVO20G_ALG_setRefExternalDirect(b);
      else if (v == 2)
        TAVO20G_ALG_setRefExternalAttAMP(b);
      else
        con.print("unknown condition [0-5]\n");
      return true;
    case 24:
      con.print("Select DUT Input Signal Path[0-2]\n");
      con.print("0:\t Direct \t<6GHz\n");
      con.print("1:\t AMP \t\t<6GHz\n");
      con.print("2:\t Divider \t<20/30GHz\n");
      if (!con.scanInt("%d", &v)) return false;
      if (v == 0)
        TAVO20G_ALG_1_setDUT_RFinDirect(b);
      else if (v == 1)
        TAVO20G_ALG_1_setDUT_RFinAmp(b);
      else if (v == 2)
        TAVO20G_ALG_1_setDUT_RFinDiv(b);
      else
        con.print("unknown condition [0-2]\n");
      return true;
    case 26:
      con.print("Open Internal Measurement Setup\n");
      // The return code is ignored. con.ended() tells end of input apart from invalid answers.
      TAVO_20G_ALG_1_InternalMeasurementSetup(b, &con);
      return !con.ended();
    case 27:
      TAVO_20G_ALG_1_LoopFilterSetup(b, &con);
      return !con.ended();
    default:
      return true;
  }
}

}  // namespace

// The 1B/1C menu reads its four fields with scanInt rather than readArgs. Commands it does not
// handle inline go to promptedCommand.
int TAVO20G_ALG_1_test_TO1C(TAVO20G_ALG* b, const BoardMenuIo* io) {
  MenuLock lock(b);
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  TAVO20G_ALG_1* s = &b->alg1;
  AD5293* pots[6];
  family1Pots(s, pots);
  int cmd = 0, x = 0, y = 0, z = 0;
  for (;;) {
    menuTO1C(con);
    if (!con.scanInt("%d,%d,%d,%d", &cmd, &x, &y, &z)) return leave(con);
    if (cmd == 0) return leave(con);
    // Limit 39: x above 39 or below 0 is consumed without effect.
    if (bitCommand(con, &s->sri, cmd, x, 39)) {
    } else if (cmd == 6) {
      wiper(con, pots, x, y);
    } else if (cmd == 9) {
      const double v = TAVO_20G_ALG_1_getVPowerDet(b);
      con.print("Measured ADC voltage = %.4lfV\n", v);
      // Converts the detector voltage to dBm. For example, v = 1.0 V gives 1/0.0195 - 65 ≈ -13.72
      // dBm.
      con.print("DUT Attenuator Input Power = %.2lfdBm\n", v / 0.0195 - 85 + 20);
    } else if (cmd == 10) {
      con.print("Set N at MUX, N Divider A=%d, B=%d, P=%d\n", x, y, z);
      adfSetUp(s);
      ADF4106_setNDivider(&s->adf4106_cnt_pll, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                          static_cast<uint32_t>(z));
      ADF4106_setMUX(&s->adf4106_cnt_pll, 2);
    } else if (cmd == 11) {
      con.print("Set R at MUX, R Divider %d\n", x);
      adfSetUp(s);
      ADF4106_setRDivider(&s->adf4106_cnt_pll, static_cast<uint32_t>(x));
      ADF4106_setMUX(&s->adf4106_cnt_pll, 4);
    } else if (cmd == 12) {
      con.print("Set MUX Function %d\n", x);
      adfSetUp(s);
      ADF4106_setMUX(&s->adf4106_cnt_pll, static_cast<uint32_t>(x));
    } else if (cmd == 15) {
      r3Mode(con, &s->ad5293_pot3_aq, x);
    } else if (cmd >= 18 && cmd <= 20) {
      // 18..20 map to R1..R3 through cmd - 17.
      resistor(con, b, cmd - 17, x);
    } else if (cmd == 25) {
      con.print("Set 20/30GHz DUT Divider Ratio\n");
      TAVO20G_ALG_1_setDUT_DivRatio20G(b, x);
    } else if (cmd == 28) {
      con.print("locking...\n");
      TAVO_20G_ALG_1_setLoopFilterLock(b);
    } else if (cmd == 29) {
      TAVO20G_ALG_1_setCounter(b, static_cast<uint32_t>(x));
    } else if (!promptedCommand(con, b, cmd)) {
      return leave(con);
    }
    // One blank line after every command, including unknown ones.
    con.print("\n");
  }
}

// Version 2 selects 2A, and 3 to 5 select 2B/2C/2D. Every other version, including 0, 1 and
// anything above 5, gets the 1B/1C menu.
int TAVO20G_ALG_1_test(TAVO20G_ALG* b, const BoardMenuIo* io) {
  if (b->version == 2) return TAVO20G_ALG_1_test_2A(b, io);
  if (b->version >= 3 && b->version <= 5) return TAVO20G_ALG_1_test_2B(b, io);
  return TAVO20G_ALG_1_test_TO1C(b, io);
}

// ---- 3A-3C --------------------------------------------------------------------------------

int TAVO20G_ALG_3_test_3ABC(TAVO20G_ALG* b, const BoardMenuIo* io) {
  MenuLock lock(b);
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  TAVO20G_ALG_3* s = &b->alg3;
  // Version 8 shows the 3C rows, while 6 and 7 show 3A/3B. Pots 5 and 6 are the clamp pots here,
  // unlike the family-1 layout.
  AlgMenu m{con, b, b->version == 8 ? kMenu3C : kMenu3AB, &s->sri,
            {&s->ad5293_pot1_lf, &s->ad5293_pot2_lf, &s->ad5293_pot3_aq, &s->ad5293_pot4_aq,
             &s->ad5293_pot5_clamp_pos, &s->ad5293_pot6_clamp_neg}};
  return runMenu(m);
}

int TAVO20G_ALG_3_test(TAVO20G_ALG* b, const BoardMenuIo* io) {
  // Versions outside 6..8 return 0 without opening a menu.
  if (b->version >= 6 && b->version <= 8) return TAVO20G_ALG_3_test_3ABC(b, io);
  return 0;
}
