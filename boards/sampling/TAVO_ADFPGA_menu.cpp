/*
 * Runs the sampling board's interactive service menus and its production test. Each menu round
 * prints a title and the rows of the fixed table kRows whose mask includes the menu's generation,
 * reads one comma-separated line, and calls the first row with that entry and mask. Rows reach the
 * chips through the shared board record, wrapping flash work in FlashLinked, ADC work in bothAdcs
 * and LTC6950 writes in ltcWrite. The production test programs the flash, then checks reference
 * locking, FPGA boot, selftest, ADC noise and the trigger input in that order, printing a verdict
 * per section.
 */
#include "boards/sampling/TAVO_ADFPGA_menu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/vlstuff.h"
#include "platform/clock.h"
#include "platform/fsroot.h"

namespace {

// The input buffer holds kLineMax characters plus the terminating zero.
constexpr size_t kLineMax = 1024;
// Upper bound on the bytes a receive entry asks of the FPGA in one read.
constexpr int kReplyMax = 1000;

// Each path is passed through fsroot_path at its point of use, never used as it stands.
const char* const kWriteFile = "/velmora/temp/fpga_write";
const char* const kReadFile = "/velmora/temp/fpga_read";
const char* const kFpgaImage = "/velmora/fpga/fpga_config.bin";
const char* const kSoftCoreImage = "/velmora/fpga/adfpga.srec";

// One input line: the entry and up to three arguments, and the raw text
// (entry 9 sends what follows the first comma).
struct MenuLine {
  // Stays -1 when sscanf matches nothing; no row has entry -1, so such a line just reprints the
  // menu.
  int entry = -1;
  int x = 0, y = 0, z = 0;
  char text[kLineMax + 1] = {};
};

// False at the end of the input: the menu is then left as entry 0 leaves it,
// so a daemon without a console does not loop for ever under the lock.
bool readMenuLine(MenuConsole& con, MenuLine* l) {
  *l = MenuLine{};
  if (!con.readLine(l->text, sizeof l->text)) return false;
  // Fields sscanf does not reach keep their defaults: "7,3" gives entry 7, x 3, y 0, z 0.
  sscanf(l->text, "%d,%d,%d,%d", &l->entry, &l->x, &l->y, &l->z);
  return true;
}

// Drives one shift-register output bit high or low.
void controlBit(TAVO_ADFPGA* b, uint32_t bit, bool high) {
  if (high)
    SRI_setBit(&b->sri, bit);
  else
    SRI_clearBit(&b->sri, bit);
}

// Raises the bit, holds it for us microseconds, then lowers it, so the bit always ends low.
void pulse(TAVO_ADFPGA* b, uint32_t bit, uint32_t us) {
  SRI_setBit(&b->sri, bit);
  vlstuff_delay_us(us);
  SRI_clearBit(&b->sri, bit);
}

void setBitEntry(MenuConsole& con, TAVO_ADFPGA* b, int bit, int value) {
  // Bits outside 0 to 23 are ignored without any message.
  if (bit < 0 || bit > 23) return;
  con.print("Set shift register bit %d value %d\n", bit, value);
  controlBit(b, uint32_t(bit), value != 0);
}

void statusEntry(MenuConsole& con, TAVO_ADFPGA* b) {
  SRO_getValue64_unshifted(&b->statusSro);  // the first read is stale
  // Only the low 8 bits of the value are printed, most significant first.
  const unsigned v = unsigned(SRO_getValue64_unshifted(&b->statusSro));
  con.print("MSB...LSB: %d%d%d%d%d%d%d%d\n", (v >> 7) & 1, (v >> 6) & 1, (v >> 5) & 1, (v >> 4) & 1,
            (v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1);
}

void commandEntry(TAVO_ADFPGA* b, const MenuLine& l) {
  const char* comma = strchr(l.text, ',');
  // A line without a comma sends nothing; "9,abc" sends "abc".
  if (comma) TAVO_ADFPGA_fpgaCommandsImmediate(b, comma + 1);
}

// A raw reply of at most kReplyMax bytes, read once without polling.
std::string readReply(TAVO_ADFPGA* b, int asked, std::vector<char>* raw) {
  // Clamps the request: 5000 becomes 1000 and -3 becomes 0, in which case no receive call is made.
  const int n = asked < 0 ? 0 : (asked > kReplyMax ? kReplyMax : asked);
  raw->assign(size_t(n), 0);
  if (n > 0) TAVO_ADFPGA_receiveFpga(b, raw->data(), n, 0);
  std::string shown;
  // Non-printable bytes appear as '~', so "OK\r" is shown as "OK~"; raw keeps the bytes unchanged.
  for (char c : *raw) shown += (c >= 32 && c <= 126) ? c : '~';
  return shown;
}

// ---- the two flash chips behind one set of entries

struct FlashEntries {
  // printf format for the manufacturer and device IDs, in that order.
  const char* idFormat;
  int (*erase)(TAVO_ADFPGA*);
  int (*write)(TAVO_ADFPGA*, const char*, uint32_t);
  int (*read)(TAVO_ADFPGA*, const char*, uint32_t, uint32_t);
  int (*id)(TAVO_ADFPGA*, uint8_t*, uint8_t*);
};

// Captureless lambdas convert to plain function pointers, which lets the table be constexpr and
// lets the shared entries reach either flash driver.
constexpr FlashEntries kW25QEntries = {
    "Manufacturer ID 0x%02X, device ID 0x%02X\n",
    [](TAVO_ADFPGA* b) { return W25Q_eraseChip(&b->w25q); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return W25Q_writeBinary(&b->w25q, p, a); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a, uint32_t n) { return W25Q_readBinary(&b->w25q, p, a, n); },
    [](TAVO_ADFPGA* b, uint8_t* m, uint8_t* d) { return W25Q_readId(&b->w25q, m, d); },
};

constexpr FlashEntries kS25FLEntries = {
    "Manufacturer ID: 0x%02X, device ID: 0x%02X\n",
    [](TAVO_ADFPGA* b) { return S25FL_eraseChip(&b->s25fl); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return S25FL_writeBinary(&b->s25fl, p, a); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a, uint32_t n) { return S25FL_readBinary(&b->s25fl, p, a, n); },
    [](TAVO_ADFPGA* b, uint8_t* m, uint8_t* d) { return S25FL_readId(&b->s25fl, m, d); },
};

// Keeps the flash on the bus for one operation.
class FlashLinked {
 public:
  // Enables the flash link on construction and disables it in the destructor, so the link is
  // dropped on every exit from the enclosing scope.
  explicit FlashLinked(TAVO_ADFPGA* b) : b_(b) { TAVO_ADFPGA_enableFlashLink(b_); }
  ~FlashLinked() { TAVO_ADFPGA_disableFlashLink(b_); }
  FlashLinked(const FlashLinked&) = delete;
  FlashLinked& operator=(const FlashLinked&) = delete;

 private:
  TAVO_ADFPGA* b_;
};

// Both ADCs share slave 250: each is selected in turn.
template <typename Op>
void bothAdcs(TAVO_ADFPGA* b, Op op) {
  // ADC A is selected with 0 and B with 1; both are deselected afterwards whatever op does.
  ADFPGA_2_select_ADC(b, 0);
  op(&b->ad9467A);
  ADFPGA_2_select_ADC(b, 1);
  op(&b->ad9467B);
  ADFPGA_2_deselect_ADCs(b);
}

// The LTC6950 is written while control bit 21 is low.
template <typename Op>
void ltcWrite(TAVO_ADFPGA* b, Op op) {
  // RUN is set again afterwards regardless of its state before the call.
  SRI_clearBit(&b->sri, TAVO_ADFPGA_CTRL_RUN);
  op(&b->referencePllClock);
  SRI_setBit(&b->sri, TAVO_ADFPGA_CTRL_RUN);
}

void selftestEntry(MenuConsole& con, TAVO_ADFPGA* b, int times) {
  // A count below 1 runs the selftest once.
  if (times < 1) times = 1;
  con.print("Running Selftest %d times\n", times);
  for (int i = 1; i <= times; ++i) {
    const int rc = TAVO_ADFPGA_selftest(b);
    con.print("test %04d ret: %d\n", i, rc);
    // Stops at the first nonzero return, so the closing "passed" line appears only when every run
    // returned 0.
    if (rc != 0) return;
  }
  con.print("Selftest passed %d times! :)\n", times);
}

void printFlashEntry(MenuConsole& con, TAVO_ADFPGA* b) {
  con.print("Read and print Flash\n");
  uint8_t bytes[1024] = {};
  {
    FlashLinked linked(b);
    // Reads 1024 bytes starting at flash address 0; the link is held only for the read, not for
    // the printing.
    S25FL_readData(&b->s25fl, 0, bytes, sizeof bytes);
  }
  for (size_t i = 0; i < sizeof bytes; ++i) {
    con.print("%02X", unsigned(bytes[i]));
    // Four bytes, eight hex digits, per line, so 1024 bytes give 256 lines.
    if (i % 4 == 3) con.print("\n");
  }
}

// ---- The menus

// The two generations' menus: versions 0 to 2 (AD9512, AD9268, W25Q flash)
// and version 3 on (LTC6950, two AD9467, S25FL flash). A row serves every
// menu in its mask.
enum AdMenuMask : unsigned {
  // A row is shown and run in a menu when its menus mask and the menu's mask share a bit.
  kGen1 = 1u << 0,
  kGen2 = 1u << 1,
  kBoth = kGen1 | kGen2,
};

struct AdMenuKind {
  unsigned mask;
  const char* title;
  // Refers to one of the constexpr entry tables above, which live for the whole program.
  const FlashEntries& flash;
};

constexpr AdMenuKind kMenuGen1{kGen1, "TAVO_ADFPGA_test() - TAVO_ADFPGA test parser", kW25QEntries};
constexpr AdMenuKind kMenuGen2{kGen2, "TAVO_ADFPGA_2_test() - TAVO_ADFPGA test parser", kS25FLEntries};

// What one row action gets: the console, the board and the menu kind that picks the flash driver.
struct AdMenu {
  MenuConsole& con;
  TAVO_ADFPGA* b;
  const AdMenuKind& kind;
};

struct AdRow {
  int entry;
  unsigned menus;
  const char* line;
  // Null only for entry 0, which runMenu handles before looking for a row.
  void (*act)(AdMenu& m, const MenuLine& l);
};

void clockDivider(AdMenu& m, const MenuLine& l) {
  // Entry 1 passes 1 and entry 3 passes 2 as the first argument; x is passed unchecked.
  AD9512_setDivideRatio(&m.b->clockDistributor, l.entry == 1 ? 1 : 2, uint32_t(l.x));
  AD9512_update(&m.b->clockDistributor);
}

void clockLevel(AdMenu& m, const MenuLine& l) {
  // Entry 2 passes 1 and entry 4 passes 2 as the first argument, with x as the level.
  AD9512_setLevel(&m.b->clockDistributor, l.entry == 2 ? 1 : 2, uint32_t(l.x));
  AD9512_update(&m.b->clockDistributor);
}

void flashId(AdMenu& m, const MenuLine&) {
  uint8_t manufacturer = 0, device = 0;
  {
    FlashLinked linked(m.b);
    // The IDs are read while the link is held and printed after it is released.
    m.kind.flash.id(m.b, &manufacturer, &device);
  }
  m.con.print(m.kind.flash.idFormat, manufacturer, device);
}

// Each menu should have at most one row per entry, because runMenu stops at the first match; kBoth
// rows serve both menus from a single row.
constexpr AdRow kRows[] = {
    {0, kBoth, "    0          Exit test parser", nullptr},

    {1, kGen1, "    1,x        Set AD9512 -> ADC clock divider x=1...32", clockDivider},
    {1, kGen2, "    1          LTC6950 sync pulse",
     [](AdMenu& m, const MenuLine&) {
       m.con.print("Synchronizing LT6950 outputs\n");
       pulse(m.b, TAVO_ADFPGA_CTRL_SYNC, 2000);
     }},
    {2, kGen1, "    2,x        Set AD9512 -> ADC clock level x=0...3", clockLevel},
    {2, kGen2, "    2          LTC6950 init registers",
     [](AdMenu& m, const MenuLine&) {
       // Both LTC6950 init entries write with RUN low, through ltcWrite.
       ltcWrite(m.b, [](LTC6950* c) { LTC6950_init(c, TAVO_ADFPGA_SLAVE_CLOCK, 0); });
     }},
    {3, kGen1, "    3,x        Set AD9512 -> FPGA clock divider x=1...32", clockDivider},
    {3, kGen2, "    3,x        LTC6950 force CP current x=0->sink, x=1->source",
     [](AdMenu& m, const MenuLine& l) {
       ltcWrite(m.b, [&](LTC6950* c) {
         // Any x other than 0 or 1 writes nothing, though RUN is still toggled around the empty
         // write.
         if (l.x == 0) {
           m.con.print("LTC6950 force CP sink current\n");
           LTC6950_CP_sink(c);
         } else if (l.x == 1) {
           m.con.print("LTC6950 force CP source current\n");
           LTC6950_CP_source(c);
         }
       });
     }},
    {4, kGen1, "    4,x        Set AD9512 -> FPGA clock level x=0...3", clockLevel},
    {4, kGen2, "    4          AD9467_A,B soft reset",
     [](AdMenu& m, const MenuLine&) {
       m.con.print("AD9467_A and B soft reset\n");
       bothAdcs(m.b, AD9467_softReset);
     }},
    {5, kGen1, "    5,x        Set AD9512 clock input x=1->CLK1 internal, x=2->CLK2 external",
     [](AdMenu& m, const MenuLine& l) {
       AD9512_setClockInput(&m.b->clockDistributor, uint32_t(l.x));
       AD9512_update(&m.b->clockDistributor);
     }},
    {5, kGen2, "    5,x        AD9467 output mode x=0->2s complement, 1->offset binary, 2->inverted, 3->disabled",
     [](AdMenu& m, const MenuLine& l) {
       // The index order matches the x values in the row's text, and x is checked against 0 to 3
       // before indexing.
       static int (*const kModes[])(AD9467*) = {AD9467_setOutputMode2Complement, AD9467_setOutputModeOffsetBinary,
                                                AD9467_setOutputModeInvert, AD9467_setOutputModeDisable};
       if (l.x >= 0 && l.x <= 3) bothAdcs(m.b, kModes[l.x]);
     }},
    {6, kGen1, "    6,x        Set AD9268 test mode x=0...7",
     [](AdMenu& m, const MenuLine& l) {
       if (l.x >= 0 && l.x <= 7) AD9268_setTestMode(&m.b->adcAD9268, uint32_t(l.x));
     }},
    {6, kGen2, "    6,x,y      AD9467 test mode y of ADC x=0->A, x=1->B",
     [](AdMenu& m, const MenuLine& l) {
       // Other x values do nothing; y goes to the driver unchecked.
       if (l.x == 0 || l.x == 1) {
         ADFPGA_2_select_ADC(m.b, l.x);
         // The object passed matches the ADC just selected by x.
         AD9467_setTestMode(l.x == 0 ? &m.b->ad9467A : &m.b->ad9467B, uint32_t(l.y));
         ADFPGA_2_deselect_ADCs(m.b);
       }
     }},

    {7, kBoth, "    7,x,y      Set shift register bit x=0...23 to value y=0,1",
     [](AdMenu& m, const MenuLine& l) { setBitEntry(m.con, m.b, l.x, l.y); }},
    {8, kBoth, "    8          Read status register", [](AdMenu& m, const MenuLine&) { statusEntry(m.con, m.b); }},
    {9, kBoth, "    9,cmd      Send command list to FPGA", [](AdMenu& m, const MenuLine& l) { commandEntry(m.b, l); }},
    {10, kGen1, "    10,x       Receive x bytes from FPGA (x<=1000)",
     [](AdMenu& m, const MenuLine& l) {
       std::vector<char> raw;
       const std::string shown = readReply(m.b, l.x, &raw);
       m.con.print("Receive data from FPGA: len %d <%s>\n", int(raw.size()), shown.c_str());
     }},
    {10, kGen2, "    10,x       Receive x bytes from FPGA (x<=1000)",
     [](AdMenu& m, const MenuLine& l) {
       std::vector<char> raw;
       readReply(m.b, l.x, &raw);
       m.con.print("Receive data from FPGA: len %d, hex data:\n", int(raw.size()));
       // Every byte is printed as hex, including zeros and bytes past a zero.
       for (char c : raw) m.con.print("%02X ", unsigned(uint8_t(c)));
       m.con.print("\n");
       // The bytes as read, up to the first zero byte.
       const std::string ascii(raw.begin(), raw.end());
       m.con.print("Receive data from FPGA ascii: <%s>\n", ascii.c_str());
     }},
    {11, kBoth, "    11         Erase flash",
     [](AdMenu& m, const MenuLine&) {
       FlashLinked linked(m.b);
       // Erases the chip of the menu's generation with the link held for the whole erase.
       m.kind.flash.erase(m.b);
     }},
    {12, kBoth, "    12,x       Write /velmora/temp/fpga_write to flash address x",
     [](AdMenu& m, const MenuLine& l) {
       FlashLinked linked(m.b);
       // The file is written to flash starting at address x.
       m.kind.flash.write(m.b, fsroot_path(kWriteFile).c_str(), uint32_t(l.x));
     }},
    {13, kBoth, "    13,x,y     Read y bytes from flash address x to /velmora/temp/fpga_read",
     [](AdMenu& m, const MenuLine& l) {
       FlashLinked linked(m.b);
       // A negative y is read as 0 bytes.
       m.kind.flash.read(m.b, fsroot_path(kReadFile).c_str(), uint32_t(l.x), uint32_t(l.y < 0 ? 0 : l.y));
     }},
    {14, kGen1, "    14         Read flash ID", flashId},
    {14, kGen2, "    14         Read flash ID",
     [](AdMenu& m, const MenuLine& l) {
       flashId(m, l);
       // Reference IDs are printed after the read one, for comparison by eye.
       m.con.print("S25FL256S: 0x01 0x02\n");
       m.con.print("S25FL256L: 0x01 0x60\n");
     }},
    {15, kBoth, "    15,x       Select active flash x=0->A, x=1->B",
     [](AdMenu& m, const MenuLine& l) {
       // Any nonzero x selects B; the link is disabled after the choice is stored.
       m.b->activeFlash = l.x != 0;
       m.con.print("Select active flash %s\n", m.b->activeFlash ? "B" : "A");
       TAVO_ADFPGA_disableFlashLink(m.b);
     }},
    {16, kBoth, "    16         Update FPGA configuration flash",
     [](AdMenu& m, const MenuLine&) {
       // Both images are given as resolved paths.
       TAVO_ADFPGA_updateFpgaConfig(m.b, fsroot_path(kFpgaImage).c_str(), fsroot_path(kSoftCoreImage).c_str());
     }},
    {17, kBoth, "    17         Gated frequency count",
     [](AdMenu& m, const MenuLine&) {
       vlfreq f{};
       TAVO_ADFPGA_countFrequency(m.b, &f, nullptr);
     }},
    {18, kBoth, "    18         Reset FPGA",
     [](AdMenu& m, const MenuLine&) {
       m.con.print("Reset FPGA\n");
       // Holds the FPGA reset bit high for 100 ms.
       pulse(m.b, TAVO_ADFPGA_CTRL_FPGA_RESET, 100000);
     }},
    {19, kBoth, "    19         Link test (ping, endless)",
     [](AdMenu& m, const MenuLine&) {
       // The link test runs until the daemon is stopped, by design.
       for (;;) {
         // Each round sends "ping", waits 100 ms, reads 10 bytes, prints them, then waits another
         // 100 ms, so about five rounds a second.
         TAVO_ADFPGA_sendFpga(m.b, "ping");
         vlstuff_delay_us(100000);
         // One byte more than is read, so the reply always ends in a zero for %s.
         char reply[11] = {};
         TAVO_ADFPGA_receiveFpga(m.b, reply, 10, 0);
         for (int i = 0; i < 10; ++i) m.con.print("%02X ", unsigned(uint8_t(reply[i])));
         m.con.print("Sent <ping>, received <%s>\n", reply);
         vlstuff_delay_us(100000);
       }
     }},
    {20, kBoth, "    20         ADC frequency count",
     [](AdMenu& m, const MenuLine&) {
       vlfreq a{}, b{};
       TAVO_ADFPGA_countFrequencyAdc(m.b, &a, &b);
     }},

    {21, kGen2, "    21         Print flash sector architecture",
     [](AdMenu& m, const MenuLine&) {
       FlashLinked linked(m.b);
       S25FL_readSectorArchitecture(&m.b->s25fl);
     }},
    {22, kGen2, "    22,x       Run selftest x times",
     [](AdMenu& m, const MenuLine& l) { selftestEntry(m.con, m.b, l.x); }},
    {23, kGen2, "    23,x       AD9467 external voltage reference x=1->on, x=0->off",
     [](AdMenu& m, const MenuLine& l) {
       // Only 1 and 0 act; any other x changes nothing.
       if (l.x == 1) bothAdcs(m.b, AD9467_enableExtVoltageRef);
       if (l.x == 0) bothAdcs(m.b, AD9467_disableExtVoltageRef);
     }},
    {24, kGen2, "    24         AD9467_A,B init",
     [](AdMenu& m, const MenuLine&) {
       bothAdcs(m.b, [](AD9467* adc) { AD9467_init(adc, TAVO_ADFPGA_SLAVE_ADC); });
     }},
    {25, kGen2, "    25         FPGA temperature",
     [](AdMenu& m, const MenuLine&) {
       // Zero-filled so the text is terminated even if the call writes fewer bytes.
       char text[65] = {};
       TAVO_ADFPGA_2_getFPGATempString(m.b, text);
       m.con.printStandard("xadc_string: %s\n", text);
     }},
    {26, kGen2, "    26,x       AD9467 internal common-mode voltage x=1->on, x=0->off",
     [](AdMenu& m, const MenuLine& l) {
       if (l.x == 1) bothAdcs(m.b, AD9467_enableIntVCM);
       if (l.x == 0) bothAdcs(m.b, AD9467_disableIntVCM);
     }},
    {27, kGen2, "    27         Mean amplitudes",
     [](AdMenu& m, const MenuLine&) {
       float meanA = 0, meanB = 0;
       const int err = TAVO_ADFPGA_2_getMeanAmplitude(m.b, &meanA, &meanB);
       // The means are printed even when err is nonzero.
       m.con.print("meanA = %f, meanB = %f, err = %d\n", double(meanA), double(meanB), err);
     }},
    {28, kGen2, "    28         LTC6950 init debug",
     [](AdMenu& m, const MenuLine&) {
       m.con.print("LTC6950 init debug\n");
       ltcWrite(m.b, [](LTC6950* c) { LTC6950_init_debug(c, TAVO_ADFPGA_SLAVE_CLOCK, 0); });
     }},
    {29, kGen2, "    29         Read and print flash", [](AdMenu& m, const MenuLine&) { printFlashEntry(m.con, m.b); }},
    {30, kGen2, "    30,x       LTC6950 set R divider x",
     [](AdMenu& m, const MenuLine& l) {
       m.con.print("LTC6950 set R div: %d\n", l.x);
       // x is converted to unsigned without a range check.
       TAVO_ADFPGA_2_setRefDivider(m.b, uint32_t(l.x));
     }},
    {31, kGen2, "    31         Flash init",
     [](AdMenu& m, const MenuLine&) {
       FlashLinked linked(m.b);
       // The S25FL is set up with separate command and data slaves while the link is held.
       S25FL_init(&m.b->s25fl, TAVO_ADFPGA_SLAVE_FLASH_CMD, TAVO_ADFPGA_SLAVE_FLASH_DATA);
     }},
};

// A menu prints its rows in table order, which must be entry order.
constexpr bool inEntryOrder() {
  // Equal neighbours are allowed, since the two generations' rows share entry numbers.
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i].entry < kRows[i - 1].entry) return false;
  return true;
}
// Checked at compile time, so a table row out of entry order fails the build.
static_assert(inEntryOrder());

