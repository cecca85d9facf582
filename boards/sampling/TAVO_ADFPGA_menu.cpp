#include "boards/sampling/TAVO_ADFPGA_menu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/vlstuff.h"
#include "platform/clock.h"
#include "platform/fsroot.h"

namespace {

constexpr size_t kLineMax = 1024;
constexpr int kReplyMax = 1000;

const char* const kWriteFile = "/velmora/temp/fpga_write";
const char* const kReadFile = "/velmora/temp/fpga_read";
const char* const kFpgaImage = "/velmora/fpga/fpga_config.bin";
const char* const kSoftCoreImage = "/velmora/fpga/adfpga.srec";

// One input line: the entry and up to three arguments, and the raw text
// (entry 9 sends what follows the first comma).
struct MenuLine {
  int entry = -1;
  int x = 0, y = 0, z = 0;
  char text[kLineMax + 1] = {};
};

// False at the end of the input: the menu is then left as entry 0 leaves it,
// so a daemon without a console does not loop for ever under the lock.
bool readMenuLine(MenuConsole& con, MenuLine* l) {
  *l = MenuLine{};
  if (!con.readLine(l->text, sizeof l->text)) return false;
  sscanf(l->text, "%d,%d,%d,%d", &l->entry, &l->x, &l->y, &l->z);
  return true;
}

void controlBit(TAVO_ADFPGA* b, uint32_t bit, bool high) {
  if (high)
    SRI_setBit(&b->sri, bit);
  else
    SRI_clearBit(&b->sri, bit);
}

void pulse(TAVO_ADFPGA* b, uint32_t bit, uint32_t us) {
  SRI_setBit(&b->sri, bit);
  vlstuff_delay_us(us);
  SRI_clearBit(&b->sri, bit);
}

void setBitEntry(MenuConsole& con, TAVO_ADFPGA* b, int bit, int value) {
  if (bit < 0 || bit > 23) return;
  con.print("Set shift register bit %d value %d\n", bit, value);
  controlBit(b, uint32_t(bit), value != 0);
}

void statusEntry(MenuConsole& con, TAVO_ADFPGA* b) {
  SRO_getValue64_unshifted(&b->statusSro);  // the first read is stale
  const unsigned v = unsigned(SRO_getValue64_unshifted(&b->statusSro));
  con.print("MSB...LSB: %d%d%d%d%d%d%d%d\n", (v >> 7) & 1, (v >> 6) & 1, (v >> 5) & 1, (v >> 4) & 1,
            (v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1);
}

void commandEntry(TAVO_ADFPGA* b, const MenuLine& l) {
  const char* comma = strchr(l.text, ',');
  if (comma) TAVO_ADFPGA_fpgaCommandsImmediate(b, comma + 1);
}

// A raw reply of at most kReplyMax bytes, read once without polling.
std::string readReply(TAVO_ADFPGA* b, int asked, std::vector<char>* raw) {
  const int n = asked < 0 ? 0 : (asked > kReplyMax ? kReplyMax : asked);
  raw->assign(size_t(n), 0);
  if (n > 0) TAVO_ADFPGA_receiveFpga(b, raw->data(), n, 0);
  std::string shown;
  for (char c : *raw) shown += (c >= 32 && c <= 126) ? c : '~';
  return shown;
}

// ---- the two flash chips behind one set of entries

struct FlashEntries {
  const char* idFormat;
  int (*erase)(TAVO_ADFPGA*);
  int (*write)(TAVO_ADFPGA*, const char*, uint32_t);
  int (*read)(TAVO_ADFPGA*, const char*, uint32_t, uint32_t);
  int (*id)(TAVO_ADFPGA*, uint8_t*, uint8_t*);
};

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
  explicit FlashLinked(TAVO_ADFPGA* b) : b_(b) { TAVO_ADFPGA_enableFlashLink(b_); }
  ~FlashLinked() { TAVO_ADFPGA_disableFlashLink(b_); }
  FlashLinked(const FlashLinked&) = delete;
  FlashLinked& operator=(const FlashLinked&) = delete;

 private:
  TAVO_ADFPGA* b_;
};

// The entries both menus share (7 to 20). False when `entry` is not one.
bool commonEntry(MenuConsole& con, TAVO_ADFPGA* b, const MenuLine& l, const FlashEntries& flash) {
  switch (l.entry) {
    case 7:
      setBitEntry(con, b, l.x, l.y);
      return true;
    case 8:
      statusEntry(con, b);
      return true;
    case 9:
      commandEntry(b, l);
      return true;
    case 11: {
      FlashLinked linked(b);
      flash.erase(b);
      return true;
    }
    case 12: {
      FlashLinked linked(b);
      flash.write(b, fsroot_path(kWriteFile).c_str(), uint32_t(l.x));
      return true;
    }
    case 13: {
      FlashLinked linked(b);
      flash.read(b, fsroot_path(kReadFile).c_str(), uint32_t(l.x), uint32_t(l.y < 0 ? 0 : l.y));
      return true;
    }
    case 14: {
      uint8_t manufacturer = 0, device = 0;
      {
        FlashLinked linked(b);
        flash.id(b, &manufacturer, &device);
      }
      con.print(flash.idFormat, manufacturer, device);
      return true;
    }
    case 15:
      b->activeFlash = l.x != 0;
      con.print("Select active flash %s\n", b->activeFlash ? "B" : "A");
      TAVO_ADFPGA_disableFlashLink(b);
      return true;
    case 16:
      TAVO_ADFPGA_updateFpgaConfig(b, fsroot_path(kFpgaImage).c_str(), fsroot_path(kSoftCoreImage).c_str());
      return true;
    case 17: {
      vlfreq f{};
      TAVO_ADFPGA_countFrequency(b, &f, nullptr);
      return true;
    }
    case 18:
      con.print("Reset FPGA\n");
      pulse(b, TAVO_ADFPGA_CTRL_FPGA_RESET, 100000);
      return true;
    case 19:
      // The link test runs until the daemon is stopped, by design.
      for (;;) {
        TAVO_ADFPGA_sendFpga(b, "ping");
        vlstuff_delay_us(100000);
        char reply[11] = {};
        TAVO_ADFPGA_receiveFpga(b, reply, 10, 0);
        for (int i = 0; i < 10; ++i) con.print("%02X ", unsigned(uint8_t(reply[i])));
        for (char& c : reply)
          if (c != 0 && (c < 32 || c > 126)) c = '~';
        con.print("Sent <ping>, received <%s>\n", reply);
        vlstuff_delay_us(100000);
      }
    case 20: {
      vlfreq a{}, bb{};
      TAVO_ADFPGA_countFrequencyAdc(b, &a, &bb);
      return true;
    }
    default:
      return false;
  }
}

// ---- versions 0 to 2

// Entries 7 to 20, the same on both generations.
constexpr const char* kMenuCommon[] = {
    "    7,x,y      Set shift register bit x=0...23 to value y=0,1\n",
    "    8          Read status register\n",
    "    9,cmd      Send command list to FPGA\n",
    "    10,x       Receive x bytes from FPGA (x<=1000)\n",
    "    11         Erase flash\n",
    "    12,x       Write /velmora/temp/fpga_write to flash address x\n",
    "    13,x,y     Read y bytes from flash address x to /velmora/temp/fpga_read\n",
    "    14         Read flash ID\n",
    "    15,x       Select active flash x=0->A, x=1->B\n",
    "    16         Update FPGA configuration flash\n",
    "    17         Gated frequency count\n",
    "    18         Reset FPGA\n",
    "    19         Link test (ping, endless)\n",
    "    20         ADC frequency count\n",
};

constexpr const char* kMenu1[] = {
    "    0          Exit test parser\n",
    "    1,x        Set AD9512 -> ADC clock divider x=1...32\n",
    "    2,x        Set AD9512 -> ADC clock level x=0...3\n",
    "    3,x        Set AD9512 -> FPGA clock divider x=1...32\n",
    "    4,x        Set AD9512 -> FPGA clock level x=0...3\n",
    "    5,x        Set AD9512 clock input x=1->CLK1 internal, x=2->CLK2 external\n",
    "    6,x        Set AD9268 test mode x=0...7\n",
};

}  // namespace

