/*
 * Tests the S25FL flash driver against a simulated chip on the SPI bus, checking exact frame
 * sequences, returned codes, printed messages and the model's resulting memory. Each test attaches
 * an S25FLModel to the fixture bus, calls driver functions on an S25FL record and compares the bus
 * log (via seq() and framesOf()) with expected command traffic. Tests that use start() get a
 * record already identified and switched to quad mode, with the log cleared. Timing tests read
 * platform_clock_ns(), which the model's busy times advance, so polling intervals and timeouts
 * show up as exact nanosecond differences.
 */
#include "drivers/S25FL.h"

#include <gtest/gtest.h>

#include "sim/chips/model_S25FL.h"
#include "tests/drivers/spiflash_fixture.h"

namespace {

using Op = SpiFlashModel::Op;
using Seq = std::vector<std::string>;
using Kind = S25FLModel::Kind;

// Identification read as it appears in the log: select 252, send one command byte, then read 8
// bytes from 253 before release.
const Seq kIdRead = {"sel 252", "w252 9F", "sel 253", "r253 #8", "rel"};
// Closing part of every init: write three bytes of configuration, then read two one-byte registers
// back, each as its own select/receive/release group.
const Seq kQuadTail = {"sel 252", "w252 01 00 02", "rel", "sel 252", "w252 05", "sel 253", "r253 #1", "rel",
                       "sel 252", "w252 35",       "sel 253", "r253 #1", "rel"};

// Joins sequences in the given order, so a full expected init log can be built from shared head
// and tail pieces.
Seq cat(std::initializer_list<Seq> parts) {
  Seq out;
  for (const Seq& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fixture for tests that need a chip already initialised; start() must run before chip or flash is
// used.
class S25FLTest : public FlashTest {
 protected:
  // A chip of the given kind, identified and in quad mode.
  void start(Kind kind = Kind::S64k) {
    flash = std::make_unique<S25FLModel>(kind);
    attach(*flash);
    // Init prints progress lines, so stdout is captured and thrown away to keep test output quiet.
    CaptureStdout();
    // ASSERT in a void helper only returns from start(), so a failed init still lets the calling
    // test run into later failures.
    ASSERT_EQ(S25FL_init(&chip, kCmd, kData), 0);
    GetCapturedStdout();
    // Clearing the log after init makes seq() and framesOf() in each test show only that test's
    // own traffic.
    bus.clearLog();
  }
  std::unique_ptr<S25FLModel> flash;
  S25FL chip{};
};

TEST_F(S25FLTest, InitIdentifiesResetsAndEnablesQuadPerFamily) {
  struct Case {
    Kind kind;
    uint32_t page, sector;
    int32_t family;
    Seq middle;
    const char* out;
  };
  // Per chip kind: expected page and sector size, family flag, the reset frames between
  // identification and quad enable, and the reset message. The two S kinds share one reset
  // sequence and differ only in sizes; the L kind uses a three-command reset and family 0.
  const Case cases[] = {
      {Kind::S256k, 512, 262144, 1, {"sel 252", "w252 F0", "rel", "sel 252", "w252 06", "rel"}, "S25FL_S softReset()\n"},
      {Kind::S64k, 256, 65536, 1, {"sel 252", "w252 F0", "rel", "sel 252", "w252 06", "rel"}, "S25FL_S softReset()\n"},
      {Kind::L,
       256,
       65536,
       0,
       {"sel 252", "w252 66", "rel", "sel 252", "w252 99", "rel", "sel 252", "w252 50", "rel"},
       "S25FL_L softReset()\n"},
  };
  for (const Case& c : cases) {
    S25FLModel f(c.kind);
    attach(f);
    S25FL rec;
    // Fills the record with 0x5A so any field init fails to set shows up as a wrong value rather
    // than a lucky zero.
    memset(&rec, 0x5A, sizeof rec);
    CaptureStdout();
    EXPECT_EQ(S25FL_init(&rec, kCmd, kData), 0);
    EXPECT_EQ(GetCapturedStdout(), std::string(c.out) +
                                       "S25FL_enableQuadSPI()\n"
                                       "S25FL_enableQuadSPI() Success. Config Register readback: 0x02\n");
    // The whole bus log must be identification, then the family's reset, then the quad tail, with
    // nothing in between.
    EXPECT_EQ(seq(), cat({kIdRead, c.middle, kQuadTail}));
    EXPECT_EQ(S25FL_getPageSize(&rec), c.page);
    EXPECT_EQ(S25FL_getSectorSize(&rec), c.sector);
    EXPECT_EQ(rec.family, c.family);
    EXPECT_EQ(rec.config, 0x02);
    EXPECT_EQ(f.config(), 0x02);
    // One reset per init, and no register write reached the model without a write enable before
    // it.
    EXPECT_EQ(f.resets(), 1);
    EXPECT_EQ(f.welViolations(), 0);
  }
}

TEST_F(S25FLTest, SectorArchitectureFromTheIdentificationBytes) {
  struct Case {
    std::vector<uint8_t> id;
    int rc;
    uint32_t page, sector;
    int32_t family;
  };
  // Each row sets the 8 identification bytes and the expected result. Changing only byte 4 from
  // 0x01 to 0x00 switches 256/65536 to 512/262144; 0x02 there is refused with -200 yet still
  // leaves the 512/262144 sizes. Byte 1 set to 0x60 gives family 0 with 256/65536.
  const Case cases[] = {
      {{0x01, 0x20, 0x18, 0x4D, 0x01, 0x80, 0, 0}, 0, 256, 65536, 1},
      {{0x01, 0x20, 0x18, 0x4D, 0x00, 0x80, 0, 0}, 0, 512, 262144, 1},
      {{0x01, 0x20, 0x18, 0x4D, 0x02, 0x80, 0, 0}, -200, 512, 262144, 1},
      {{0x01, 0x60, 0x18, 0x4D, 0x00, 0x80, 0, 0}, 0, 256, 65536, 0},
  };
  S25FLModel f;
  attach(f);
  for (const Case& c : cases) {
    f.setId(c.id);
    // A fresh zeroed record each round, so sizes and family come only from this identification.
    S25FL rec{};
    rec.cmdAddress = kCmd;
    rec.dataAddress = kData;
    EXPECT_EQ(S25FL_readSectorArchitecture(&rec), c.rc);
    EXPECT_EQ(rec.pageSize, c.page);
    EXPECT_EQ(rec.sectorSize, c.sector);
    EXPECT_EQ(rec.family, c.family);
  }
  // No answer at all: usable default sizes, and the failure is told.
  S25FL rec{};
  rec.cmdAddress = kCmd;
  rec.dataAddress = kData;
  // Failing the next two reads with -5 makes the identification read fail even with one retry.
  bus.failNext(2, -5, VLKO_READ);
  EXPECT_EQ(S25FL_readSectorArchitecture(&rec), -200);
  EXPECT_EQ(rec.pageSize, 512u);
  EXPECT_EQ(rec.sectorSize, 262144u);
}

TEST_F(S25FLTest, QuadEnableFailsWhenTheConfigurationDoesNotReadBack) {
  S25FLModel f;
  attach(f);
  // The register write still goes out, so the model counts one write-enable violation and the
  // readback keeps the old value.
  bus.failNext(2, -5, VLKO_WRITE);  // the write enable: the chip ignores the register write
  S25FL rec{};
  rec.cmdAddress = kCmd;
  rec.dataAddress = kData;
  rec.family = 1;
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(S25FL_enableQuadSPI(&rec), -200);
  EXPECT_EQ(GetCapturedStderr(), "S25FL_enableQuadSPI() error: configuration register readback mismatch\n");
  GetCapturedStdout();
  EXPECT_EQ(f.welViolations(), 1);
}

TEST_F(S25FLTest, QuadEnableTimesOutAfterThreeSeconds) {
  S25FLModel f;
  attach(f);
  // The status register reports busy on every poll, so the driver's wait can end only by its own
  // timeout.
  f.setBusyForever(true);
  S25FL rec{};
  rec.cmdAddress = kCmd;
  rec.dataAddress = kData;
  rec.family = 1;
  const uint64_t t0 = platform_clock_ns();
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(S25FL_enableQuadSPI(&rec), -200);
  EXPECT_EQ(GetCapturedStderr(), "S25FL_enableQuadSPI() error: timed out\n");
  GetCapturedStdout();
  // The elapsed time must be just over 3 s and at most 1 ms beyond, which bounds the poll interval
  // near the limit.
  EXPECT_GT(platform_clock_ns() - t0, 3000000000ull);
  EXPECT_LE(platform_clock_ns() - t0, 3001000000ull);
  // Besides the stderr line, exactly one report with the shorter message goes to the error sink.
  ASSERT_EQ(flashErrorReports().size(), 1u);
  EXPECT_EQ(flashErrorReports()[0].second, "S25FL_enableQuadSPI(): timed out");
}

TEST_F(S25FLTest, PageProgramFramesAndRefusedCounts) {
  start(Kind::S256k);
  const Bytes data = {0xAA, 0xBB, 0xCC};
  // An S256k chip takes a 4-byte address, so 0x01020304 is sent whole after the command byte and
  // before the data.
  EXPECT_EQ(S25FL_writePage(&chip, 0x01020304, data.data(), 3), 0);
  EXPECT_EQ(seq(), (Seq{"sel 252", "w252 06", "rel", "sel 252", "w252 12 01 02 03 04 AA BB CC", "rel",  //
                        "sel 252", "w252 05", "sel 253", "r253 #1", "rel"}));
  EXPECT_EQ(flash->contents(0x01020304, 3), data);

  bus.clearLog();
  // One byte longer than the largest sector size (262144), enough for every refused-length case.
  const Bytes big(262145, 0);
  // Zero length and 513 (one above the 512-byte page) are refused; for sectors, zero and 262145
  // are refused.
  EXPECT_EQ(S25FL_writePage(&chip, 0, big.data(), 0), -200);
  EXPECT_EQ(S25FL_writePage(&chip, 0, big.data(), 513), -200);
  EXPECT_EQ(S25FL_writeSector(&chip, 0, big.data(), 0), -200);
  EXPECT_EQ(S25FL_writeSector(&chip, 0, big.data(), 262145), -200);
  // Refused lengths are checked before any transfer, so the log stays empty.
  EXPECT_TRUE(bus.log().empty());
  // Exactly one page (512) is accepted.
  EXPECT_EQ(S25FL_writePage(&chip, 0, big.data(), 512), 0);
}

TEST_F(S25FLTest, PageProgramStopsOnFailedTransfers) {
  start();
  const Bytes one = {0x00};
  // The write enable fails, so the driver stops before sending any program frame.
  bus.failNext(2, -5, VLKO_WRITE);  // write enable
  EXPECT_EQ(S25FL_writePage(&chip, 0, one.data(), 1), -200);
  EXPECT_TRUE(framesOf(0x12).empty());
  bus.clearLog();
  // This time the program goes out but the status poll after it fails, which also ends in -200.
  bus.failNext(2, -5, VLKO_READ);  // status poll
  EXPECT_EQ(S25FL_writePage(&chip, 0, one.data(), 1), -200);
}

TEST_F(S25FLTest, EraseRangeAlignmentAndCount) {
  start();
  CaptureStdout();
  // 0x100 is not a multiple of the 65536-byte sector, so the range is refused with -224 and
  // nothing is sent.
  EXPECT_EQ(S25FL_eraseRange(&chip, 0x100, 65536), -224);
  EXPECT_EQ(GetCapturedStdout(), "S25FL_eraseRange() error: range not aligned returned -224\n");
  EXPECT_TRUE(bus.log().empty());

  CaptureStdout();
  // 2 * 65536 + 100 bytes from 0x1300000 reach into a third sector, so three erase frames go out,
  // at 0x1300000, 0x1310000 and 0x1320000, each with a 4-byte address.
  EXPECT_EQ(S25FL_eraseRange(&chip, 0x1300000, 2 * 65536 + 100), 0);
  EXPECT_EQ(GetCapturedStdout(), "S25FL_eraseRange(): Memory range erase takes a while...\n done\n");
  EXPECT_EQ(framesOf(0xDC), (std::vector<Bytes>{{0xDC, 0x01, 0x30, 0x00, 0x00},
                                                 {0xDC, 0x01, 0x31, 0x00, 0x00},
                                                 {0xDC, 0x01, 0x32, 0x00, 0x00}}));
}

TEST_F(S25FLTest, SectorErasePollsEvery10msAndTimesOutAfter3s) {
  start();
  // With polls 10 ms apart, a 25 ms erase is seen busy at 0, 10 and 20 ms and ready at 30 ms,
  // hence exactly 30 ms.
  flash->setBusyTime(Op::SectorErase, 25000000);  // 25 ms
  const uint64_t t0 = platform_clock_ns();
  EXPECT_EQ(S25FL_eraseSector(&chip, 0x10000), 0);
  EXPECT_EQ(platform_clock_ns() - t0, 30000000u);

  // 4 s is past the 3 s limit, so this erase must time out.
  flash->setBusyTime(Op::SectorErase, 4000000000ull);
  CaptureStderr();
  EXPECT_EQ(S25FL_eraseSector(&chip, 0x20000), -200);
  EXPECT_EQ(GetCapturedStderr(), "S25FL_eraseSector() error: sector erase timed out\n");
  ASSERT_EQ(flashErrorReports().size(), 1u);
  EXPECT_EQ(flashErrorReports()[0], std::make_pair(-200, std::string("S25FL_eraseSector(): timed out")));
}

TEST_F(S25FLTest, ChipEraseRefusedWhileBusy) {
  start();
  // The driver checks the busy flag first and gives up with no write enable and no erase command
  // sent.
  flash->setBusyForever(true);
  CaptureStdout();
  EXPECT_EQ(S25FL_eraseChip(&chip), -200);
  EXPECT_EQ(GetCapturedStdout(), "S25FL_eraseChip(): error: chip busy\n");
  EXPECT_TRUE(framesOf(0xC7).empty());
  EXPECT_TRUE(framesOf(0x06).empty());
}

TEST_F(S25FLTest, ChipEraseWaitsSecondsOnTheProcessClock) {
  start();
  // Puts a 0x00 byte in the last address so the erase can be seen to turn it back into 0xFF.
  flash->load(0x1FFFFFF, {0x00});
  flash->setBusyTime(Op::ChipErase, 90000000000ull);  // 90 s
  const uint64_t t0 = platform_clock_ns();
  CaptureStdout();
  EXPECT_EQ(S25FL_eraseChip(&chip), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "S25FL_eraseChip(): S25FL_WRITE_ENABLE\nS25FL_eraseChip(): S25FL_ERASE_CHIP\n"
            "S25FL_eraseChip(): Chip erase takes a while... done\n");
  // The wait ends exactly when the 90 s busy time runs out on the virtual clock.
  EXPECT_EQ(platform_clock_ns() - t0, 90000000000ull);
  EXPECT_EQ(flash->contents(0x1FFFFFF, 1), Bytes{0xFF});
  EXPECT_EQ(framesOf(0xC7).size(), 1u);
}

TEST_F(S25FLTest, WriteBinaryRecoversWithItsRetryAndGivesUpAfterFourWrites) {
  start();
  const Bytes data = randomBytes(2 * 65536 + 10, 21);
  const std::string path = file("fpga.bin", data);
  const uint32_t base = 0x1300000;
  // Failing 1 program is fixed by one rewrite; failing 4 runs out of attempts after three
  // rewrites.
  for (int failing : {1, 4}) {
    SCOPED_TRACE(failing);
    // A fresh erased model backed by its own file for each round, so earlier programs do not carry
    // over.
    S25FLModel f(Kind::S64k, "/sim/flash_retry" + std::to_string(failing) + ".bin");  // erased
    attach(f);
    // Programs at base + 0x8000 fail the given number of times; the damaged sector is reported by
    // its start, 0x1300000.
    f.failPrograms(base + 0x8000, failing);
    flashErrorReports().clear();
    CaptureStderr();
    const int rc = S25FL_writeBinary(&chip, path.c_str(), base);
    const std::string err = GetCapturedStderr();
    // Rewrites are capped at 3: for failing 1 there is 1 rewrite and 2 programs of that address,
    // for failing 4 there are 3 rewrites and 4 programs.
    const int rewrites = failing < 4 ? failing : 3;
    EXPECT_EQ(f.programs(base + 0x8000), rewrites + 1);
    // Each rewrite erases the sector once, always with the 64k sector erase command.
    EXPECT_EQ(f.erases().size(), size_t(rewrites));
    for (const auto& e : f.erases()) EXPECT_EQ(e.op, 0xDC);
    EXPECT_NE(err.find("S25FL_writeBinary(): data integrity check failed, sector at 0x1300000\n"
                       "S25FL_writeBinary(): will erase and write sector again\n"),
              std::string::npos);
    if (failing < 4) {
      EXPECT_EQ(rc, 0);
      // After a recovered failure the whole image, including the rewritten sector, must match the
      // file.
      EXPECT_EQ(f.contents(base, uint32_t(data.size())), data);
    } else {
      EXPECT_EQ(rc, -200);
      ASSERT_EQ(flashErrorReports().size(), 1u);
      EXPECT_EQ(flashErrorReports()[0].second,
                "S25FL_writeBinary(): data integrity check failed S25FL_WRITE_ATTEMPTS times");
    }
  }
}

TEST_F(S25FLTest, CompareBinaryReportsTheFirstDifferingChunk) {
  start();
  const Bytes data = randomBytes(2048, 9);
  const std::string path = file("cmp.bin", data);
  // Comparison is done in 1024-byte chunks: byte 1500 falls in the chunk starting at 0x40000 +
  // 1024 = 0x40400.
  flash->load(0x40000, data);
  EXPECT_EQ(S25FL_compareBinary(&chip, path.c_str(), 0x40000), 0);
  flash->load(0x40000 + 1500, {uint8_t(~data[1500])});
  CaptureStderr();
  EXPECT_EQ(S25FL_compareBinary(&chip, path.c_str(), 0x40000), -200);
  EXPECT_EQ(GetCapturedStderr(), "S25FL_compareBinary(): invalid data in chunk starting at address 0x40400\n");
  ASSERT_EQ(flashErrorReports().size(), 1u);
  EXPECT_EQ(flashErrorReports()[0].second, "S25FL_compareBinary(): data integrity check failed");
}

TEST_F(S25FLTest, ReadIdAndReadBinary) {
  start();
  uint8_t m = 0, d = 0;
  EXPECT_EQ(S25FL_readId(&chip, &m, &d), 0);
  EXPECT_EQ(m, 0x01);
  EXPECT_EQ(d, 0x02);
  bus.failNext(2, -5, VLKO_READ);
  // On a failed read the output byte is set to 0xFF instead of being left unchanged.
  EXPECT_EQ(S25FL_readId(&chip, &m, &d), -200);
  EXPECT_EQ(m, 0xFF);

  const Bytes data = randomBytes(700, 4);
  flash->load(0x1300000, data);
  const std::string out = root.path("/dump.bin");
  bus.clearLog();
  EXPECT_EQ(S25FL_readBinary(&chip, out.c_str(), 0x1300000, 700), 0);
  EXPECT_EQ(slurp(out), data);
  // 700 bytes are read in chunks of at most 512: the second read starts at 0x1300000 + 0x200.
  EXPECT_EQ(framesOf(0x13), (std::vector<Bytes>{{0x13, 0x01, 0x30, 0x00, 0x00}, {0x13, 0x01, 0x30, 0x02, 0x00}}));
}

}  // namespace
