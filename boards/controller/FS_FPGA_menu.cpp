/*
 * Provides an interactive service menu for the FS FPGA and an SPI throughput test. FS_FPGA_test
 * clears every channel's state and stores the record in fs_fpga_ptr. It then hands a MenuConsole
 * to runMenu, which on each round prints the kEntries table, reads one line into an FsLine, and
 * runs the first entry whose number and choice match. Entries call the layer's register, SPI,
 * flash and link functions directly, and several flip the record's double buffer afterwards. The
 * throughput test times the same write/read loop first on the calling thread, then in a thread
 * that shadows itself as a real-time task.
 */
#include "boards/controller/FS_FPGA_menu.h"
#include "foundation/scpi_errors.h"

#include <pthread.h>

#include <array>
#include <cstdint>

#include "foundation/vlstuff.h"
#include "platform/rtapi.h"

namespace {

constexpr uint32_t kUserDac = 1027;
constexpr uint32_t kSerialIn = 1024;
constexpr uint32_t kTc77 = 1030;
constexpr uint32_t kThroughputChip = 0x144800;
constexpr uint32_t kThroughputPairs = 1000;
constexpr size_t kRtStackBytes = 256 * 1024;
// This is only an upper bound on the number of passes. The loop normally ends at the first refused
// command.
constexpr uint32_t kCbufPasses = 1000000000;
constexpr uint32_t kDmaPairs = 100000;
constexpr uint32_t kFlashEraseBytes = 100000;
constexpr uint32_t kFlashBlock = 64 * 1024;
constexpr uint32_t kLinkBytes = 256;
constexpr int kLinkReceiveTests = 10;
constexpr uint32_t kLinkPhaseMemoryReset = 42;
constexpr uint8_t kSpiReadBack = 4;
constexpr const char* kBitstream = "/root/mars_ax3_top.bin";
constexpr const char* kAdcVersions[] = {"ADI 3910 ns", "LTC 3910 ns", "LTC 1950 ns", "LTC 880 ns"};


// One input line, read both as "%d,%x" and as "%d,%u,%u". A line that does
// not start with a number gives entry -1 and does nothing.
struct FsLine {
  int entry = -1;
  unsigned x = 0, a = 0, b = 0;
};

// Only the first sscanf fills `entry`; the second one's entry is discarded. `x` is read as hex and
// `a` and `b` as decimal. For example, "5,10" gives x = 0x10 = 16 and a = 10. False is returned
// only when no line could be read.
bool readFsLine(MenuConsole& con, FsLine* l) {
  char text[1025];
  *l = FsLine{};
  if (!con.readLine(text, sizeof text)) return false;
  int entry = -1;
  sscanf(text, "%d,%x", &l->entry, &l->x);
  sscanf(text, "%d,%u,%u", &entry, &l->a, &l->b);
  return true;
}

// TC77: a signed 16-bit word whose low 3 bits are status, 1/128 degC per unit.
double tc77(uint16_t word) { return double(int16_t(word & 0xFFF8)) / 128.0; }

void statusEntry(MenuConsole& con, FS_FPGA* rec) {
  con.print("    Read status register\n");
  uint32_t status = 0;
  if (int rc = FS_FPGA_readRegister(rec, 1, 5, 4, &status)) {
    con.print("        failed (%d)\n", rc);
  } else {
    con.print("        0x%08X\n", status);
    // These are status bits 22 down to 19 of register 5.
    con.print("        TRGI %d, PULI %d, RLD1 %d, RLD0 %d\n", int(status >> 22 & 1), int(status >> 21 & 1),
              int(status >> 20 & 1), int(status >> 19 & 1));
    con.print("    SPR (SPI received data count) %d\n", int(status >> 29 & 7));
  }
  con.print("    Read XADC register\n");
  uint32_t xadc = 0;
  if (int rc = FS_FPGA_readRegister(rec, 1, 3, 4, &xadc)) {
    con.print("        failed (%d)\n", rc);
    return;
  }
  con.print("        0x%08X\n", xadc);
  con.print("        ADC %d\n", int(xadc >> 12 & 0xFFF));
  // The low 12 bits scale to kelvin, and 273.15 is subtracted. For example, 2500 gives 2500 *
  // 503.975 / 4096 - 273.15, about 34.45 degC.
  con.print("        temp %f\n", double(xadc & 0xFFF) * 503.975 / 4096.0 - 273.15);
}

// The FPGA replays the labelled sequence from its circular buffer; the host
// goes on appending passes until one is refused.
void cbufEntry(MenuConsole& con) {
  // This enables the circular buffer for the current channel. Disabling it at the end also clears
  // the loop flag that jumpToLabel set on each pass.
  FS_FPGA_IF_IMM_setCbufState(1);
  const uint8_t bytes[2] = {0x12, 0x34};
  int rc = 0;
  uint32_t pass = 0;
  for (; pass < kCbufPasses && rc == 0; ++pass) {
    if ((rc = FS_FPGA_IF_setJumpLabel())) break;
    if ((rc = FS_FPGA_SPI_send(0, kSerialIn, sizeof bytes, bytes))) break;
    rc = FS_FPGA_IF_jumpToLabel();
  }
  if (rc) con.print("    pass %u: error %d\n", pass, rc);
  FS_FPGA_IF_IMM_setCbufState(0);
}

// Whole 64 KiB blocks, with the flash on the FPGA's configuration port.
void eraseEntry(MenuConsole& con, FS_FPGA* rec) {
  constexpr uint8_t flashBits = 1u << FS_SRI_BIT_FLASH_A | 1u << FS_SRI_BIT_FLASH_B;
  // The flash bits in SRI byte 0 are set before erasing and cleared afterwards, whatever the erase
  // result. The FPGA is reset last.
  SRI_changeByte(&rec->sri, 0, flashBits, flashBits);
  int rc = 0;
  // Erasing starts at offsets 0 and 65536, so two 64 KiB blocks cover the 100000 bytes. The loop
  // stops at the first error.
  for (uint32_t at = 0; at < kFlashEraseBytes && rc == 0; at += kFlashBlock) rc = W25Q_eraseBlock64k(&rec->flash, at);
  SRI_changeByte(&rec->sri, 0, flashBits, 0);
  con.print("    erase status %d\n", rc);
  FS_FPGA_reset(rec);
}

void report(MenuConsole& con, const char* what, int rc) {
  if (rc) con.print("    %s: error %d\n", what, rc);
}

void userDacEntry(MenuConsole& con, FS_FPGA* rec, const FsLine& l) {
  const uint8_t bytes[2] = {uint8_t(l.b), uint8_t(l.a)};  // sent last byte first
  report(con, "user DAC", FS_FPGA_SPI_send(0, kUserDac, 2, bytes));
  DOUBLE_BUFFER_flip(&rec->buffer);
}

void serialInEntry(MenuConsole& con, FS_FPGA* rec, const FsLine& l) {
  // The bytes are the low three bytes of x, lowest first. The loop and the following call send
  // them up to four times in total, stopping at the first error.
  const uint8_t bytes[3] = {uint8_t(l.x), uint8_t(l.x >> 8), uint8_t(l.x >> 16)};
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) rc = FS_FPGA_SPI_send(0, kSerialIn, 3, bytes);
  if (rc == 0) rc = FS_FPGA_SPI_send(0, kSerialIn, 3, bytes);
  report(con, "serial-in shift register", rc);
  DOUBLE_BUFFER_flip(&rec->buffer);
}