int TAVO_ADFPGA_1_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  AD9512* cd = &board->clockDistributor;
  for (;;) {
    con.print("TAVO_ADFPGA_test() - TAVO_ADFPGA test parser\n");
    for (const char* line : kMenu1) con.print("%s", line);
    for (const char* line : kMenuCommon) con.print("%s", line);
    MenuLine l;
    if (!readMenuLine(con, &l) || l.entry == 0) {
      con.print("Exit test parser\n");
      return 0;
    }
    switch (l.entry) {
      case 1:
      case 3:
        AD9512_setDivideRatio(cd, l.entry == 1 ? 1 : 2, uint32_t(l.x));
        AD9512_update(cd);
        break;
      case 2:
      case 4:
        AD9512_setLevel(cd, l.entry == 2 ? 1 : 2, uint32_t(l.x));
        AD9512_update(cd);
        break;
      case 5:
        AD9512_setClockInput(cd, uint32_t(l.x));
        AD9512_update(cd);
        break;
      case 6:
        if (l.x >= 0 && l.x <= 7) AD9268_setTestMode(&board->adcAD9268, uint32_t(l.x));
        break;
      case 10: {
        std::vector<char> raw;
        const std::string shown = readReply(board, l.x, &raw);
        con.print("Receive data from FPGA: len %d <%s>\n", int(raw.size()), shown.c_str());
        break;
      }
      default:
        commonEntry(con, board, l, kW25QEntries);
        break;
    }
  }
}