// Each round: the title and the menu's lines, then one input line; entry 0
// or the end of the input leaves.
int runMenu(AdMenu& m) {
  for (;;) {
    // The title and rows are printed again every round, after every entry.
    m.con.putLine(m.kind.title);
    for (const AdRow& row : kRows)
      if (row.menus & m.kind.mask) m.con.putLine(row.line);
    MenuLine l;
    // Entry 0 never reaches the row search, which is why its row has no action.
    if (!readMenuLine(m.con, &l) || l.entry == 0) {
      m.con.putLine("Exit test parser");
      return 0;
    }
    // An entry with no row in this menu, such as 21 in the first menu, does nothing, and the menu
    // is printed again.
    for (const AdRow& row : kRows)
      if (row.entry == l.entry && (row.menus & m.kind.mask)) {
        if (row.act) row.act(m, l);
        break;
      }
  }
}

}  // namespace

int TAVO_ADFPGA_1_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  // A fresh console is built for each run, with the debug print as its print mode.
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  AdMenu m{con, board, kMenuGen1};
  return runMenu(m);
}

int TAVO_ADFPGA_2_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  AdMenu m{con, board, kMenuGen2};
  return runMenu(m);
}

int TAVO_ADFPGA_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  // Boards of version 3 and later get the second menu; versions 0 to 2 get the first.
  return board->version >= 3 ? TAVO_ADFPGA_2_test(board, io) : TAVO_ADFPGA_1_test(board, io);
}

