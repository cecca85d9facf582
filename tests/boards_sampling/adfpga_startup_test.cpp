// Sampling-board start-up per version against the simulated board: the
// control register's history, the chips as their models decode them, and the
// record's defaults.
#include <string>
#include <vector>

#include "foundation/printd.h"
#include "foundation/status_registers.h"
#include "foundation/vlmem.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

class AdfpgaStartup : public AdfpgaTest {
 protected:
  // The previous event is deleted before start-up and the arena counter is reset, so each call
  // creates a new event and carves the arena from an empty pool. The defaults test depends on the
  // arena offsets this gives.
  void init(int version) {
    if (rec.txEvent.impl) rt_event_delete(&rec.txEvent);
    start(version);
    vlmemAllocated = 0;
    deviceStatusRegistersInit(&regs);
    ASSERT_EQ(TAVO_ADFPGA_init(&rec, &regs, version), 0);
  }
  std::string initPrinting(int version) {
    // With debugTarget 0, the board's debug prints go to the captured stdout.
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    init(version);
    std::string out = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    return out;
  }
  // Frames to `slave` in bus order, each with the control image in force.
  struct Frame {
    uint32_t image;
    SpiLogEntry e;
  };
  // The log is replayed in bus order, tracking the last 3-byte write to slave 248 as the current
  // control image. wire[0] becomes bits 16 to 23 and wire[2] bits 0 to 7, so bytes 01 00 10 give
  // 0x010010. Until the first such write the image is 0. Only plain write and read frames to the
  // listed slaves are returned.
  std::vector<Frame> framesTo(std::initializer_list<int> slaves) const {
    std::vector<Frame> out;
    uint32_t image = 0;
    for (const SpiLogEntry& e : bus.log()) {
      if (e.slave == 248 && e.request == VLKO_WRITE && e.wire.size() == 3)
        image = uint32_t(e.wire[2]) | uint32_t(e.wire[1]) << 8 | uint32_t(e.wire[0]) << 16;
      for (int s : slaves)
        if (e.slave == s && (e.request == VLKO_WRITE || e.request == VLKO_READ)) out.push_back({image, e});
    }
    return out;
  }
  DeviceStatusRegisters regs{};
};

TEST_F(AdfpgaStartup, Version1ProgramsTheReferencePllOnlyWhileBit0IsHigh) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    init(version);
    const auto history = sb.controlHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().image, 0xE40100u) << "the start-up image 00 01 E4 first";
    EXPECT_FALSE(sb.control().select);

    int whileSelected = 0;
    // Frames to slave 249 sent while bit 0 of the image is set must match one for one the frames
    // the ADF4002 model recorded.
    for (const Frame& f : framesTo({249}))
      if (f.image & 1) ++whileSelected;
    const ADF4002Model& pll = sb.adf4002();
    EXPECT_EQ(whileSelected, int(pll.history().size()));
    // R 2 and N 25 lock a 10 MHz reference to 10e6 / 2 x 25 = 125 MHz.
    EXPECT_EQ(pll.R(), 2u);
    EXPECT_EQ(pll.N(), 25u);
    EXPECT_EQ(pll.mux(), 1u);
    EXPECT_FALSE(pll.poweredDown());
    EXPECT_FALSE(pll.counterReset());
    EXPECT_EQ(pll.lockedFrequency(10e6), 125e6);
    EXPECT_EQ(pll.badFrames(), 0);
  }
}