// ---- version 3

namespace {

constexpr const char* kMenu2[] = {
    "    1          LTC6950 sync pulse\n",
    "    2          LTC6950 init registers\n",
    "    3,x        LTC6950 force CP current x=0->sink, x=1->source\n",
    "    4          AD9467_A,B soft reset\n",
    "    5,x        AD9467 output mode x=0->2s complement, 1->offset binary, 2->inverted, 3->disabled\n",
    "    6,x,y      AD9467 test mode y of ADC x=0->A, x=1->B\n",
};

constexpr const char* kMenu2Tail[] = {
    "    21         Print flash sector architecture\n",
    "    22,x       Run selftest x times\n",
    "    23,x       AD9467 external voltage reference x=1->on, x=0->off\n",
    "    24         AD9467_A,B init\n",
    "    25         FPGA temperature\n",
    "    26,x       AD9467 internal common-mode voltage x=1->on, x=0->off\n",
    "    27         Mean amplitudes\n",
    "    28         LTC6950 init debug\n",
    "    29         Read and print flash\n",
    "    30,x       LTC6950 set R divider x\n",
    "    31         Flash init\n",
};

// Both ADCs share slave 250: each is selected in turn.
template <typename Op>
void bothAdcs(TAVO_ADFPGA* b, Op op) {
  ADFPGA_2_select_ADC(b, 0);
  op(&b->ad9467A);
  ADFPGA_2_select_ADC(b, 1);
  op(&b->ad9467B);
  ADFPGA_2_deselect_ADCs(b);
}

// The LTC6950 is written while control bit 21 is low.
template <typename Op>
void ltcWrite(TAVO_ADFPGA* b, Op op) {
  SRI_clearBit(&b->sri, TAVO_ADFPGA_CTRL_RUN);
  op(&b->referencePllClock);
  SRI_setBit(&b->sri, TAVO_ADFPGA_CTRL_RUN);
}

void selftestEntry(MenuConsole& con, TAVO_ADFPGA* b, int times) {
  if (times < 1) times = 1;
  con.print("Running Selftest %d times\n", times);
  for (int i = 1; i <= times; ++i) {
    const int rc = TAVO_ADFPGA_selftest(b);
    con.print("test %04d ret: %d\n", i, rc);
    if (rc != 0) return;
  }
  con.print("Selftest passed %d times! :)\n", times);
}

void printFlashEntry(MenuConsole& con, TAVO_ADFPGA* b) {
  con.print("Read and print Flash\n");
  uint8_t bytes[1024] = {};
  {
    FlashLinked linked(b);
    S25FL_readData(&b->s25fl, 0, bytes, sizeof bytes);
  }
  for (size_t i = 0; i < sizeof bytes; ++i) {
    con.print("%02X", unsigned(bytes[i]));
    if (i % 4 == 3) con.print("\n");
  }
}

}  // namespace

