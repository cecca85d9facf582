// The flash model's command set, driven directly on the bus in wire order,
// and the test binary's error hook.
#include <gtest/gtest.h>

#include "platform/fsroot.h"
#include "sim/chips/model_S25FL.h"
#include "sim/chips/model_W25Q.h"
#include "drivers/spiflash_common.h"
#include "foundation/vlhooks.h"
#include "tests/drivers/spiflash_fixture.h"

// A function-local static exists before the error hook first appends to it, whatever the order of
// static initialization; its external linkage lets other files read the reports.
std::vector<std::pair<int, std::string>>& flashErrorReports() {
  static std::vector<std::pair<int, std::string>> reports;
  return reports;
}

namespace {

int recordFlashError(int code, const char* message) {
  flashErrorReports().emplace_back(code, message);
  return code;
}

// The comma expression installs the hook during static initialization, before any test runs.
const bool errorHookInstalled = (vlhooks_setErrorHandler(recordFlashError), true);

class FlashModelTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    attach(flash);
  }
  // One transaction: the command on the command address, then n bytes read
  // on the data address.
  Bytes txn(const Bytes& cmd, size_t n = 0) {
    bus.select(kCmd);
    bus.write(kCmd, 4, 0, cmd.data(), cmd.size());
    Bytes in(n);
    if (n) {
      bus.select(kData);
      bus.read(kData, 4, 0, in.data(), n);
    }
    bus.release();
    return in;
  }
  void program(uint32_t a, const Bytes& data) {
    // Write enable first, since each program consumes it.
    txn({0x06});
    // Page program 0x02 with the 24-bit address, most significant byte first.
    Bytes cmd = {0x02, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    txn(cmd);
  }
  Bytes readAt(uint32_t a, size_t n) { return txn({0x03, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, n); }
  W25QModel flash;
};

TEST_F(FlashModelTest, FreshChipIsErasedAndKeptInAFileBelowTheRoot) {
  ASSERT_TRUE(flash.fileOk());
  EXPECT_EQ(readAt(0x123456, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  program(0x000100, {0x12, 0x34});
  // A second model on the same file (another process) sees the program.
  W25QModel other;
  // The model keeps its contents in a file below the test root, so a new instance opened on it
  // sees bytes already programmed.
  EXPECT_EQ(other.contents(0x100, 2), (Bytes{0x12, 0x34}));
  FILE* f = fopen(fsroot_path("/sim/flash_w25q.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(ftell(f), long(W25QModel::kSize));
  fclose(f);
}

TEST_F(FlashModelTest, ProgramOnlyClearsBitsAndEraseSetsTheWholeUnit) {
  program(0x1000, {0x0F, 0xAA});
  program(0x1000, {0xF3, 0xFF});
  // Programming can only clear bits: 0x0F then 0xF3 leaves 0x03, and 0xFF changes nothing.
  EXPECT_EQ(readAt(0x1000, 2), (Bytes{0x03, 0xAA}));
  program(0x1FFF, {0x00});
  program(0x2000, {0x00});
  txn({0x06});
  txn({0x20, 0x00, 0x1A, 0xBC});  // sector holding 0x1ABC
  EXPECT_EQ(readAt(0x1000, 2), (Bytes{0xFF, 0xFF}));
  // The erase covers 0x1000 to 0x1FFF: 0x1FFF is back to 0xFF, while 0x2000, in the next sector,
  // keeps 0x00.
  EXPECT_EQ(readAt(0x1FFF, 2), (Bytes{0xFF, 0x00}));
  ASSERT_EQ(flash.erases().size(), 1u);
  EXPECT_EQ(flash.erases()[0].op, 0x20);
  EXPECT_EQ(flash.erases()[0].address, 0x1000u);
}

TEST_F(FlashModelTest, ProgramWrapsWithinItsPageAndReadsWrapAtTheChipEnd) {
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  program(0x0000F8, data);  // 8 bytes to the page end, 12 wrap to 0x000000
  EXPECT_EQ(readAt(0x0000F8, 8), Bytes(data.begin(), data.begin() + 8));
  EXPECT_EQ(readAt(0x000000, 12), Bytes(data.begin() + 8, data.end()));
  EXPECT_EQ(readAt(0x000100, 1), Bytes{0xFF});
  program(0xFFFFFF, {0x5A});
  // Reads wrap from 0xFFFFFF to 0, where the first program left 0x08 and 0x09.
  EXPECT_EQ(readAt(0xFFFFFF, 3), (Bytes{0x5A, 0x08, 0x09}));
}

TEST_F(FlashModelTest, WritesNeedWriteEnableWhichEachWriteConsumes) {
  txn({0x02, 0x00, 0x00, 0x00, 0x00});
  txn({0x20, 0x00, 0x00, 0x00});
  // Program and erase without write enable are counted and ignored.
  EXPECT_EQ(flash.welViolations(), 2);
  EXPECT_EQ(flash.programCount(), 0);
  EXPECT_TRUE(flash.erases().empty());
  txn({0x06});
  // Status shows 0x02 after write enable; the program consumes it, so the program at 0x100 becomes
  // the third violation.
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x02});
  txn({0x02, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x00});
  txn({0x02, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(flash.welViolations(), 3);
  EXPECT_EQ(readAt(0, 2), (Bytes{0x00, 0xFF}));
}

TEST_F(FlashModelTest, BusyForItsTimeOnTheProcessClockAndIgnoresCommandsMeanwhile) {
  // Sector erase now stays busy for 2000000 ticks of the process clock, shown as status bit 0x01.
  flash.setBusyTime(SpiFlashModel::Op::SectorErase, 2000000);
  program(0x10, {0x00});
  txn({0x06});
  txn({0x20, 0x00, 0x00, 0x00});
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x01});
  txn({0x06});
  txn({0x02, 0x00, 0x00, 0x20, 0x00});
  // The write enable and program sent while busy are both counted and dropped.
  EXPECT_EQ(flash.busyViolations(), 2);
  EXPECT_EQ(readAt(0x20, 1), Bytes{0xFF});  // not served while busy
  platform_clock_advance(2000000);
  EXPECT_EQ(txn({0x05}, 2), (Bytes{0x00, 0x00}));
  // Once the clock passes the busy time, the erase of sector 0 has taken effect, so the earlier
  // program at 0x10 reads back 0xFF.
  EXPECT_EQ(readAt(0x10, 1), Bytes{0xFF});
}

TEST_F(FlashModelTest, BusyForACountOfStatusReads) {
  // Program stays busy for two status reads, then clears.
  flash.setBusyPolls(SpiFlashModel::Op::Program, 2);
  program(0, {0x00});
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x01});
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x01});
  EXPECT_EQ(txn({0x05}, 1), Bytes{0x00});
}