TEST_F(AdfpgaStartup, Version1ChipsAsTheModelsDecodeThem) {
  for (int version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    init(version);
    const AD9512Model& cd = sb.ad9512();
    EXPECT_EQ(cd.clockInput(), 1u);
    for (unsigned out : {1u, 2u}) {
      EXPECT_FALSE(cd.poweredDown(out)) << out;
      EXPECT_EQ(cd.divideRatio(out), 1u) << out;
    }
    EXPECT_EQ(cd.wrongModeFrames(), 0);
    EXPECT_TRUE(sb.ad9268().twosComplement());
    if (version == 0) {
      EXPECT_TRUE(sb.adf4002().history().empty()) << "no reference PLL on the 1C";
      for (const SamplingControl& c : sb.controlHistory()) EXPECT_FALSE(c.select);
    }
    // Nothing reaches the flash at start-up, and the FPGA is never reset.
    EXPECT_TRUE(framesTo({252, 253}).empty());
    for (const SamplingControl& c : sb.controlHistory()) EXPECT_FALSE(c.fpgaReset);
    // Versions 0 to 2 come up locked, configured and with the soft core running as soon as init
    // returns.
    EXPECT_EQ(sb.status(), SAMPLING_STATUS_LOCKED | SAMPLING_STATUS_CONFIGURED | SAMPLING_STATUS_SOFTCORE);
  }
}

TEST_F(AdfpgaStartup, Version3BringsUpWithTheFpgaHeldInResetAndReleasesItLast) {
  init(3);
  const auto history = sb.controlHistory();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history.front().image, 0u) << "the start-up image is three zero bytes";
  EXPECT_TRUE(history[1].fpgaReset);
  // Every image between the first and the last keeps the FPGA in reset.
  for (size_t i = 1; i + 1 < history.size(); ++i) EXPECT_TRUE(history[i].fpgaReset) << i;
  EXPECT_FALSE(history.back().fpgaReset);
  // Every chip frame happens while the FPGA is held.
  const auto chips = framesTo({249, 250, 252, 253});
  ASSERT_FALSE(chips.empty());
  for (const Frame& f : chips) EXPECT_TRUE(f.image & (1u << 4)) << f.e.slave;

  const SamplingControl last = sb.control();
  EXPECT_TRUE(last.adcADeselected);
  EXPECT_TRUE(last.adcBDeselected);
  EXPECT_FALSE(last.rDividerWrite);
  EXPECT_FALSE(last.flashLinked);
  EXPECT_FALSE(last.sync);
  // One sync pulse.
  int pulses = 0;
  // Each false-to-true step of sync between consecutive images counts as one pulse.
  for (size_t i = 1; i < history.size(); ++i) pulses += history[i].sync && !history[i - 1].sync;
  EXPECT_EQ(pulses, 1);

  EXPECT_GE(sb.ltc6950().bursts(), 1);
  for (int adc : {0, 1}) {
    EXPECT_TRUE(sb.ad9467(adc).twosComplement()) << adc;
    EXPECT_EQ(sb.ad9467(adc).analogInput(), 0x0F) << adc;
    EXPECT_GE(sb.ad9467(adc).softResets(), 1) << adc;
  }
}

TEST_F(AdfpgaStartup, Version3IdentifiesTheS25flAndEnablesQuadOnlyWhileLinked) {
  init(3);
  const auto flash = framesTo({252, 253});
  ASSERT_FALSE(flash.empty());
  for (const Frame& f : flash) EXPECT_TRUE(f.image & (1u << 3)) << "flash A is linked by a high bit 3";
  EXPECT_EQ(sb.flash().droppedUnlinked(), 0);
  EXPECT_TRUE(sb.flash().config() & 0x02) << "quad enable";
  // Page and sector sizes are taken from the identified flash: 512 bytes and 256 KiB.
  EXPECT_EQ(rec.s25fl.pageSize, 512u);
  EXPECT_EQ(rec.s25fl.sectorSize, 262144u);
  EXPECT_EQ(sb.flash().resets(), 1);
}

TEST_F(AdfpgaStartup, Version3ReferenceLocksWithinTheWaitAndTheBoardComesUp) {
  const uint64_t t0 = platform_clock_ns();
  const std::string out = initPrinting(3);
  EXPECT_EQ(out.find("ERROR LTC6950"), std::string::npos);
  EXPECT_NE(out.find("TAVO_ADFPGA_2_init(): version >= 2A\nInitializing LT6950\n"), std::string::npos) << out;
  // The whole of init, waiting for the lock included, stays under 100 ms of the process clock.
  EXPECT_LT(platform_clock_ns() - t0, 100000000u);
  // Just released: neither configured nor started.
  EXPECT_EQ(sb.status(), SAMPLING_STATUS_LOCKED);
  // The soft core only reports in after kSoftCoreNs more of clock time.
  platform_clock_advance(SamplingBoard::kSoftCoreNs);
  EXPECT_EQ(TAVO_ADFPGA_isRefLocked(&rec), 1);
  EXPECT_EQ(SRO_getValue64_unshifted(&rec.statusSro), 0x1Au);
}