int TAVO_ADFPGA_2_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::DEBUG_PRINT);
  for (;;) {
    con.putLine("TAVO_ADFPGA_2_test() - TAVO_ADFPGA test parser");
    con.putLine("    0          Exit test parser");
    for (const char* line : kMenu2) con.print("%s", line);
    for (const char* line : kMenuCommon) con.print("%s", line);
    for (const char* line : kMenu2Tail) con.print("%s", line);
    MenuLine l;
    if (!readMenuLine(con, &l) || l.entry == 0) {
      con.putLine("Exit test parser");
      return 0;
    }
    switch (l.entry) {
      case 1:
        con.print("Synchronizing LT6950 outputs\n");
        pulse(board, TAVO_ADFPGA_CTRL_SYNC, 2000);
        break;
      case 2:
        ltcWrite(board, [](LTC6950* c) { LTC6950_init(c, TAVO_ADFPGA_SLAVE_CLOCK, 0); });
        break;
      case 3:
        ltcWrite(board, [&](LTC6950* c) {
          if (l.x == 0) {
            con.print("LTC6950 force CP sink current\n");
            LTC6950_CP_sink(c);
          } else if (l.x == 1) {
            con.print("LTC6950 force CP source current\n");
            LTC6950_CP_source(c);
          }
        });
        break;
      case 4:
        con.print("AD9467_A and B soft reset\n");
        bothAdcs(board, AD9467_softReset);
        break;
      case 5: {
        static int (*const kModes[])(AD9467*) = {AD9467_setOutputMode2Complement, AD9467_setOutputModeOffsetBinary,
                                                 AD9467_setOutputModeInvert, AD9467_setOutputModeDisable};
        if (l.x >= 0 && l.x <= 3) bothAdcs(board, kModes[l.x]);
        break;
      }
      case 6:
        if (l.x == 0 || l.x == 1) {
          ADFPGA_2_select_ADC(board, l.x);
          AD9467_setTestMode(l.x == 0 ? &board->ad9467A : &board->ad9467B, uint32_t(l.y));
          ADFPGA_2_deselect_ADCs(board);
        }
        break;
      case 10: {
        std::vector<char> raw;
        const std::string shown = readReply(board, l.x, &raw);
        con.print("Receive data from FPGA: len %d, hex data:\n", int(raw.size()));
        for (char c : raw) con.print("%02X ", unsigned(uint8_t(c)));
        con.print("\n");
        con.print("Receive data from FPGA ascii: <%s>\n", shown.c_str());
        break;
      }
      case 14:
        commonEntry(con, board, l, kS25FLEntries);
        con.print("S25FL256S: 0x01 0x02\n");
        con.print("S25FL256L: 0x01 0x60\n");
        break;
      case 21: {
        FlashLinked linked(board);
        S25FL_readSectorArchitecture(&board->s25fl);
        break;
      }
      case 22:
        selftestEntry(con, board, l.x);
        break;
      case 23:
        if (l.x == 1) bothAdcs(board, AD9467_enableExtVoltageRef);
        if (l.x == 0) bothAdcs(board, AD9467_disableExtVoltageRef);
        break;
      case 24:
        bothAdcs(board, [](AD9467* adc) { AD9467_init(adc, TAVO_ADFPGA_SLAVE_ADC); });
        break;
      case 25: {
        char text[65] = {};
        TAVO_ADFPGA_2_getFPGATempString(board, text);
        con.printStandard("xadc_string: %s\n", text);
        break;
      }
      case 26:
        if (l.x == 1) bothAdcs(board, AD9467_enableIntVCM);
        if (l.x == 0) bothAdcs(board, AD9467_disableIntVCM);
        break;
      case 27: {
        float meanA = 0, meanB = 0;
        const int err = TAVO_ADFPGA_2_getMeanAmplitude(board, &meanA, &meanB);
        con.print("meanA = %f, meanB = %f, err = %d\n", double(meanA), double(meanB), err);
        break;
      }
      case 28:
        con.print("LTC6950 init debug\n");
        ltcWrite(board, [](LTC6950* c) { LTC6950_init_debug(c, TAVO_ADFPGA_SLAVE_CLOCK, 0); });
        break;
      case 29:
        printFlashEntry(con, board);
        break;
      case 30:
        con.print("LTC6950 set R div: %d\n", l.x);
        TAVO_ADFPGA_2_setRefDivider(board, uint32_t(l.x));
        break;
      case 31: {
        FlashLinked linked(board);
        S25FL_init(&board->s25fl, TAVO_ADFPGA_SLAVE_FLASH_CMD, TAVO_ADFPGA_SLAVE_FLASH_DATA);
        break;
      }
      default:
        commonEntry(con, board, l, kS25FLEntries);
        break;
    }
  }
}

