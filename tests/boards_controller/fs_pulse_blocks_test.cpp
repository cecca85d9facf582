/*
 * Drives the FS FPGA command layer against the fixture's simulated register stream and checks the
 * bit fields that each pulse-modulator, trigger and link call leaves in the stream's registers.
 * Each test starts the layer with startWithStream, calls the layer, then reads registers back with
 * stream.reg or inspects the written commands through stream.log after clearLog. Table rows run in
 * order on one register, so each row sees the fields the earlier rows left. The last two tests
 * wire the simulated boards for a serial and check which slave addresses the FS build adds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/FS_FPGA_commands.h"
#include "tests/boards_controller/fs_fixture.h"

namespace {

// Returns bits high..low of word, both ends inclusive, shifted down to bit 0; bits(0x70000000, 30,
// 28) is 7.
uint64_t bits(uint64_t word, unsigned high, unsigned low) { return (word >> low) & ((1ull << (high - low + 1)) - 1); }

TEST_F(FsLayerTest, PulseBlockFields) {
  ASSERT_EQ(startWithStream(true), 0);
  ASSERT_EQ(FS_FPGA_selectChannel(1), 0);
  drain();
  // Channel 1's block sits at 16 * 2, with control as its word 5 and times as its word 3; the
  // channel-0 pulse tests use 16 + 5 and 16 + 3.
  const uint8_t control = 16 * 2 + 5, times = 16 * 2 + 3;

  // At 200 ticks per microsecond the on time 1e-6 s is 200 and the off time 2e-6 s is 400; the
  // times word holds off in bits 63..32 and on in bits 31..0, and writing it sets bit 30 of
  // control.
  ASSERT_EQ(FS_FPGA_IF_pulm_setTimes(1e-6, 2e-6), 0);
  EXPECT_EQ(stream.reg(times), 400ull << 32 | 200) << "on 200 ticks, off 400";
  EXPECT_EQ(bits(stream.reg(control), 30, 30), 1u);

  struct Row {
    const char* name;
    int (*op)();
    unsigned high, low;
    uint64_t value;
  };
  // The rows run in order on the same control word, so the force-off row leaves bit 25 set and the
  // external row leaves 01 in bits 29..28, and the checks after the loop rely on both.
  const Row rows[] = {
      {"bitstream", [] { return FS_FPGA_IF_pulm_setSourceBitstream(); }, 29, 28, 2},
      {"external", [] { return FS_FPGA_IF_pulm_setSourceExternal(); }, 29, 28, 1},
      {"inverted", [] { return FS_FPGA_IF_pulm_setPolarityInverted(); }, 27, 27, 1},
      {"enable", [] { return FS_FPGA_IF_pulm_enable(); }, 31, 31, 1},
      {"force on", [] { return FS_FPGA_IF_pulm_setForceOn(1); }, 26, 26, 1},
      {"force off", [] { return FS_FPGA_IF_pulm_setForceOff(1); }, 25, 25, 1},
      {"normal", [] { return FS_FPGA_IF_pulm_setPolarityNormal(); }, 27, 27, 0},
      {"disable", [] { return FS_FPGA_IF_pulm_disable(); }, 31, 31, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.op(), 0);
    EXPECT_EQ(bits(stream.reg(control), r.high, r.low), r.value);
  }
  // Force on was set before force off, yet force off still reads back 1, because the two rows
  // write separate bits, 26 and 25.
  EXPECT_EQ(FS_FPGA_IF_pulm_getForceOff(), 1);
  EXPECT_EQ(bits(stream.reg(control), 30, 28), 0b101u) << "times valid and the external source stay";

  // Video source 3 lands as 2 in bits 13..11 of register 5, which is the source number less one.
  ASSERT_EQ(FS_FPGA_IF_pulm_setVideoOutputSource(3), 0);
  EXPECT_EQ(bits(stream.reg(5), 13, 11), 2u);
  // Only the low 12 bits of the bit count reach register 10, so 0x1234 becomes 0x234.
  ASSERT_EQ(FS_FPGA_IF_pulm_setBitstreamBits(0x1234), 0);
  EXPECT_EQ(stream.reg(10), 0x234u);
  // The divider goes into register 11 with all 32 bits.
  ASSERT_EQ(FS_FPGA_IF_pulm_setBitstreamDivider(0xDEADBEEF), 0);
  EXPECT_EQ(stream.reg(11), 0xDEADBEEFu);
}

TEST_F(FsLayerTest, TriggerBlockFields) {
  ASSERT_EQ(startWithStream(true), 0);
  // Register 7 is cleared first so the exact-value checks below show which bits each valid-source
  // call sets and clears.
  stream.preset(7, 0);
  ASSERT_EQ(FS_FPGA_IF_trigger_setOutputValidSource(0), 0);
  EXPECT_EQ(stream.reg(7), 1ull << 21) << "source 0 sets only bit 21";
  // Source 5 puts 4 (again the number less one) into the field from bit 13, and it must also clear
  // the bit 21 left by source 0, since the whole register has to equal 4 << 13.
  ASSERT_EQ(FS_FPGA_IF_trigger_setOutputValidSource(5), 0);
  EXPECT_EQ(stream.reg(7), 4ull << 13);

  struct Row {
    const char* name;
    int (*op)();
    unsigned high, low;
    uint64_t value;
  };
  // Each row runs on the register that the previous rows left; the external row after the bus-key
  // row overwrites bits 31..29 from 2 to 1.
  const Row rows[] = {
      {"sysref", [] { return FS_FPGA_IF_trigger_setOutputModeSysref(); }, 17, 16, 3},
      {"point", [] { return FS_FPGA_IF_trigger_setOutputModePoint(); }, 17, 16, 2},
      {"gate", [] { return FS_FPGA_IF_trigger_setTypeGate(); }, 19, 18, 2},
      {"negative", [] { return FS_FPGA_IF_trigger_setSlopeNegative(); }, 28, 26, 1},
      {"bus key", [] { return FS_FPGA_IF_trigger_setSourceBusKey(); }, 31, 29, 2},
      {"external", [] { return FS_FPGA_IF_trigger_setSourceExternal(); }, 31, 29, 1},
      {"polarity inverted", [] { return FS_FPGA_IF_trigger_setOutputPolarityInverted(); }, 22, 22, 1},
      {"continuous", [] { return FS_FPGA_IF_trigger_enableInitiateContinuous(); }, 24, 24, 1},
      {"trigger", [] { return FS_FPGA_IF_trigger_trigger(); }, 20, 20, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.op(), 0);
    EXPECT_EQ(bits(stream.reg(7), r.high, r.low), r.value);
  }
  // The delay uses the same 200 ticks per microsecond, so 1e-6 s is 200 in register 8.
  ASSERT_EQ(FS_FPGA_IF_trigger_setDelay(1e-6), 0);
  EXPECT_EQ(stream.reg(8), 200u);

  stream.clearLog();
  ASSERT_EQ(FS_FPGA_IF_trigger_initiate(), 0);
  const auto log = stream.log();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& c : log) EXPECT_EQ(c.value, 1u << 25);
}

TEST_F(FsLayerTest, LinkWordsCarryNineBitFields) {
  ASSERT_EQ(startWithStream(true), 0);
  stream.clearLog();
  // The command goes into bits 26..18 of register 14 (42 << 18) under the fixed bits 0x44000000.
  ASSERT_EQ(FS_FPGA_phsLink_sendCommand(42), 0);
  EXPECT_EQ(stream.reg(14), 0x44000000u | 42u << 18);

  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = uint8_t(i);
  stream.clearLog();
  // Bytes go three per word in bits 26..18, 17..9 and 8..0, so 256 bytes take 86 words: 85 full
  // words carry bytes 0..254, and a last word carries only byte 255 in the top field.
  ASSERT_EQ(FS_FPGA_phsLink_sendData(256, data.data()), 0);
  const auto log = stream.log();
  ASSERT_EQ(log.size(), 86u);
  // A full word carries 0xC0000000 above its fields, while the one-byte word carries 0x40000000.
  EXPECT_EQ(log[0].value, 0xC0000000u | 0u << 18 | 1u << 9 | 2u);
  EXPECT_EQ(log.back().value, 0x40000000u | 255u << 18) << "one byte left";
  for (const auto& c : log) EXPECT_EQ(c.reg, 14);

  // Receive: three data fields per word, 8:0 the last; room 2 receives nothing.
  stream.preset(13, 0xC0000000u | 0u << 18 | 1u << 9 | 2u);
  uint8_t got[8] = {};
  uint32_t count = 99;
  // A word is taken only when all three of its bytes fit, so with room 2 nothing is taken and
  // count is set to 0 rather than left at 99.
  ASSERT_EQ(FS_FPGA_phsLink_receiveData(2, got, &count), 0);
  EXPECT_EQ(count, 0u);
  // Room 5 takes one word's three bytes, and the 2 bytes left cannot hold the next word.
  ASSERT_EQ(FS_FPGA_phsLink_receiveData(5, got, &count), 0);
  EXPECT_EQ(count, 3u) << "2 bytes of room left stop the reception";
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got[2], 2);
  // The preset word stays in register 13, so room 6 reads it twice for 6 bytes.
  ASSERT_EQ(FS_FPGA_phsLink_receiveData(6, got, &count), 0);
  EXPECT_EQ(count, 6u);
  stream.setReadable(false);
  // With reads failing, the call returns -365 instead of a count.
  EXPECT_EQ(FS_FPGA_phsLink_receiveData(8, got, &count), -365);

  stream.setReadable(true);
  ASSERT_EQ(FS_FPGA_phsLink_setModeSlave(), 0);
  EXPECT_EQ(FS_FPGA_phsLink_isModeSlave(), 1);
  EXPECT_EQ(FS_FPGA_phsLink_isModeMaster(), 0);
  stream.setReadable(false);
  // A failed read makes the slave query report 0, the same answer as master mode.
  EXPECT_EQ(FS_FPGA_phsLink_isModeSlave(), 0) << "a failed read";
}

}  // namespace

#include "boards/sampling/TAVO_ADFPGA.h"
#include "sim/boards/model_FsFpga.h"
#include "sim/wiring.h"

namespace {

// The FS build with a sampling board: the FS slaves share 253 and 254 with it.
TEST_F(FsLayerTest, WiredFsSlavesShareTheSamplingBoardAddresses) {
  const char* sn = "220-3A4324802-0001";
  serial(sn);
  // sim_wire builds the simulated boards for this serial; the FS model's reset register and flash
  // must exist for the checks below.
  ASSERT_EQ(sim_wire(sn), 0);
  SimFsFpga fs = sim_fsFpga();
  ASSERT_NE(fs.sri, nullptr);
  ASSERT_NE(fs.flash, nullptr);

  // Init returns -200 on this wiring, but the reset register already reads 0 by then.
  EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), -200);
  EXPECT_EQ(fs.sri->value64(), 0u) << "reset released";

  // Flash access granted: the FS flash answers at 253.
  uint8_t man = 0, dev = 0;
  // Setting the bits under mask 0x06 of byte 0 grants flash access, so the read-ID call answers
  // from the flash at 253; clearing them afterwards takes the access back.
  SRI_changeByte(&fs_fpga_inst.sri, 0, 0x06, 0x06);
  EXPECT_EQ(fs.sri->value64(), 0x06u);
  ASSERT_EQ(W25Q_readId(&fs_fpga_inst.flash, &man, &dev), 0);
  EXPECT_EQ(man, 0xEF);
  EXPECT_EQ(dev, 0x17);
  SRI_changeByte(&fs_fpga_inst.sri, 0, 0x06, 0x00);

  // Waiting for idle costs exactly one idle read on the FS model.
  const int before = fs.idleReads();
  ASSERT_EQ(FS_FPGA_IF_awaitIdle(), 0);
  EXPECT_EQ(fs.idleReads(), before + 1);
}

TEST_F(FsLayerTest, BuildsWithoutTheOptionHaveNoFsSlaves) {
  // No board wired for the default serial has FSFPGA in its name, while the FS serial's wiring has
  // a slave at 255.
  for (const SimWired& w : sim_wiringFor(kDefaultFixtureSerial)) EXPECT_EQ(w.board.find("FSFPGA"), std::string::npos);
  bool found = false;
  for (const SimWired& w : sim_wiringFor(fsSerial().c_str())) found |= w.addr == 255;
  EXPECT_TRUE(found);
}

}  // namespace