// With the reference never locking, init waits a little over 100 ms, prints the error before the
// sync step and still finishes. That includes the flash configuration and releasing the FPGA.
TEST_F(AdfpgaStartup, Version3WithoutLockPrintsTheErrorAfter100msAndGoesOn) {
  start(3);
  sb.setReferenceUnlocked(true);
  const uint64_t t0 = platform_clock_ns();
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  vlmemAllocated = 0;
  // A null status register set is accepted here.
  TAVO_ADFPGA_init(&rec, nullptr, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  debugEnabled = 0;
  const size_t err = out.find("ERROR LTC6950 locking timed out. Proceeding with ADFPGA_2 init anyway\n");
  ASSERT_NE(err, std::string::npos) << out;
  EXPECT_LT(err, out.find("Synchronizing LT6950 outputs\n"));
  EXPECT_NE(out.find("Configuring S25FL flash\n"), std::string::npos);
  const uint64_t took = platform_clock_ns() - t0;
  // The window of 100 to 120 ms pins the lock wait to 100 ms plus the rest of the start-up.
  EXPECT_GT(took, 100000000u);
  EXPECT_LT(took, 120000000u);
  EXPECT_FALSE(sb.control().fpgaReset);
}

TEST_F(AdfpgaStartup, PrintsPerGeneration) {
  struct Case {
    int version;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"TAVO_ADFPGA_init(): version <=1C featuring free running reference\n",
           "TAVO_ADFPGA_init(): board->transferComplete 1\n", "TAVO_ADFPGA_init(): rt_event_create() returned 0\n",
           "TAVO_ADFPGA_init(): txEvent "}},
      {2, {"TAVO_ADFPGA_init(): version >= 1D featuring reference PLL\n",
           "TAVO_ADFPGA_init(): board->transferComplete 1\n"}},
      {3, {"TAVO_ADFPGA_2_init(): version >= 2A\n", "Initializing ADC A\n", "Initializing ADC B\n",
           "TAVO_ADFPGA_2_init(): board->transferComplete 1\n", "TAVO_ADFPGA_2_init(): rt_event_create() returned 0\n",
           "TAVO_ADFPGA_2_init(): txEvent "}},
  };
  // Each expected line is searched for after the end of the previous match, so the lines must
  // appear in this order while other output may come between them. Lines ending in "txEvent " are
  // prefixes only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string out = initPrinting(c.version);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t p = out.find(line, at);
      ASSERT_NE(p, std::string::npos) << line << " in\n" << out;
      at = p + line.size();
    }
  }
}

struct Defaults {
  int version;
  double base;
  int stagesMax;
  std::vector<int32_t> samples;
  double scaling;
  int cntrPresent;
  double triggerMax;
  std::vector<uint32_t> stageBytes;
};