void linkSendEntry(MenuConsole& con) {
  std::array<uint8_t, kLinkBytes> bytes;
  // The bytes are counting values 0..255, the pattern that FS_FPGA_phsLink_receiveData compares
  // against.
  for (uint32_t i = 0; i < kLinkBytes; ++i) bytes[i] = uint8_t(i);
  con.print("    link send: %d\n", FS_FPGA_phsLink_sendData(kLinkBytes, bytes.data()));
}

void linkReceiveEntry(MenuConsole& con) {
  for (int i = 0; i < kLinkReceiveTests; ++i) {
    // Each of the 10 tries starts with a cleared buffer and a zero count.
    std::array<uint8_t, kLinkBytes> bytes{};
    uint32_t count = 0;
    const int rc = FS_FPGA_phsLink_receiveData(kLinkBytes, bytes.data(), &count);
    con.print("    link receive %d: %d, %u bytes\n", i, rc, count);
  }
}

void temperatureEntry(MenuConsole& con, FS_FPGA* rec) {
  uint8_t data[2] = {};
  // Reads 2 bytes from the TC77 on the immediate path, and data[1] is taken as the high byte. The
  // second reading uses the low 16 bits of register kSpiReadBack.
  if (int rc = FS_FPGA_longSpiRead(1, kTc77, 2, data))
    con.print("    TC77 (SPI): error %d\n", rc);
  else
    con.print("    TC77 (SPI) %f degC\n", tc77(uint16_t(data[1] << 8 | data[0])));
  uint32_t word = 0;
  if (int rc = FS_FPGA_readRegister(rec, 1, kSpiReadBack, 4, &word))
    con.print("    TC77 (register 4): error %d\n", rc);
  else
    con.print("    TC77 (register 4) %f degC\n", tc77(uint16_t(word)));
}

