/*
 * Tests the W25Q flash driver against a simulated W25Q chip: frame order for programs, refused
 * lengths, status polling, timeouts, erases over ranges, status registers, identification and file
 * level write, compare and read. The fixture attaches one model and runs W25Q_init, so every test
 * starts with a linked chip and an empty log. Timeout tests measure elapsed time on the process
 * clock; most run on the virtual clock, one on a scaled real clock. Several tests loop over cases
 * and attach a fresh model each round so busy state, erase lists and program counts start clean.
 */
#include "drivers/W25Q.h"

#include <gtest/gtest.h>

#include "sim/chips/model_W25Q.h"
#include "tests/drivers/spiflash_fixture.h"
#include "tests/support/kill_rewrite.h"

namespace {

using Op = SpiFlashModel::Op;
using Seq = std::vector<std::string>;

class W25QTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    attach(flash);
    // The last argument sets longTimeout to 0; the erase timeout table changes it per case.
    W25Q_init(&chip, kCmd, kData, 0);
  }
  W25QModel flash;
  W25Q chip{};
};

TEST_F(W25QTest, PageProgramFramesInWireOrder) {
  const Bytes data = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(W25Q_writePage(&chip, 0x012345, data.data(), 3), 0);
  // A 3-byte address follows the command byte, then the data, and one status poll finishes the
  // program.
  EXPECT_EQ(seq(), (Seq{"sel 252", "w252 06", "rel",                                  //
                        "sel 252", "w252 02 01 23 45 AA BB CC", "rel",                //
                        "sel 252", "w252 05", "sel 253", "r253 #1", "rel"}));
  EXPECT_EQ(flash.contents(0x012345, 3), data);
  EXPECT_EQ(flash.welViolations(), 0);
}