TEST_F(AdfpgaStartup, DefaultsPerVersion) {
  const std::vector<int32_t> v1Samples(9, 512);
  const std::vector<uint32_t> v1Bytes = {4096, 4096, 4096, 4096, 4096, 4096, 65536, 65536, 65536};
  const Defaults table[] = {
      {0, 125e6, 8, v1Samples, 0.0, 0, 50e6, v1Bytes},
      {1, 125e6, 9, v1Samples, 0.0, 0, 50e6, v1Bytes},
      {2, 125e6, 9, v1Samples, 0.0, 0, 50e6, v1Bytes},
      {3, 250e6, 9, {4096, 512, 512, 512, 64, 64, 64, 64, 64}, 1.0, 1, 100e6, std::vector<uint32_t>(9, 65536)},
  };
  // Stage 1 onwards run at 12.5 MHz divided by ten per stage on every version, even where stage 0
  // is 250 MHz.
  const double later[] = {12.5e6, 1.25e6, 125e3, 12.5e3, 1250, 125, 12.5, 1.25};
  for (const Defaults& d : table) {
    SCOPED_TRACE(d.version);
    init(d.version);
    EXPECT_EQ(rec.version, d.version);
    EXPECT_EQ(TAVO_ADFPGA_getBaseSampleFrequency(&rec), uint32_t(d.base));
    EXPECT_EQ(rec.fdStagesMax, d.stagesMax);
    EXPECT_EQ(rec.fdStages, d.stagesMax);
    // Nine entries are read back, although version 0 has only eight stages.
    EXPECT_EQ(std::vector<int32_t>(rec.fdSamplesCount, rec.fdSamplesCount + 9), d.samples);
    EXPECT_DOUBLE_EQ(rec.fdSamplingFreq[0], d.base);
    for (int i = 1; i < 9; ++i) EXPECT_NEAR(rec.fdSamplingFreq[i], later[i - 1], later[i - 1] * 1e-12) << i;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(rec.scalingCorrection[i], d.scaling) << i;
      EXPECT_EQ(rec.fdCorrelations[i], 1u) << i;
    }
    EXPECT_EQ(rec.cntrPresent, d.cntrPresent);
    EXPECT_EQ(rec.triggerLevelMax, d.triggerMax);
    EXPECT_EQ(rec.cntrGateTicks, 0xFFFFFFu);
    EXPECT_EQ(rec.counterTimeout, 1.0);
    EXPECT_EQ(rec.counterMinimum, 1000u);
    EXPECT_EQ(rec.tdSamplesCount, 1024u);
    EXPECT_EQ(rec.tdDivider, 1u);
    EXPECT_EQ(rec.tdChannel, 2);
    EXPECT_EQ(rec.fdChannel, 2);
    EXPECT_EQ(rec.fdStageMode, 1);
    EXPECT_EQ(rec.hBytes, 400);
    EXPECT_EQ(rec.transferComplete, 1);
    EXPECT_EQ(rec.transferRunning, 0);
    EXPECT_EQ(rec.fvstEnabled, 0);
    EXPECT_EQ(rec.statusRegister, &regs);

    // The arena: 8 MB shared, 36,000 counter bytes, then the stage buffers back to back.
    auto* block = rec.sampleBlock;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.tdBufA), block);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.tdBufB), block + 0x400000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.fvstRingA.ringBuffer), block);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.fvstRingB.ringBuffer), block + 0x400000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.cntrRing.ringBuffer), block);
    EXPECT_EQ(rec.cntrRawBuffer, block + 0x800000);
    // The stage buffers follow the counter bytes back to back. For example, on version 1, stage 6
    // starts 36000 + 6 x 4096 = 60576 bytes after the counter buffer.
    uint8_t* at = rec.cntrRawBuffer + 36000;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(rec.fdBuffer[i]), at) << i;
      at += d.stageBytes[size_t(i)];
    }
    EXPECT_EQ(rec.fvstRingA.ringEvent, &rec.txEvent);
    EXPECT_EQ(rec.fvstRingB.ringEvent, &rec.txEvent);
    EXPECT_EQ(rec.cntrRing.ringEvent, &rec.txEvent);
    EXPECT_EQ(TAVO_ADFPGA_checkBuffers(&rec, TAVO_ADFPGA_NEED_SAMPLE_BLOCK | TAVO_ADFPGA_NEED_COUNTER_RAW |
                                                 TAVO_ADFPGA_NEED_STAGES),
              0);
  }
}