// ---- production test

namespace {

void section(const char* title) {
  // A rule of 80 dashes, then the title; flushed so it appears before any long step that follows.
  printf("%s\n%s\n", std::string(80, '-').c_str(), title);
  fflush(stdout);
}

void hashLine() { printf("%s\n", std::string(80, '#').c_str()); }

// Converts the nanosecond clock difference to seconds.
double secondsSince(uint64_t start_ns) { return double(platform_clock_ns() - start_ns) * 1e-9; }

// Lock within 100 ms, tested every millisecond.
bool lockTest(TAVO_ADFPGA* b) {
  // Waits 100 ms before the first look, so a check takes at least 100 ms and at most about 200 ms.
  vlstuff_delay_us(100000);
  const uint64_t start = vl_abstime_us();
  while (!TAVO_ADFPGA_isRefLocked(b)) {
    // The timeout is measured in microseconds: more than 100000 µs after the first look fails.
    if (vl_abstime_us() - start > 100000) {
      printf("ERROR LTC6950 locking timed out\n");
      return false;
    }
    vlstuff_delay_us(1000);
  }
  return true;
}

void verdict(bool passed) { printf("%s\n", passed ? "PASSED" : "FAILED"); }

// Mean, extremes and deviation of a capture in millivolts.
struct ChannelStats {
  double mean = 0, min = 0, max = 0, std = 0;
};

// Null data or zero samples give all-zero stats, whose std of 0 then fails the range check in
// adcInputs.
ChannelStats channelStats(const uint16_t* s, uint32_t n) {
  ChannelStats st;
  if (!s || n == 0) return st;
  double sum = 0, sum2 = 0, lo = 1e9, hi = -1e9;
  for (uint32_t i = 0; i < n; ++i) {
    // Maps a 16-bit sample to -1 to +1 around 0x8000: 0x8000+328 gives 0.01, then 12.5 mV after
    // the 1250 scaling.
    const double x = (double(s[i]) - 0x8000) / 32768.0;
    sum += x;
    sum2 += x * x;
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  const double mean = sum / n;
  // Variance as mean of squares minus square of mean; rounding can make it slightly negative,
  // hence the clamp before sqrt.
  const double var = sum2 / n - mean * mean;
  st.mean = mean * 1250;
  st.min = lo * 1250;
  st.max = hi * 1250;
  st.std = std::sqrt(var > 0 ? var : 0) * 1250;
  return st;
}

bool adcInputs(TAVO_ADFPGA* b) {
  bool ok = true;
  // Asks for 1024 samples on both channels per capture.
  TAVO_ADFPGA_setTdSamplesCount(b, 1024);
  TAVO_ADFPGA_setTdChannelBoth(b);
  // Two captures; either failing marks the test failed, and the stats come from what the buffers
  // hold afterwards.
  for (int i = 0; i < 2; ++i) {
    if (TAVO_ADFPGA_captureTdSamples(b) != 0) {
      printf("ERROR in TAVO_ADFPGA_captureTdSamples()\n");
      ok = false;
    }
  }
  // The count is read back from the board rather than assumed to be 1024.
  const uint32_t n = TAVO_ADFPGA_getTdSamplesCount(b);
  uint16_t* bufA = nullptr;
  uint16_t* bufB = nullptr;
  TAVO_ADFPGA_getTdBuffer(b, 0, &bufA);
  TAVO_ADFPGA_getTdBuffer(b, 1, &bufB);
  const ChannelStats a = channelStats(bufA, n);
  const ChannelStats c = channelStats(bufB, n);
  printf("mean_a = %+3.2f, min_a = %+3.2f, max_a = %+3.2f, std_a = %3.2f mV\n", a.mean, a.min, a.max, a.std);
  printf("mean_b = %+3.2f, min_b = %+3.2f, max_b = %+3.2f, std_b = %3.2f mV\n", c.mean, c.min, c.max, c.std);
  // int() truncates toward zero, so a mean of -6.9 mV becomes 6 and passes, while 7.0 fails.
  if (std::abs(int(a.mean)) > 6) {
    printf("ERROR: mean_a out of range (> 6.0)\n");
    ok = false;
  }
  if (std::abs(int(c.mean)) > 6) {
    printf("ERROR: mean_b out of range (> 6.0)\n");
    ok = false;
  }
  // The deviation must lie between 0.1 and 0.22 mV inclusive; 0.25 fails.
  if (a.std > 0.22 || a.std < 0.1) {
    printf("ERROR: std_a out of range (> 0.22 || < 0.1)\n");
    ok = false;
  }
  if (c.std > 0.22 || c.std < 0.1) {
    printf("ERROR: std_b out of range (> 0.22 || < 0.1)\n");
    ok = false;
  }
  return ok;
}

// Configures both channels for 1000 samples, divider 1, negative trigger, offsets of 100 and
// external source, then starts one capture; used for the first arm and every re-arm.
int armTrigger(TAVO_ADFPGA* b) {
  TAVO_ADFPGA_enableFvst(b);
  TAVO_ADFPGA_setFvstASamplesCount(b, 1000);
  TAVO_ADFPGA_setFvstBSamplesCount(b, 1000);
  TAVO_ADFPGA_setFvstADivider(b, 1);
  TAVO_ADFPGA_setFvstBDivider(b, 1);
  TAVO_ADFPGA_setTriggerModeNegative(b);
  TAVO_ADFPGA_setTriggerOffsetA(b, 100);
  TAVO_ADFPGA_setTriggerOffsetB(b, 100);
  TAVO_ADFPGA_setTriggerSourceExternal(b);
  TAVO_ADFPGA_disableContinousCapture(b);
  return TAVO_ADFPGA_captureFvstSamples(b);
}

bool waitingForTrigger(TAVO_ADFPGA* b) {
  // Without a status register this reads as not waiting, so every poll counts as a trigger.
  return b->statusRegister &&
         (statusregister_getCondition(&b->statusRegister->operation) & TAVO_ADFPGA_OPER_WAIT_TRIGGER) != 0;
}

// The trigger section. False ends the test as failed at once.
bool triggerInput(TAVO_ADFPGA* b) {
  const uint64_t start = platform_clock_ns();
  if (armTrigger(b) != 0) {
    printf("error in TAVO_ADFPGA_captureFvstSamples\n");
    return false;
  }
  int events = 0;
  uint64_t last = 0;
  // Each poll that finds the armed capture no longer waiting is one trigger,
  // also one that came before the first poll.
  while (secondsSince(start) < 3.6) {
    vlstuff_delay_us(10000);
    if (!waitingForTrigger(b)) {
      const uint64_t t = platform_clock_ns();
      printf("triggered! ");
      ++events;
      if (events >= 2) {
        // Time since the previous detection, accurate only to the 10 ms poll: 0.99 s passes, 0.5 s
        // or 1.6 s fails.
        const double period = double(t - last) * 1e-9;
        printf("period: %.4fs", period);
        if (period < 0.6 || period > 1.5) {
          printf("\nError: trigger period out of range (< 0.6 || > 1.5s)\n");
          printf("t_passed_sec: %.1f, number of trigger events: %d\n", secondsSince(start), events);
          return false;
        }
      }
      printf("\n");
      fflush(stdout);
      last = t;
      // Re-arms at once so the next edge can be seen; a failed re-arm ends the section.
      if (armTrigger(b) != 0) {
        printf("error in TAVO_ADFPGA_captureFvstSamples\n");
        return false;
      }
    }
  }
  printf("t_passed_sec: %.1f, number of trigger events: %d\n", secondsSince(start), events);
  // At least two events are needed, since one alone gives no period.
  if (events < 2) {
    printf("Error: too few trigger events.\n");
    return false;
  }
  return true;
}

[[noreturn]] void sleepForever() {
  fflush(stdout);
  for (;;) vlstuff_delay_us(1000000);
}

}  // namespace

void TAVO_ADFPGA_2_production_test(TAVO_ADFPGA* board) {
  printf("\n\n\n\n");
  hashLine();
  printf("ADFPGA_2 Production Test Start\n");
  hashLine();
  bool passed = true;

  // Programming has no verdict; only its duration is printed.
  section("Programming Flash (Takes ca. 170 sec REV03 S25FL256S, 215 sec REV04 S25FL256L)");
  const uint64_t flashStart = platform_clock_ns();
  TAVO_ADFPGA_2_updateFpgaConfig(board, fsroot_path(kFpgaImage).c_str(), fsroot_path(kSoftCoreImage).c_str());
  printf("t_passed_sec: %.1f\n", secondsSince(flashStart));

  section("Testing locking to external reference (Expecting 10MHz, -10dBm)");
  // Locking is tested to the external reference first, then again after the external bit is
  // cleared.
  TAVO_ADFPGA_setRefExternal10M(board);
  bool ok = lockTest(board);
  verdict(ok);
  passed = passed && ok;

  section("Testing locking to internal reference");
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_REF_EXTERNAL);
  ok = lockTest(board);
  verdict(ok);
  passed = passed && ok;