int TAVO_ADFPGA_test(TAVO_ADFPGA* board, const BoardMenuIo* io) {
  return board->version >= 3 ? TAVO_ADFPGA_2_test(board, io) : TAVO_ADFPGA_1_test(board, io);
}

// ---- production test

namespace {

void section(const char* title) {
  printf("%s\n%s\n", std::string(80, '-').c_str(), title);
  fflush(stdout);
}

void hashLine() { printf("%s\n", std::string(80, '#').c_str()); }

double secondsSince(uint64_t start_ns) { return double(platform_clock_ns() - start_ns) * 1e-9; }

// Lock within 100 ms, tested every millisecond.
bool lockTest(TAVO_ADFPGA* b) {
  vlstuff_delay_us(100000);
  const uint64_t start = vl_abstime_us();
  while (!TAVO_ADFPGA_isRefLocked(b)) {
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

ChannelStats channelStats(const uint16_t* s, uint32_t n) {
  ChannelStats st;
  if (!s || n == 0) return st;
  double sum = 0, sum2 = 0, lo = 1e9, hi = -1e9;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = (double(s[i]) - 0x8000) / 32768.0;
    sum += x;
    sum2 += x * x;
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  const double mean = sum / n;
  const double var = sum2 / n - mean * mean;
  st.mean = mean * 1250;
  st.min = lo * 1250;
  st.max = hi * 1250;
  st.std = std::sqrt(var > 0 ? var : 0) * 1250;
  return st;
}

bool adcInputs(TAVO_ADFPGA* b) {
  bool ok = true;
  TAVO_ADFPGA_setTdSamplesCount(b, 1024);
  TAVO_ADFPGA_setTdChannelBoth(b);
  for (int i = 0; i < 2; ++i) {
    if (TAVO_ADFPGA_captureTdSamples(b) != 0) {
      printf("ERROR in TAVO_ADFPGA_captureTdSamples()\n");
      ok = false;
    }
  }
  const uint32_t n = TAVO_ADFPGA_getTdSamplesCount(b);
  uint16_t* bufA = nullptr;
  uint16_t* bufB = nullptr;
  TAVO_ADFPGA_getTdBuffer(b, 0, &bufA);
  TAVO_ADFPGA_getTdBuffer(b, 1, &bufB);
  const ChannelStats a = channelStats(bufA, n);
  const ChannelStats c = channelStats(bufB, n);
  printf("mean_a = %+3.2f, min_a = %+3.2f, max_a = %+3.2f, std_a = %3.2f mV\n", a.mean, a.min, a.max, a.std);
  printf("mean_b = %+3.2f, min_b = %+3.2f, max_b = %+3.2f, std_b = %3.2f mV\n", c.mean, c.min, c.max, c.std);
  if (std::abs(int(a.mean)) > 6) {
    printf("ERROR: mean_a out of range (> 6.0)\n");
    ok = false;
  }
  if (std::abs(int(c.mean)) > 6) {
    printf("ERROR: mean_b out of range (> 6.0)\n");
    ok = false;
  }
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
      if (armTrigger(b) != 0) {
        printf("error in TAVO_ADFPGA_captureFvstSamples\n");
        return false;
      }
    }
  }
  printf("t_passed_sec: %.1f, number of trigger events: %d\n", secondsSince(start), events);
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

  section("Programming Flash (Takes ca. 170 sec REV03 S25FL256S, 215 sec REV04 S25FL256L)");
  const uint64_t flashStart = platform_clock_ns();
  TAVO_ADFPGA_2_updateFpgaConfig(board, fsroot_path(kFpgaImage).c_str(), fsroot_path(kSoftCoreImage).c_str());
  printf("t_passed_sec: %.1f\n", secondsSince(flashStart));

  section("Testing locking to external reference (Expecting 10MHz, -10dBm)");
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
  SRI_setBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  pulse(board, TAVO_ADFPGA_CTRL_SYNC, 2000);
  bothAdcs(board, [](AD9467* adc) { AD9467_init(adc, TAVO_ADFPGA_SLAVE_ADC); });
  SRI_clearBit(&board->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  printf("Waiting for FPGA configuration and boot\n");
  fflush(stdout);
  vlstuff_delay_us(2000000);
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
  printf("%s\n", passed ? "ADFPGA_2 Production Test PASSED :)" : "ADFPGA_2 Production Test FAILED :(");
  hashLine();
  printf("\n");
  sleepForever();
}