TEST_F(AdfpgaStartup, WithoutArenaBlocksActivitiesThatNeedThemFailWith321) {
  start(1);
  // The pool is marked as fully used, so init finds no room for the arena blocks.
  vlmemAllocated = vlmemBufferSize;  // as in the flash tool
  ASSERT_EQ(TAVO_ADFPGA_init(&rec, nullptr, 1), 0);
  EXPECT_EQ(rec.sampleBlock, nullptr);
  EXPECT_EQ(rec.tdBufA, nullptr);
  for (unsigned need : {TAVO_ADFPGA_NEED_SAMPLE_BLOCK, TAVO_ADFPGA_NEED_COUNTER_RAW, TAVO_ADFPGA_NEED_STAGES})
    EXPECT_EQ(TAVO_ADFPGA_checkBuffers(&rec, need), -321) << need;
  EXPECT_EQ(TAVO_ADFPGA_checkBuffers(&rec, 0), 0);
  // Everything else of the board still works.
  EXPECT_EQ(TAVO_ADFPGA_abort(&rec), 0);
  EXPECT_EQ(TAVO_ADFPGA_free(&rec), 0);
}

TEST_F(AdfpgaStartup, AdcFormatOnVersion3SetsAThenBAndDeselectsBoth) {
  init(3);
  // The bus log is cleared so that only the format change's frames count. The first ADC frame must
  // therefore follow a fresh control write, or its image would be 0.
  bus.clearLog();
  ASSERT_EQ(TAVO_ADFPGA_ADC_setOutputModeOffsetBinary(&rec), 0);
  for (int adc : {0, 1}) EXPECT_FALSE(sb.ad9467(adc).twosComplement()) << adc;
  const auto at250 = framesTo({250});
  ASSERT_FALSE(at250.empty());
  EXPECT_EQ(at250.front().image & ((1u << 0) | (1u << 13)), 1u) << "A first: bit 0 high, bit 13 low";
  EXPECT_EQ(at250.back().image & ((1u << 0) | (1u << 14)), 0u) << "then B: bits 0 and 14 low";
  EXPECT_TRUE(sb.control().adcADeselected && sb.control().adcBDeselected);

  ASSERT_EQ(TAVO_ADFPGA_ADC_setOutputMode2Complement(&rec), 0);
  for (int adc : {0, 1}) EXPECT_TRUE(sb.ad9467(adc).twosComplement()) << adc;
}

TEST_F(AdfpgaStartup, FlashLinkLevelFollowsTheActiveFlash) {
  init(1);
  struct Case {
    int activeFlash;
    bool linkHigh;
  } cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.activeFlash);
    rec.activeFlash = c.activeFlash;
    // The model is told which flash answers, to match the record's active flash.
    sb.setFlashB(c.activeFlash == 1);
    TAVO_ADFPGA_enableFlashLink(&rec);
    EXPECT_EQ(sb.control().linkBit, c.linkHigh);
    EXPECT_TRUE(sb.control().flashLinked);
    // 0xEF is the manufacturer byte read while linked.
    uint8_t m = 0, d = 0;
    EXPECT_EQ(W25Q_readId(&rec.w25q, &m, &d), 0);
    EXPECT_EQ(m, 0xEF);
    TAVO_ADFPGA_disableFlashLink(&rec);
    EXPECT_EQ(sb.control().linkBit, !c.linkHigh);
    EXPECT_FALSE(sb.control().flashLinked);
    W25Q_readId(&rec.w25q, &m, &d);
    EXPECT_EQ(m, 0xFF) << "unlinked: nobody drives the data line";
  }
}

TEST_F(AdfpgaStartup, CounterGateFollowsTheBoardsTicksAndRefusesWhatDoesNotFit) {
  init(1);
  struct Case {
    double seconds;
    int rc;
    uint32_t ticks;
  } cases[] = {{0.05, 0, 12499999}, {1e-4, 0, 24999}, {5e-5, -224, 24999}, {0.1, -224, 24999}, {0.067, 0, 16749999}};
  for (const Case& c : cases) {
    EXPECT_EQ(TAVO_ADFPGA_cntrSetGateTime(&rec, c.seconds), c.rc) << c.seconds;
    EXPECT_EQ(rec.cntrGateTicks, c.ticks) << c.seconds;
  }
}

}  // namespace