void dmaEntry(MenuConsole& con, FS_FPGA* rec) {
  const uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
  const uint8_t zeros[3] = {};
  int rc = 0;
  uint32_t pair = 0;
  for (; pair < kDmaPairs && rc == 0; ++pair) {
    // Alternates all-ones and all-zeros 3-byte words on the buffered path, stopping at the first
    // error.
    if ((rc = FS_FPGA_SPI_send(0, kSerialIn, 3, ones))) break;
    rc = FS_FPGA_SPI_send(0, kSerialIn, 3, zeros);
  }
  if (rc) con.print("    pair %u: error %d\n", pair, rc);
  DOUBLE_BUFFER_flip(&rec->buffer);
}

void adcVersionEntry(MenuConsole& con, unsigned x) {
  // `x` is bounds-checked before it indexes kAdcVersions. Only then are bits 2:1 of register 6
  // written on the immediate path.
  if (x >= std::size(kAdcVersions)) {
    con.print("    user ADC version %u is out of range\n", x);
    return;
  }
  con.print("    user ADC version %u: %s\n", x, kAdcVersions[x]);
  report(con, "user ADC version", FS_FPGA_writeRegisterBitfield(1, 6, 2, 1, x));
}

// ---- Throughput

struct Timing {
  uint64_t imm, buf;  // ns per pair
};

uint64_t timePairs(int immediate) {
  uint8_t data[2] = {0xA5, 0x5A};
  vl_tic();
  for (uint32_t i = 0; i < kThroughputPairs; ++i) {
    FS_FPGA_longSpiWrite(immediate, 0, kThroughputChip, 2, data);
    FS_FPGA_longSpiRead(immediate, kThroughputChip, 2, data);
  }
  // The total from vl_tic/vl_toc is scaled by 1000 and divided by kThroughputPairs to give the
  // time of one pair.
  return vl_toc() * 1000ull / kThroughputPairs;
}

void timeBoth(Timing* t) {
  t->imm = timePairs(1);
  t->buf = timePairs(0);
}

// ---- The menu

struct FsMenu {
  MenuConsole& con;
  FS_FPGA* rec;
  const BoardMenuIo* io;
};

// An entry's line in the menu and what it does; `choice` is the x an entry
// with several lines needs (-1: any).
struct FsEntry {
  int entry;
  // A choice of -1 matches any x. Otherwise the choice is compared with l.x as an unsigned value.
  int choice;
  const char* line;
  void (*act)(FsMenu& m, const FsLine& l);
};

constexpr const char* kTitle = "FS_FPGA_test() - FS FPGA test parser";

// runMenu takes the first matching row. Entries 13,1 and 13,0 share one printed line because 13,0
// has no line. Entry 0 has no action, since runMenu leaves before looking it up.
constexpr FsEntry kEntries[] = {
    {0, -1, "    0          Exit test parser", nullptr},
    {1, -1, "    1          Read status and XADC registers",
     [](FsMenu& m, const FsLine&) { statusEntry(m.con, m.rec); }},
    {2, -1, "    2          Jump label and SPI test on the circular buffer",
     [](FsMenu& m, const FsLine&) { cbufEntry(m.con); }},
    {3, -1, "    3          Erase configuration flash (first 100000 bytes), reset FPGA",
     [](FsMenu& m, const FsLine&) { eraseEntry(m.con, m.rec); }},
    {4, -1, "    4,a,b      User DAC: send bytes a, b",
     [](FsMenu& m, const FsLine& l) { userDacEntry(m.con, m.rec, l); }},
    {5, -1, "    5,x        Serial-in shift register: send 3 bytes x (hex)",
     [](FsMenu& m, const FsLine& l) { serialInEntry(m.con, m.rec, l); }},
    {6, -1, "    6          Upload /root/mars_ax3_top.bin",
     [](FsMenu& m, const FsLine&) {
       m.con.print("    upload status %d\n", FS_FPGA_uploadBitstream(m.rec, kBitstream));
     }},
    {7, -1, "    7          Reset FPGA", [](FsMenu& m, const FsLine&) { FS_FPGA_reset(m.rec); }},
    {8, -1, "    8,x        Mark output x=1->valid, else invalid",
     [](FsMenu& m, const FsLine& l) {
       // Any x other than 1 marks output invalid. Valid is sent with 0 s, which gives mark code 0.
       report(m.con, "mark output", l.x == 1 ? FS_FPGA_IF_markOutputValid(0.0) : FS_FPGA_IF_markOutputInvalid());
     }},
    {9, 0, "    9,0        Link send test (256 counting bytes)",
     [](FsMenu& m, const FsLine&) { linkSendEntry(m.con); }},
    {9, 1, "    9,1        Link receive test (10 times)", [](FsMenu& m, const FsLine&) { linkReceiveEntry(m.con); }},
    {9, 2, "    9,2        Link command 42 (phase memory reset)",
     [](FsMenu& m, const FsLine&) {
       m.con.print("    link command: %d\n", FS_FPGA_phsLink_sendCommand(kLinkPhaseMemoryReset));
     }},
    {10, -1, "    10         Read TC77 temperatures (SPI and register 4)",
     [](FsMenu& m, const FsLine&) { temperatureEntry(m.con, m.rec); }},
    {11, -1, "    11         SPI DMA stream test (100000 pairs)",
     [](FsMenu& m, const FsLine&) { dmaEntry(m.con, m.rec); }},
    {12, -1, "    12         Throughput test",
     [](FsMenu& m, const FsLine&) { FS_FPGA_throughputTest(m.rec, m.io ? m.io->out : nullptr); }},
    {13, 1, "    13,x       Clock x=1->external, x=0->internal",
     [](FsMenu& m, const FsLine&) { FS_FPGA_setClkExt(m.rec); }},
    {13, 0, nullptr, [](FsMenu& m, const FsLine&) { FS_FPGA_setClkInt(m.rec); }},  // on the line above
    {14, -1, "    14,x       User ADC version x: 0 ADI 3910 ns, 1 LTC 3910 ns, 2 LTC 1950 ns, 3 LTC 880 ns",
     [](FsMenu& m, const FsLine& l) { adcVersionEntry(m.con, l.x); }},
};