TEST_F(FlashModelTest, FaultKnobs) {
  flash.stuckAtOne(0x40, 0x01);
  flash.stuckAtZero(0x41, 0x80);
  program(0x40, {0x00, 0x00});
  // Bit 0x01 at 0x40 stays set through programming, and bit 0x80 at 0x41 stays clear after the
  // erase.
  EXPECT_EQ(readAt(0x40, 2), (Bytes{0x01, 0x00}));
  txn({0x06});
  txn({0x20, 0x00, 0x00, 0x00});
  EXPECT_EQ(readAt(0x40, 2), (Bytes{0xFF, 0x7F}));

  flash.failPrograms(0x180, 1);
  // The first program at 0x100 is dropped and the second lands; both are counted.
  program(0x100, {0x00});
  EXPECT_EQ(readAt(0x100, 1), Bytes{0xFF});
  program(0x100, {0x00});
  EXPECT_EQ(readAt(0x100, 1), Bytes{0x00});
  EXPECT_EQ(flash.programs(0x100), 2);

  flash.setId({0x00, 0x00});
  EXPECT_EQ(txn({0x90, 0, 0, 0}, 2), (Bytes{0x00, 0x00}));

  flash.setLinked(false);
  // An unlinked chip answers 0xFF and drops commands, so the program at 0x200 is lost.
  EXPECT_EQ(txn({0x05}, 1), Bytes{0xFF});
  program(0x200, {0x00});
  flash.setLinked(true);
  EXPECT_EQ(readAt(0x200, 1), Bytes{0xFF});
  EXPECT_GT(flash.droppedUnlinked(), 0);
}

TEST_F(FlashTest, S25FLModelKeepsVolatileConfigurationUntilReset) {
  S25FLModel flash(S25FLModel::Kind::L);
  attach(flash);
  auto txn = [&](const Bytes& cmd, size_t n = 0) {
    bus.select(kCmd);
    bus.write(kCmd, 4, 0, cmd.data(), cmd.size());
    Bytes in(n);
    if (n) {
      bus.select(kData);
      bus.read(kData, 4, 0, in.data(), n);
    }
    bus.release();
    return in;
  };
  // 0x9F reads three ID bytes. After 0x50 the configuration write is volatile and is lost at the
  // 0x66/0x99 reset; written after 0x06 it survives.
  EXPECT_EQ(txn({0x9F}, 3), (Bytes{0x01, 0x60, 0x19}));
  txn({0x50});
  txn({0x01, 0x00, 0x02});
  EXPECT_EQ(txn({0x35}, 1), Bytes{0x02});
  txn({0x66});
  txn({0x99});
  EXPECT_EQ(flash.resets(), 1);
  EXPECT_EQ(txn({0x35}, 1), Bytes{0x00});
  txn({0x06});
  txn({0x01, 0x00, 0x02});
  txn({0x66});
  txn({0x99});
  EXPECT_EQ(txn({0x35}, 1), Bytes{0x02});
}

// Page splitting is what keeps a sector write inside the chip's page buffer:
// pieces must tile the range exactly, the last one short, and nothing may run
// after a failed piece.
TEST(SpiflashByPage, TilesTheRangeAndStopsAtTheFirstFailure) {
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  // 600 bytes in 256-byte pages give two full pieces and a last one of 600 - 512 = 88.
  EXPECT_EQ(spiflashByPage(600, 256, [&](uint32_t done, uint32_t n) {
              pieces.emplace_back(done, n);
              return CHIP_OK;
            }),
            CHIP_OK);
  EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 256}, {256, 256}, {512, 88}}));

  pieces.clear();
  EXPECT_EQ(spiflashByPage(1024, 256, [&](uint32_t done, uint32_t n) {
              pieces.emplace_back(done, n);
              // Failing the piece at 256 stops the loop, and that piece's error is returned.
              return done == 256 ? CHIP_ERR_TRANSFER : CHIP_OK;
            }),
            CHIP_ERR_TRANSFER);
  EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 256}, {256, 256}}));
}

}  // namespace