TEST_F(W25QTest, RefusedLengthsSendNothing) {
  const Bytes data(W25Q_SECTOR_BYTES + 1, 0);
  // Zero and negative lengths and any length above the 256-byte page are refused; for sectors,
  // zero and 4097 are refused.
  for (int n : {0, -1, 257}) {
    EXPECT_EQ(W25Q_writePage(&chip, 0, data.data(), n), -200) << n;
  }
  for (int n : {0, 4097}) {
    EXPECT_EQ(W25Q_writeSector(&chip, 0, data.data(), n), -200) << n;
  }
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(W25QTest, WriteSectorProgramsConsecutivePagesLastOneShorter) {
  const Bytes data = randomBytes(600, 1);
  // 600 bytes are written as pages of 256, 256 and 88 at 0x3000, 0x3100 and 0x3200; the last frame
  // is 4 header bytes plus 88.
  EXPECT_EQ(W25Q_writeSector(&chip, 0x3000, data.data(), 600), 0);
  EXPECT_EQ(flash.programs(0x3000), 1);
  EXPECT_EQ(flash.programs(0x3100), 1);
  EXPECT_EQ(flash.programs(0x3200), 1);
  ASSERT_EQ(framesOf(0x02).size(), 3u);
  EXPECT_EQ(framesOf(0x02)[2].size(), 4u + 88u);
  Bytes back(600);
  EXPECT_EQ(W25Q_readSector(&chip, 0x3000, back.data(), 600), 0);
  EXPECT_EQ(back, data);
}

TEST_F(W25QTest, PageProgramPollsUntilReadyAndReportsAFailedStatusRead) {
  // The first three polls read busy and the fourth reads ready, hence 4 status reads.
  flash.setBusyPolls(Op::Program, 3);
  const Bytes one = {0x00};
  EXPECT_EQ(W25Q_writePage(&chip, 0, one.data(), 1), 0);
  EXPECT_EQ(flash.statusReads(), 4);

  // Two failures get past the single retry, so the status poll fails and the program reports -200.
  bus.failNext(2, -5, VLKO_READ);  // the layer retries once
  EXPECT_EQ(W25Q_writePage(&chip, 1, one.data(), 1), -200);
}

TEST_F(W25QTest, PageProgramTimesOutAfter100ms) {
  // Real time sped up 1000 times, so the 100 ms limit passes in about 0.1 ms of wall time.
  platform_clock_use_virtual(false);
  platform_set_time_scale(1000);  // 100 ms of process time in 0.1 ms
  flash.setBusyForever(true);
  const Bytes one = {0x00};
  const uint64_t t0 = platform_clock_ns();
  CaptureStderr();
  EXPECT_EQ(W25Q_writePage(&chip, 0, one.data(), 1), -200);
  EXPECT_EQ(GetCapturedStderr(), "W25Q_writePage() error: page write timed out\n");
  EXPECT_GE(platform_clock_ns() - t0, 100000000u);
  ASSERT_EQ(flashErrorReports().size(), 1u);
  EXPECT_EQ(flashErrorReports()[0], std::make_pair(-200, std::string("W25Q_writePage(): page write timed out")));
}

// One erase timeout case: the call to run, the longTimeout setting, the limit and poll interval in
// microseconds, and the expected report and stderr line.
struct EraseTimeout {
  const char* name;
  int (*run)(W25Q*);
  int32_t longFlag;
  uint64_t limitUs, waitUs;
  const char* report;
  const char* line;
};

TEST_F(W25QTest, EraseTimeLimitsOnTheProcessClock) {
  // The sector limit is 40 s, or 200 s with longTimeout set; chip erase also uses 40 s; the 64k
  // block polls every 1 ms rather than 1 s.
  const EraseTimeout cases[] = {
      {"sector", [](W25Q* r) { return W25Q_eraseSector(r, 0x1000); }, 0, 40000000, 1000000,
       "W25Q_eraseSector(): sector erase timed out", "W25Q_eraseSector() error: sector erase timed out\n"},
      {"sector long", [](W25Q* r) { return W25Q_eraseSector(r, 0x1000); }, 1, 200000000, 1000000,
       "W25Q_eraseSector(): sector erase timed out", "W25Q_eraseSector() error: sector erase timed out\n"},
      {"chip", W25Q_eraseChip, 0, 40000000, 1000000, "W25Q_eraseChip(): chip erase timed out",
       "W25Q_eraseChip() error: chip erase timed out\n"},
      {"block", [](W25Q* r) { return W25Q_eraseBlock64k(r, 0x10000); }, 0, 40000000, 1000,
       "W25Q_eraseBlock64k(): 64k block erase timed out", "W25Q_eraseBlock64k() error: 64k block erase timed out\n"},
  };
  for (const EraseTimeout& c : cases) {
    SCOPED_TRACE(c.name);
    W25QModel f;  // same file, fresh busy state
    attach(f);
    f.setBusyForever(true);
    chip.longTimeout = c.longFlag;
    flashErrorReports().clear();
    const uint64_t t0 = platform_clock_ns();
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(c.run(&chip), -200);
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    const uint64_t us = (platform_clock_ns() - t0) / 1000;
    // The call must run past the limit but by no more than one poll interval.
    EXPECT_GT(us, c.limitUs);
    EXPECT_LE(us, c.limitUs + c.waitUs);
    // One read per interval across the limit, plus two: 40 s at 1 s gives 42 reads, 40 s at 1 ms
    // gives 40002.
    EXPECT_EQ(uint64_t(f.statusReads()), c.limitUs / c.waitUs + 2);
    EXPECT_EQ(err, c.line);
    ASSERT_EQ(flashErrorReports().size(), 1u);
    EXPECT_EQ(flashErrorReports()[0].second, c.report);
  }
}

TEST_F(W25QTest, SectorAndChipEraseWaitOnTheVirtualClockAndPrintProgress) {
  flash.setBusyTime(Op::SectorErase, 2500000000ull);
  flash.load(0x5000, {0x00, 0x11});
  const uint64_t t0 = platform_clock_ns();
  CaptureStdout();
  EXPECT_EQ(W25Q_eraseSector(&chip, 0x5001), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "W25Q_eraseSector(): W25Q_WRITE_ENABLE\nW25Q_eraseSector(): W25Q_ERASE_SECTOR\n"
            "W25Q_eraseSector(): Sector erase takes a while... done\n");
  // The erase frame carries 0x5001 as given, while the model clears the whole sector, so both
  // bytes at 0x5000 read 0xFF.
  EXPECT_EQ(platform_clock_ns() - t0, 3000000000ull);  // polls at 0, 1, 2 s busy; 3 s ready
  EXPECT_EQ(flash.contents(0x5000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(framesOf(0x20), (std::vector<Bytes>{{0x20, 0x00, 0x50, 0x01}}));

  flash.load(0xABCDEF, {0x00});
  CaptureStdout();
  EXPECT_EQ(W25Q_eraseChip(&chip), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "W25Q_eraseChip(): W25Q_WRITE_ENABLE\nW25Q_eraseChip(): W25Q_ERASE_CHIP\n"
            "W25Q_eraseChip(): Chip erase takes a while... done\n");
  EXPECT_EQ(flash.contents(0xABCDEF, 1), Bytes{0xFF});
  EXPECT_EQ(framesOf(0xC7), (std::vector<Bytes>{{0xC7}}));
}

TEST_F(W25QTest, EraseRangeErasesEveryBlockTheRangeTouches) {
  struct Case {
    uint32_t start, length;
    std::vector<uint32_t> blocks;
  };
  // Every 64k block the range touches is erased: 0x418000 with 65536 bytes ends inside 0x420000,
  // so both blocks go; length 0 erases nothing.
  const Case cases[] = {
      {0x410000, 2 * 65536 + 1, {0x410000, 0x420000, 0x430000}},
      {0x410000, 65536, {0x410000}},
      {0x418000, 65536, {0x410000, 0x420000}},  // unaligned start: the end is erased too
      {0x410000, 0, {}},
  };
  for (const Case& c : cases) {
    W25QModel f;
    attach(f);
    CaptureStdout();
    EXPECT_EQ(W25Q_eraseRange(&chip, c.start, c.length), 0);
    GetCapturedStdout();
    std::vector<uint32_t> got;
    for (const auto& e : f.erases()) {
      EXPECT_EQ(e.op, 0xD8);
      got.push_back(e.address);
    }
    EXPECT_EQ(got, c.blocks) << std::hex << c.start << " " << c.length;
  }
}

TEST_F(W25QTest, EraseRangeStopsAtTheFirstFailure) {
  // 50 s is past the 40 s block limit, so the first block times out and the remaining two are
  // never erased.
  flash.setBusyTime(Op::BlockErase, 50000000000ull);  // beyond 40 s
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(W25Q_eraseRange(&chip, 0, 3 * 65536), -200);
  GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("W25Q_eraseRange() error: W25Q_eraseBlock64k() returned -200\n"), std::string::npos);
  EXPECT_EQ(flash.erases().size(), 1u);
}

TEST_F(W25QTest, IdentificationReturnsTheTransfersResult) {
  uint8_t m = 0, d = 0;
  EXPECT_EQ(W25Q_readId(&chip, &m, &d), 0);
  EXPECT_EQ(m, 0xEF);
  EXPECT_EQ(d, 0x17);
  // The identification command carries three zero address bytes and then 2 bytes are read back.
  EXPECT_EQ(seq(), (Seq{"sel 252", "w252 90 00 00 00", "sel 253", "r253 #2", "rel"}));

  bus.clearLog();
  bus.failNext(2, -5, VLKO_WRITE);
  EXPECT_EQ(W25Q_readId(&chip, &m, &d), -200);
  EXPECT_EQ(m, 0xFF);
  EXPECT_EQ(d, 0xFF);
  // Both send attempts fail (the second is the retry), no receive follows, and both outputs are
  // set to 0xFF.
  EXPECT_EQ(seq(), (Seq{"sel 252", "w252 90 00 00 00 !", "w252 90 00 00 00 !", "rel"}));  // no receive
}

TEST_F(W25QTest, StatusRegisters) {
  chip.status = 0x1C;
  EXPECT_EQ(W25Q_writeStatusRegister(&chip), 0);
  // The register write is logged without its own select and release, unlike the write enable
  // before it.
  EXPECT_EQ(seq(), (Seq{"sel 252", "w252 06", "rel", "w252 01 1C m0"}));
  EXPECT_EQ(bus.log().back().held, -1);
  EXPECT_EQ(flash.status1(), 0x1C);

  bus.clearLog();
  uint8_t s1 = 0, s2 = 0x77, s3 = 0x77;
  EXPECT_EQ(W25Q_readAllStatusRegisters(&chip, &s1, &s2, &s3), 0);
  EXPECT_EQ(s1, 0x1C);
  EXPECT_EQ(s2, 0x00);
  EXPECT_EQ(framesOf(0x35).size(), 1u);
  EXPECT_EQ(framesOf(0x15).size(), 1u);

  bus.clearLog();
  s2 = s3 = 0x77;
  // The failed first status send ends the call before the second and third registers are read, so
  // s2 keeps its old value.
  bus.failNext(2, -5, VLKO_WRITE);  // the 0x05 send
  EXPECT_EQ(W25Q_readAllStatusRegisters(&chip, &s1, &s2, &s3), -200);
  EXPECT_TRUE(framesOf(0x35).empty());
  EXPECT_EQ(s2, 0x77);
}

TEST_F(W25QTest, WriteBinaryRetryTable) {
  const Bytes data = randomBytes(3 * W25Q_SECTOR_BYTES + 100, 7);
  const std::string path = file("image.bin", data);
  // W25Q_SECTOR_BYTES is 0x1000 here, so the second sector starts at 0x21000, the address the
  // messages report.
  const uint32_t base = 0x20000, bad = base + W25Q_SECTOR_BYTES;  // second unit
  for (int failing : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(failing);
    W25QModel f;
    attach(f);
    CaptureStdout();
    // Erases the first 64k block so the image lands on erased flash; this erase is the first entry
    // in f.erases().
    W25Q_eraseRange(&chip, base, 0x10000);
    GetCapturedStdout();
    // Programs at 0x300 into the second sector fail the given number of times; the rewrite count
    // is capped at 3.
    f.failPrograms(bad + 0x300, failing);
    flashErrorReports().clear();
    CaptureStdout();
    CaptureStderr();
    const int rc = W25Q_writeBinary(&chip, path.c_str(), base);
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    const int rewrites = failing < 4 ? failing : 3;
    EXPECT_EQ(f.programs(bad + 0x300), rewrites + 1);
    // The block erase above, then one sector erase per rewrite, all of the bad unit.
    ASSERT_EQ(f.erases().size(), size_t(1 + rewrites));
    for (size_t i = 1; i < f.erases().size(); ++i) {
      EXPECT_EQ(f.erases()[i].op, 0x20);
      EXPECT_EQ(f.erases()[i].address, bad);
    }
    size_t notes = 0;
    // Counts every occurrence of the two-line note; each rewrite prints it once.
    for (size_t p = 0; (p = err.find("W25Q_writeBinary(): data integrity check failed, sector at 0x21000\n"
                                     "W25Q_writeBinary(): will erase and write sector again\n",
                                     p)) != std::string::npos;
         ++p)
      ++notes;
    EXPECT_EQ(notes, size_t(rewrites));
    if (failing < 4) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(f.contents(base, uint32_t(data.size())), data);
      EXPECT_TRUE(flashErrorReports().empty());
    } else {
      EXPECT_EQ(rc, -200);
      // After the third rewrite fails, writing stops, so nothing is programmed in the third
      // sector.
      EXPECT_EQ(f.programs(bad + 2 * W25Q_SECTOR_BYTES), 0);  // gave up before the third unit
      ASSERT_EQ(flashErrorReports().size(), 1u);
      EXPECT_EQ(flashErrorReports()[0],
                std::make_pair(-200, std::string("W25Q_writeBinary(): data integrity check failed "
                                                 "W25Q_WRITE_ATTEMPTS times")));
    }
  }
}

TEST_F(W25QTest, WriteBinaryEndsWithAFailedReadBackOrMissingFile) {
  // A missing file ends the call with -200.
  EXPECT_EQ(W25Q_writeBinary(&chip, root.path("/tmp/none.bin").c_str(), 0), -200);
  const std::string path = file("a.bin", randomBytes(300, 3));
  // The first page is programmed but its status poll fails, so no second page is sent.
  bus.failNext(2, -5, VLKO_READ);  // the first page's status poll
  EXPECT_EQ(W25Q_writeBinary(&chip, path.c_str(), 0), -200);
  EXPECT_EQ(flash.programCount(), 1);
}

TEST_F(W25QTest, CompareBinaryReportsTheFirstDifferingSector) {
  const Bytes data = randomBytes(3 * W25Q_SECTOR_BYTES, 11);
  const std::string path = file("c.bin", data);
  flash.load(0x40000, data);
  EXPECT_EQ(W25Q_compareBinary(&chip, path.c_str(), 0x40000), 0);
  // Both changed bytes lie in the third sector (offsets 0x2100 and 0x2FFF), and only that sector,
  // 0x42000, is reported once.
  flash.load(0x40000 + 0x2100, {uint8_t(~data[0x2100])});
  flash.load(0x40000 + 0x2FFF, {uint8_t(~data[0x2FFF])});
  CaptureStderr();
  EXPECT_EQ(W25Q_compareBinary(&chip, path.c_str(), 0x40000), -200);
  EXPECT_EQ(GetCapturedStderr(), "W25Q_compareBinary(): invalid data at sector 0x42000\n");
  ASSERT_EQ(flashErrorReports().size(), 1u);
  EXPECT_EQ(flashErrorReports()[0].second, "W25Q_compareBinary(): data integrity check failed");
  EXPECT_EQ(W25Q_compareBinary(&chip, root.path("/tmp/none.bin").c_str(), 0), -200);
}

TEST_F(W25QTest, ReadBinaryDumpsInBlocksOfAtMost512) {
  const Bytes data = randomBytes(1000, 5);
  flash.load(0x300, data);
  const std::string out = root.path("/dump.bin");
  EXPECT_EQ(W25Q_readBinary(&chip, out.c_str(), 0x300, 1000), 0);
  EXPECT_EQ(slurp(out), data);
  std::vector<size_t> reads;
  for (const SpiLogEntry& e : bus.log(VLKO_READ)) reads.push_back(e.wire.size());
  // 1000 bytes from 0x300 are read as 512 and then 488; the second read starts at 0x300 + 0x200 =
  // 0x500.
  EXPECT_EQ(reads, (std::vector<size_t>{512, 488}));
  EXPECT_EQ(framesOf(0x03), (std::vector<Bytes>{{0x03, 0x00, 0x03, 0x00}, {0x03, 0x00, 0x05, 0x00}}));
  // An output path in a directory that does not exist fails with -200.
  EXPECT_EQ(W25Q_readBinary(&chip, root.path("/no/such/dir/x.bin").c_str(), 0, 10), -200);
}

// A dump killed while it is written leaves the whole earlier dump or the
// whole new one. The KillTmpdir base comes first, so that the root is made on
// the RAM file system.
class W25QDumpKilled : private KillTmpdir, public W25QTest {};

TEST_F(W25QDumpKilled, DumpIsAlwaysWhole) {
  const Bytes data = randomBytes(1000, 7);
  flash.load(0x300, data);
  const std::string out = root.path("/dump.bin");
  const uint32_t lengths[2] = {100, 1000};
  // The two runs write dumps of 100 and 1000 bytes, so each run has its own expected whole file
  // and a part of either matches neither.
  const KillCase c{"flash dump",
                   {{out, std::string(data.begin(), data.begin() + 100), std::string(data.begin(), data.end())}},
                   [&](int v) { return W25Q_readBinary(&chip, out.c_str(), 0x300, lengths[v]) == 0; }};
  EXPECT_TRUE(survivesKills(c));
}

TEST_F(W25QTest, UnlinkedFlashReadsAsErasedIdentification) {
  // With the chip unlinked the bus reads all ones; the call still returns 0 and reports 0xFF for
  // both bytes.
  flash.setLinked(false);
  uint8_t m = 0, d = 0;
  EXPECT_EQ(W25Q_readId(&chip, &m, &d), 0);
  EXPECT_EQ(m, 0xFF);
  EXPECT_EQ(d, 0xFF);
}

}  // namespace