// Each round: the title and the entries' lines, then one input line; entry 0
// or the end of the input leaves.
int runMenu(FsMenu& m) {
  for (;;) {
    m.con.putLine(kTitle);
    for (const FsEntry& e : kEntries)
      if (e.line) m.con.putLine(e.line);
    FsLine l;
    // An unknown entry number, or a choice that matches no row, does nothing and the menu is
    // printed again.
    if (!readFsLine(m.con, &l) || l.entry == 0) return 0;
    for (const FsEntry& e : kEntries)
      if (e.entry == l.entry && (e.choice < 0 || static_cast<unsigned>(e.choice) == l.x)) {
        if (e.act) e.act(m, l);
        break;
      }
  }
}

}  // namespace

void* FS_FPGA_throughputTestHandler(void* arg) {
  RT_TASK task{};
  // The new thread shadows itself as a real-time task with priority 50 before timing, so both of
  // its runs measure under real-time scheduling.
  rt_task_shadow(&task, "vl_framework FS_FPGA throughput test", 50, T_FPU);
  timeBoth(static_cast<Timing*>(arg));
  return nullptr;
}

int FS_FPGA_throughputTest(FS_FPGA* rec, FILE* out) {
  FILE* to = out ? out : stdout;
  if (!rec) return kScpiExecutionError;
  Timing t{0, 0};
  timeBoth(&t);
  fprintf(to, "FS_FPGA_throughputTest(): Non-RT IMM %llu ns\n", (unsigned long long)t.imm);
  fprintf(to, "FS_FPGA_throughputTest(): Non-RT BUF %llu ns\n", (unsigned long long)t.buf);
  Timing rt{0, 0};
  pthread_t thread;
  // `rt` is filled by the handler in the other thread and read only after pthread_join returns.
  if (vlstuffPthreadCreate(&thread, FS_FPGA_throughputTestHandler, &rt, kRtStackBytes) != 0) {
    fprintf(to, "FS_FPGA_throughputTest() error: could not start the real-time task\n");
    fflush(to);
    return kScpiExecutionError;
  }
  pthread_join(thread, nullptr);
  fprintf(to, "FS_FPGA_throughputTest():     RT IMM %llu ns\n", (unsigned long long)rt.imm);
  fprintf(to, "FS_FPGA_throughputTest():     RT BUF %llu ns\n", (unsigned long long)rt.buf);
  fflush(to);
  return 0;
}

int FS_FPGA_test(void*, FS_FPGA* rec, const BoardMenuIo* io) {
  MenuConsole con(io, MenuConsole::STANDARD_OUTPUT);
  if (!rec) {
    con.print("FS_FPGA_test() error: fs_fpga is NULL\n");
    return kScpiExecutionError;
  }
  // Every channel's flags are cleared before the record becomes the layer's global pointer.
  // FS_FPGA_IF_ioupdate, the XADC reads and the link receive depend on that pointer.
  for (FsChannelState& c : fsBase.channel) c = FsChannelState{};
  fs_fpga_ptr = rec;
  FsMenu m{con, rec, io};
  return runMenu(m);
}