  section("Booting FPGA");
  // The FPGA stays in reset while the LTC6950 outputs are synced and both ADCs are set up, then is
  // released and given 2 s to configure and boot.
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  pulse(board, TAVO_ADFPGA_CTRL_SYNC, 2000);
  bothAdcs(board, [](AD9467* adc) { AD9467_init(adc, TAVO_ADFPGA_SLAVE_ADC); });
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  printf("Waiting for FPGA configuration and boot\n");
  fflush(stdout);
  vlstuff_delay_us(2000000);
  // This section always reports PASSED; the selftest that follows checks the board.
  verdict(true);

  section("Selftest (SPI communication, ADC-FPGA communication)");
  ok = TAVO_ADFPGA_2_selftest(board) == 0;
  verdict(ok);
  passed = passed && ok;

  section("Testing ADC inputs");
  ok = adcInputs(board);
  verdict(ok);
  passed = passed && ok;

  section("Testing Trigger input (expecting 1Hz trigger input)");
  // A trigger failure prints the final failure at once and skips the summary; failures in earlier
  // sections only clear passed.
  if (!triggerInput(board)) {
    verdict(false);
    hashLine();
    printf("ADFPGA_2 Production Test FAILED :(\n");
    hashLine();
    sleepForever();
  }
  verdict(true);
  printf("\n");
  hashLine();
  // The overall result is PASSED only if every earlier section with a check passed.
  printf("%s\n", passed ? "ADFPGA_2 Production Test PASSED :)" : "ADFPGA_2 Production Test FAILED :(");
  hashLine();
  printf("\n");
  sleepForever();
}
