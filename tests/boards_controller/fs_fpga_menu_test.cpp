// The FS FPGA service menu and its throughput test driven with scripted
// input; every effect is read back from what the stream stand-in decoded
// (or from the simulated flash and shift register), never from the layer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "boards/controller/FS_FPGA_menu.h"
#include "platform/clock.h"
#include "platform/rtapi.h"
#include "sim/boards/model_FsFpga.h"
#include "sim/wiring.h"
#include "tests/boards_controller/fs_fixture.h"
#include "tests/support/menu_capture.h"

namespace {

constexpr const char* kTitle = "FS_FPGA_test() - FS FPGA test parser\n";

std::vector<FsStreamCommand> of(const FsStreamModel& s, FsStreamCommand::Kind kind) {
  std::vector<FsStreamCommand> out;
  for (const FsStreamCommand& c : s.log())
    if (c.kind == kind) out.push_back(c);
  return out;
}
// Writes of a whole register (operation 0).
std::vector<uint64_t> regWrites(const FsStreamModel& s, uint8_t reg) {
  std::vector<uint64_t> out;
  for (const FsStreamCommand& c : of(s, FsStreamCommand::Long))
    if (c.op == 0 && c.reg == reg) out.push_back(c.value);
  return out;
}
// The data chunks sent to the chip with bits 7:0 `chip`, in order.
std::vector<std::vector<uint8_t>> chunksTo(const FsStreamModel& s, uint8_t chip) {
  std::vector<std::vector<uint8_t>> out;
  bool to = false;
  for (const FsStreamCommand& c : s.log()) {
    if (c.kind == FsStreamCommand::SpiHeader) to = c.reg == chip;
    if (c.kind == FsStreamCommand::SpiChunk && to) out.push_back(c.bytes);
  }
  return out;
}

class FsMenuTest : public FsLayerTest {
 protected:
  std::string run(const std::string& input, int expectRc = 0) {
    int rc = 1;
    std::string text =
        menu_capture(input, [&](const BoardMenuIo* io) { return FS_FPGA_test(nullptr, &fs_fpga_inst, io); }, &rc);
    EXPECT_EQ(rc, expectRc);
    if (fs_fpga_inst.run) drain();
    return text;
  }

};

TEST_F(FsMenuTest, WithoutARecordTheMenuRefuses) {
  int rc = 0;
  const std::string text =
      menu_capture("1\n0\n", [](const BoardMenuIo* io) { return FS_FPGA_test(nullptr, nullptr, io); }, &rc);
  EXPECT_EQ(rc, -200);
  EXPECT_EQ(text, "FS_FPGA_test() error: fs_fpga is NULL\n");
}

// Leaving by entry 0 or the end of the input; lines that name no entry show
// the menu again and send nothing.
TEST_F(FsMenuTest, LeavingAndLinesThatNameNoEntry) {
  ASSERT_EQ(startWithStream(true), 0);
  const struct {
    const char* input;
    int menus;
  } cases[] = {
      {"0\n", 1},
      {"", 1},                              // end of input at once
      {"\nabc\n99\n-3\n,5\n15,1\n0\n", 7},  // empty, text, unknown entries
      {"9,7\n14,4\n13,2\n", 4},             // outside an entry's choices, then the end without 0
      {"0,1\n7\n", 1},                      // 0 leaves whatever follows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    stream.clearLog();
    const std::string text = run(c.input);
    EXPECT_EQ(menu_count(text, kTitle), c.menus);
    EXPECT_TRUE(stream.log().empty());
  }
}

TEST_F(FsMenuTest, EntriesReachTheStream) {
  ASSERT_EQ(startWithStream(true), 0);
  const struct {
    const char* input;
    std::function<void(const FsStreamModel&)> check;
  } cases[] = {
      {"4,18,52\n",
       [](const FsStreamModel& m) {
         // User DAC at chip word 1027: the two bytes in the order given.
         EXPECT_EQ(chunksTo(m, 0x03), (std::vector<std::vector<uint8_t>>{{0x91, 18, 52}}));
         EXPECT_EQ(of(m, FsStreamCommand::Deselect).size(), 1u);
       }},
      {"5,abcdef\n",
       [](const FsStreamModel& m) {
         // Serial-in register at chip word 1024: three times and once more.
         const std::vector<uint8_t> word{0x92, 0xAB, 0xCD, 0xEF};
         EXPECT_EQ(chunksTo(m, 0x00), (std::vector<std::vector<uint8_t>>(4, word)));
       }},
      {"8,1\n8,0\n",
       [](const FsStreamModel& m) {
         const auto marks = of(m, FsStreamCommand::Long);
         ASSERT_EQ(marks.size(), 2u);
         EXPECT_EQ(marks[0].op, 9);
         EXPECT_EQ(marks[0].reg, 0) << "valid from time 0";
         EXPECT_EQ(marks[1].op, 9);
         EXPECT_EQ(marks[1].reg, 128) << "invalid";
       }},
      {"9,2\n",
       [](const FsStreamModel& m) {
         EXPECT_EQ(regWrites(m, 14), std::vector<uint64_t>{42u << 18 | 0x44000000u}) << "link command 42";
       }},
      {"9,0\n",
       [](const FsStreamModel& m) {
         // 256 counting bytes: 85 words of three fields, one of a single field.
         const auto words = regWrites(m, 14);
         ASSERT_EQ(words.size(), 86u);
         EXPECT_EQ(words[0], 0xC0000000u | 0u << 18 | 1u << 9 | 2u);
         EXPECT_EQ(words[84], 0xC0000000u | 252u << 18 | 253u << 9 | 254u);
         EXPECT_EQ(words[85], 0x40000000u | 255u << 18);
       }},
      {"13,1\n", [](const FsStreamModel& m) { EXPECT_EQ(m.reg(5) >> 18 & 1, 1u); }},
      {"13,1\n13,0\n", [](const FsStreamModel& m) { EXPECT_EQ(m.reg(5) >> 18 & 1, 0u); }},
      {"14,3\n", [](const FsStreamModel& m) { EXPECT_EQ(m.reg(6) & 0x6, 3u << 1); }},
      {"14,2\n14,1\n", [](const FsStreamModel& m) { EXPECT_EQ(m.reg(6) & 0x6, 1u << 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    stream.clearLog();
    stream.preset(5, 0);
    stream.preset(6, 0);
    run(std::string(c.input) + "0\n");
    c.check(stream);
  }
}

TEST_F(FsMenuTest, AdcVersionsAreNamedAndTheLimitHolds) {
  ASSERT_EQ(startWithStream(true), 0);
  const std::string text = run("14,0\n14,1\n14,2\n14,3\n14,4\n0\n");
  for (const char* choice : {"    user ADC version 0: ADI 3910 ns\n", "    user ADC version 1: LTC 3910 ns\n",
                             "    user ADC version 2: LTC 1950 ns\n", "    user ADC version 3: LTC 880 ns\n"})
    EXPECT_EQ(menu_count(text, choice), 1) << choice;
  EXPECT_NE(text.find("user ADC version 4 is out of range"), std::string::npos);
  EXPECT_EQ(stream.reg(6) & 0x6, 3u << 1) << "the refused 4 left version 3";
}

// The menu makes its record the layer's and starts from a clean channel
// state: a channel left looping no longer blocks the buffered SPI path.
TEST_F(FsMenuTest, TheMenuTakesItsRecordAndClearsTheChannelState) {
  ASSERT_EQ(startWithStream(true), 0);
  fsBase.channel[0].loopActive = 1;
  ASSERT_EQ(FS_FPGA_SPI_send(0, 1027, 1, reinterpret_cast<const uint8_t*>("x")), -200);
  fs_fpga_ptr = nullptr;
  ASSERT_EQ(FS_FPGA_SPI_send(1, 1027, 1, reinterpret_cast<const uint8_t*>("x")), -200);
  stream.clearLog();
  run("4,1,2\n0\n");
  EXPECT_EQ(fs_fpga_ptr, &fs_fpga_inst);
  EXPECT_EQ(chunksTo(stream, 0x03).size(), 1u);
}

TEST_F(FsMenuTest, StatusEntryPrintsTheStatusAndXadcFields) {
  ASSERT_EQ(startWithStream(true), 0);
  stream.preset(5, 5u << 29 | 1u << 22 | 1u << 19);
  stream.preset(3, 0x123u << 12 | 0x9A0);
  std::string text = run("1\n0\n");
  EXPECT_NE(text.find("        0xA0480000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        TRGI 1, PULI 0, RLD1 0, RLD0 1\n"), std::string::npos);
  EXPECT_NE(text.find("    SPR (SPI received data count) 5\n"), std::string::npos);
  EXPECT_NE(text.find("        ADC 291\n"), std::string::npos);
  EXPECT_NE(text.find("        temp 30.022"), std::string::npos) << "0x9A0 x 503.975 / 4096 - 273.15";

  stream.setReadable(false);
  text = run("1\n0\n");
  EXPECT_EQ(menu_count(text, "        failed (-365)\n"), 2);
  EXPECT_EQ(text.find("SPR"), std::string::npos);
}

TEST_F(FsMenuTest, TemperatureEntryDecodesTc77Words) {
  ASSERT_EQ(startWithStream(true), 0);
  const struct {
    uint32_t word;
    const char* shown;
  } cases[] = {
      {0x0C87, "    TC77 (register 4) 25.000000 degC\n"},  // status bits dropped
      {0xE480, "    TC77 (register 4) -55.000000 degC\n"},
      {0x12340000, "    TC77 (register 4) 0.000000 degC\n"},  // only the low word counts
  };
  for (const auto& c : cases) {
    stream.preset(4, c.word);
    const std::string text = run("10\n0\n");
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // No read-back path exists for reads behind the FPGA.
    EXPECT_NE(text.find("    TC77 (SPI): error -365\n"), std::string::npos);
  }
  EXPECT_EQ(chunksTo(stream, 1030 & 0xFF).size(), 3u) << "one SPI read per run";
}

// Passes are appended until the looping channel refuses the next SPI write;
// the circular buffer is switched on for the run and off after it.
TEST_F(FsMenuTest, CircularBufferEntryEndsAtTheFirstRefusal) {
  ASSERT_EQ(startWithStream(true), 0);
  stream.clearLog();
  const std::string text = run("2\n0\n");
  EXPECT_NE(text.find("    pass 1: error -200\n"), std::string::npos) << text;

  // The two paths arrive independently: compare each in its own order.
  std::vector<std::pair<uint8_t, uint8_t>> longs[2];  // operation, register; buffered, immediate
  for (const FsStreamCommand& c : of(stream, FsStreamCommand::Long)) longs[c.immediate].emplace_back(c.op, c.reg);
  using Ops = std::vector<std::pair<uint8_t, uint8_t>>;
  EXPECT_EQ(longs[1], (Ops{{2, 6}, {3, 6}})) << "circular buffer on, then off";
  EXPECT_EQ(longs[0], (Ops{{5, 0}, {5, 1}, {5, 0}})) << "label, jump, label";
  EXPECT_EQ(chunksTo(stream, 0x00).size(), 1u);
  EXPECT_EQ(stream.reg(6) >> 24 & 1, 0u);
  EXPECT_EQ(fsBase.channel[0].loopActive, 0u);
}

TEST_F(FsMenuTest, DmaEntryStreamsPairsToTheSerialInRegister) {
  ASSERT_EQ(startWithStream(true), 0);
  // Whole halves go over, and the entry's closing flip hands over the rest.
  ASSERT_EQ(FS_FPGA_setFlushModeNever(), 0);
  run("11\n0\n");
  // Counted in one pass: the log holds 600000 commands.
  size_t chunks = 0;
  std::vector<uint8_t> first, last;
  bool toSerialIn = false;
  for (const FsStreamCommand& c : stream.log()) {
    if (c.kind == FsStreamCommand::SpiHeader) toSerialIn = c.reg == 0x00;
    if (c.kind != FsStreamCommand::SpiChunk || !toSerialIn) continue;
    if (chunks++ == 0) first = c.bytes;
    last = c.bytes;
  }
  EXPECT_EQ(chunks, 200000u);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x92, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(last, (std::vector<uint8_t>{0x92, 0x00, 0x00, 0x00}));
}

// Over the analyzer's empty transport the buffered entries report the
// refusal at once instead of waiting for room.
TEST_F(FsMenuTest, BufferedEntriesFailAtOnceAfterTheFailedStart) {
  serial(fsSerial());
  ASSERT_EQ(FS_FPGA_init(&fs_fpga_inst), -200);
  const std::string text = run("11\n2\n5,1\n0\n");
  EXPECT_NE(text.find("    pair 0: error -200\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    pass 0: error -200\n"), std::string::npos);
  EXPECT_NE(text.find("    serial-in shift register: error -200\n"), std::string::npos);
}

// The flash entries work on the simulated configuration flash of an FS build.
TEST_F(FsMenuTest, FlashEntriesEraseUploadAndReset) {
  ASSERT_EQ(sim_wire(fsSerial().c_str()), 0);
  serial(fsSerial());
  ASSERT_EQ(FS_FPGA_init(&fs_fpga_inst), -200);
  SimFsFpga fs = sim_fsFpga();
  ASSERT_NE(fs.flash, nullptr);
  const std::vector<uint8_t> zeros(16, 0x00);
  for (uint32_t at : {0u, 65536u, 99990u, 131072u}) fs.flash->load(at, zeros);

  bus.clearLog();
  run("3\n0\n");
  EXPECT_EQ(fs.flash->contents(0, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_EQ(fs.flash->contents(99990, 16), std::vector<uint8_t>(16, 0xFF)) << "whole blocks";
  EXPECT_EQ(fs.flash->contents(131072, 16), zeros) << "the third block stays";
  std::vector<std::vector<uint8_t>> sri;
  for (const SpiLogEntry& e : bus.log(VLKO_WRITE))
    if (e.slave == 0xFE) sri.push_back(e.wire);
  const std::vector<std::vector<uint8_t>> pulses{{0x06}, {0x00}, {0x03}, {0x00}};
  EXPECT_EQ(sri, pulses) << "flash access for the erase, then the reset pulse";

  const std::string image = "bitstream image";
  root.write("/root/mars_ax3_top.bin", image);
  const std::string text = run("6\n0\n");
  EXPECT_NE(text.find("    upload status 0\n"), std::string::npos) << text;
  EXPECT_EQ(fs.flash->contents(0, uint32_t(image.size())), std::vector<uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(fs.sri->value64(), 0u);

  bus.clearLog();
  run("7\n0\n");
  sri.clear();
  for (const SpiLogEntry& e : bus.log(VLKO_WRITE))
    if (e.slave == 0xFE) sri.push_back(e.wire);
  EXPECT_EQ(sri, (std::vector<std::vector<uint8_t>>{{0x03}, {0x00}}));
}

// Immediate transfers cost 500 ns each on the virtual clock; buffered ones
// leave at once. A pair is one write and one read.
class FsThroughputTest : public FsMenuTest {
 protected:
  static int timedSend(void* self, const uint8_t* bytes, uint32_t n) {
    auto* t = static_cast<FsThroughputTest*>(self);
    if (n && (bytes[0] & 0x20)) {
      platform_clock_advance(500);
      if (rt_task_is_shadowed()) t->rtSends.fetch_add(1);
    }
    return t->stream.receive(bytes, n, false);
  }
  std::atomic<int> rtSends{0};
};

TEST_F(FsThroughputTest, ResultLinesTimeOnePairOnEachPath) {
  serial(fsSerial());
  stream.setReadable(true);
  transport = FsTransport{this, &FsThroughputTest::timedSend, &FsLayerTest::read, {half0.data(), half1.data()},
                          uint32_t(half0.size())};
  FS_FPGA_setTransport(&transport);
  ASSERT_EQ(FS_FPGA_init(&fs_fpga_inst), 0);
  drain();
  stream.clearLog();

  const std::string text = run("12\n0\n");
  EXPECT_NE(text.find("FS_FPGA_throughputTest(): Non-RT IMM 1000 ns\n"
                      "FS_FPGA_throughputTest(): Non-RT BUF 0 ns\n"
                      "FS_FPGA_throughputTest():     RT IMM 1000 ns\n"
                      "FS_FPGA_throughputTest():     RT BUF 0 ns\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(rtSends.load(), 2000) << "the second run's immediate pairs come from a real-time task";

  // Chip word 0x144800: mode field 5, write 0b10, read 0b01; each run's pairs
  // on both paths.
  int writes[2] = {}, reads[2] = {};
  for (const FsStreamCommand& c : of(stream, FsStreamCommand::SpiHeader)) {
    if (c.reg != 0x00) continue;
    if (c.value == (5u << 2 | 0b10)) ++writes[c.immediate];
    if (c.value == (5u << 2 | 0b01)) ++reads[c.immediate];
  }
  EXPECT_EQ(writes[0], 2000);
  EXPECT_EQ(writes[1], 2000);
  EXPECT_EQ(reads[0], 2000);
  EXPECT_EQ(reads[1], 2000);
}

TEST_F(FsMenuTest, ThroughputTestWithoutARecordRefuses) { EXPECT_EQ(FS_FPGA_throughputTest(nullptr, nullptr), -200); }

}  // namespace
