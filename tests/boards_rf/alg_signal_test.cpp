// ALG family 1 signal path, loop and reads: IF gain and filters, loop
// filter and supply laws, the tune routing's two passes, the DUT tune DACs
// and the detector reads, checked against what the board model decodes.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/rf/TAVO20G_ALG_1.h"
#include "foundation/device_config.h"
#include "foundation/vlhooks.h"
#include "platform/clock.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5760.h"
#include "sim/chips/model_AD7940.h"
#include "sim/chips/model_HMC624.h"
#include "tests/boards_rf/alg_fixture.h"

namespace {

// Frequencies are int64_t hertz, so products like 20001 * MHz stay exact and do not overflow an
// int.
constexpr int64_t MHz = 1000000;

class AlgSignalTest : public AlgTest {
 protected:
  void TearDown() override {
    // Detector tests install an X3 hook; clearing it here keeps it from reaching later tests even
    // when a test stops early.
    vlhooks_setCalHasPowerDetectorX3(nullptr);
    AlgTest::TearDown();
  }
  // Writes to a temporary name and renames it, so a reader of /sim/dut.conf sees either the old
  // file or the whole new one.
  void dut(const std::string& conf) {
    root.write("/sim/dut.conf.new", conf);
    std::filesystem::rename(root.path("/sim/dut.conf.new"), root.path("/sim/dut.conf"));
  }
  // Register images the frames to board A carried, byte 0 first.
  std::vector<Bytes> registerImages() const {
    // Frames to slave 160 are stored last byte first; reversing them gives byte 0 first, so bit n
    // sits in byte n/8 as applyChanges expects.
    std::vector<Bytes> out;
    for (const Bytes& w : writes(160)) out.emplace_back(w.rbegin(), w.rend());
    return out;
  }
  // Slaves of board A's transfers in order (offsets), reads marked +100.
  std::vector<unsigned> sequence() const {
    // Board A's slaves are 160 to 175; offsets are stored relative to 160 and reads get +100, so 5
    // is a write to offset 5 and 101 a read from offset 1.
    std::vector<unsigned> out;
    for (const SpiLogEntry& e : transfers())
      if (e.slave >= 160 && e.slave < 176) out.push_back(unsigned(e.slave - 160) + (e.request == VLKO_READ ? 100 : 0));
    return out;
  }
};

// Returns one cumulative snapshot per change, matching one register frame per change; e.g. bit 43
// touches byte 5 with mask 0x08.
std::vector<Bytes> applyChanges(Bytes image, const std::vector<std::pair<unsigned, bool>>& changes) {
  std::vector<Bytes> out;
  for (auto [bit, on] : changes) {
    const uint8_t mask = uint8_t(1u << (bit % 8));
    // Each change is applied to the running image, so later snapshots keep the earlier changes.
    image[bit / 8] = on ? uint8_t(image[bit / 8] | mask) : uint8_t(image[bit / 8] & ~mask);
    out.push_back(image);
  }
  return out;
}

// The instrument's default detector conversion (the device layer's law).
double defaultPower(uint16_t code) { return 2.0 * code * 5.0 / 16384 / 0.0195 - 85.0 - 40.0; }

// ---- IF gain and lists -------------------------------------------------------------

TEST_F(AlgSignalTest, IfGainRowsAsTheModelDecodesThem) {
  // Example rows: on version 0, 5 dB gives gain 26 on path 4, while 70 dB fails with -224 and
  // leaves the gain at 0 and the path as it was.
  const struct {
    int version;
    uint32_t db;
    int rc;
    int ifGain;   // stored and decoded gain
    int path;     // selectedPath after the row, 0 unchanged
  } cases[] = {
      {0, 4, 0, 0, 1},    {0, 5, 0, 26, 4},   {0, 39, 0, 52, 4},  {0, 70, -224, 0, 0},
      {1, 10, 0, 20, 1},  {1, 24, 0, 26, 4},  {1, 69, 0, 46, 4},
      {3, 5, 0, 0, 1},    {3, 10, 0, 12, 1},  {3, 16, 0, 20, 4},  {3, 30, 0, 32, 4},
      {3, 40, 0, 44, 4},  {2, 60, 0, 56, 2},  // 2A's mixer sits at 12.5 MHz: the 5 MHz band-pass
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " " << c.db << " dB");
    start(c.version);
    // Versions 0 and 1 first put the mixer at 1 GHz; the other rows use the frequency left by
    // start.
    if (c.version <= 1) TAVO20G_ALG_setFrequency(&boardA, vlfreq{1000 * MHz, 0});  // mixer 1 GHz
    // Recorded so rows with path 0 can check that the selection did not move.
    const int pathBefore = shared.selectedPath;
    EXPECT_EQ(TAVO20G_ALG_setIFGain(&boardA, c.db), c.rc);
    EXPECT_EQ(TAVO20G_ALG_getIFGain(&boardA), c.ifGain);
    EXPECT_EQ(model(0)->pathState().ifGainDb, c.ifGain);
    EXPECT_EQ(shared.selectedPath, c.path ? c.path : pathBefore);
  }
}

// On 2D at 3 GHz, mux 2 selects path 4; pulse mode moves it to path 2 and then rejects path 4 with
// -224. On 2C, enabling pulse sends nothing and leaves pulseMode at 0.
TEST_F(AlgSignalTest, PulseModeOn2DKeepsTheFiveMegahertzFilter) {
  start(5);
  ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{3000 * MHz, 0}), 0);
  EXPECT_EQ(TAVO20G_ALG_setIFMuxPath(&boardA, 2), 0);
  EXPECT_EQ(shared.selectedPath, 4);  // 3 GHz mixer
  ASSERT_EQ(TAVO20G_ALG_enablePULSE(&boardA, 1), 0);
  AlgSwitches sw = model(0)->switches();
  EXPECT_TRUE(sw.pulseEnable && sw.pulseFilter && sw.pulseGain0dB);
  EXPECT_EQ(shared.selectedPath, 2);
  EXPECT_EQ(TAVO20G_ALG_setIFMuxPath(&boardA, 2), 0);
  EXPECT_EQ(shared.selectedPath, 2);
  EXPECT_EQ(TAVO20G_ALG_setIFMuxPath(&boardA, 4), -224);
  ASSERT_EQ(TAVO20G_ALG_enablePULSE(&boardA, 0), 0);
  sw = model(0)->switches();
  EXPECT_FALSE(sw.pulseEnable || sw.pulseFilter);

  start(4);
  bus.clearLog();
  EXPECT_EQ(TAVO20G_ALG_enablePULSE(&boardA, 1), 0);
  EXPECT_TRUE(transfers().empty());
  EXPECT_EQ(boardA.alg1.pulseMode, 0);
}

// With a serial number, character 12 decides the modified flag: "...4324801..." has '1' there and
// "...4324802..." has '2'. Rows without one use the default build.
TEST_F(AlgSignalTest, ListTexts) {
  const struct {
    const char* sn;  // null: the default build
    int version;
    const char* gains;
    const char* caps;
  } cases[] = {
      {nullptr, 0, "0,20,26,52", "0.000000200,0.000000940,0.000014000,0.000109000"},
      {nullptr, 1, "0,20,26,46", "0.000000200,0.000000940,0.000014000,0.000109000"},
      {nullptr, 2, "0,12,20,32,56", "0.000000200,0.000000940,0.000014000,0.000109000"},
      {"220-3A4324802-0001", 3, "0,12,20,32,56", "0.000000010,0.000000200,0.000000940,0.000003760"},
      {"220-3A4324801-0001", 5, "0,12,20,32,56", "0.000000010,0.000000200,0.000000940,0.000003300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    if (c.sn) {
      root.write("/velmora/dev/sn", c.sn);
      device_config_readSN();
      ASSERT_EQ(device_config_isAnalog2BCDModified() != 0, c.sn[12] == '1');
    }
    start(c.version);
    char text[128] = "";
    ASSERT_EQ(TAVO20G_ALG_getIFGainList(&boardA, text), 0);
    EXPECT_STREQ(text, c.gains);
    // Capacitances are listed in farads with nine decimals; only this call is given the buffer
    // size.
    ASSERT_EQ(TAVO20G_ALG_getLoopCListStr(&boardA, text, sizeof text), 0);
    EXPECT_STREQ(text, c.caps);
  }
}

// ---- loop filter and supply laws -----------------------------------------------------------

TEST_F(AlgSignalTest, LoopResistorsAreClamped) {
  // Rows: resistor, request, result code and decoded resistance, -1 meaning unchanged. R1 rejects
  // 150000 with -224 while R2 and R3 clamp to 100000; 50 Ω decodes as one step of 100000/1024 ≈
  // 97.66 Ω; 20000 Ω on R3 gives 204 steps ≈ 19922 Ω.
  start(3);
  const struct {
    int r;
    uint32_t ohms;
    int rc;
    double decoded;  // wiper-to-A resistance the model sees
  } cases[] = {
      {1, 150000, -224, -1},     {1, 50, 0, 1 * 100000.0 / 1024}, {1, 100000, 0, 100000},
      {2, 150000, 0, 100000},    {2, 50, 0, 1 * 100000.0 / 1024}, {3, 150000, 0, 100000},
      {3, 20000, 0, 204 * 100000.0 / 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "R" << c.r << " " << c.ohms);
    // Only the rejected R1 row needs the previous value, to check that nothing moved.
    const double before = c.r == 1 ? model(0)->pathState().r1 : 0;
    const int rc = c.r == 1   ? TAVO20G_ALG_setLoopFilterR1(&boardA, c.ohms)
                   : c.r == 2 ? TAVO20G_ALG_setLoopFilterR2(&boardA, c.ohms)
                              : TAVO20G_ALG_setLoopFilterR3(&boardA, c.ohms);
    EXPECT_EQ(rc, c.rc);
    AlgPathState p = model(0)->pathState();
    const double got = c.r == 1 ? p.r1 : c.r == 2 ? p.r2 : p.r3;
    EXPECT_NEAR(got, c.decoded < 0 ? before : c.decoded, 1e-6);
  }
}

// Indices 0 to 4 must decode as given; 5 fails with -224 before any transfer.
TEST_F(AlgSignalTest, CapacitorArray) {
  for (int version : {0, 3}) {
    start(version);
    for (uint32_t n = 0; n <= 4; ++n) {
      ASSERT_EQ(TAVO20G_ALG_setLoopFilterCapArray(&boardA, n), 0);
      EXPECT_EQ(model(0)->pathState().capacitor, int(n)) << version;
    }
    bus.clearLog();
    EXPECT_EQ(TAVO20G_ALG_setLoopFilterCapArray(&boardA, 5), -224);
    EXPECT_TRUE(transfers().empty());
  }
}

// Each row starts from supply 20 V and calibration tune 18 V. The supply keeps to 3-20 V (2 V
// becomes 3 V, 25 V becomes 20 V), and the tune voltage becomes min(18, supply).
TEST_F(AlgSignalTest, LoopSupplyLawAndTuneLimits) {
  const struct {
    double request, supply;
    unsigned wiper;  // pot 6, 0 when not pinned
  } cases[] = {{15.0, 15.0, 706}, {2.0, 3.0, 0}, {25.0, 20.0, 0}, {11.7, 11.7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    start(3);
    ASSERT_EQ(TAVO20G_ALG_setLoopSupplyVoltage(&boardA, 20.0), 0);
    ASSERT_EQ(TAVO20G_ALG_setCalTuneVoltage(&boardA, 18.0), 0);
    ASSERT_EQ(TAVO20G_ALG_setLoopSupplyVoltage(&boardA, c.request), 0);
    EXPECT_DOUBLE_EQ(TAVO20G_ALG_getLoopSupplyVoltage(&boardA), c.supply);
    EXPECT_DOUBLE_EQ(TAVO20G_ALG_getTuneVoltage(&boardA), std::min(18.0, c.supply));
    // The regulator the pot sets: within one wiper step (about 17 mV).
    EXPECT_NEAR(model(0)->loopSupplyVolts(), c.supply, 0.02);
    if (c.wiper) {
      // Only the 15 V row pins a wiper code: 706 on pot 6.
      EXPECT_EQ(chip<AD5293Model>(0, 6)->wiper(0), c.wiper);
    }
  }
}

// 0 V gives wiper 1023, 5.85 V (half of 11.7 V) gives 512, 11.7 V gives 0; values outside that
// range clamp to the nearest end.
TEST_F(AlgSignalTest, CalibrationDriverStaysInRange) {
  start(3);
  const struct {
    double volts;
    unsigned wiper;
  } cases[] = {{0.0, 1023}, {-3.0, 1023}, {5.85, 512}, {11.7, 0}, {40.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volts);
    ASSERT_EQ(TAVO20G_ALG_setCalibrationDriverVout(&boardA, c.volts), 0);
    EXPECT_EQ(chip<AD5293Model>(0, 5)->wiper(0), c.wiper);
  }
  // The acquisition driver on pot 4, channel 1 follows the same ends: -1 V clamps to 1023 and 2.5
  // V gives 512.
  ASSERT_EQ(TAVO20G_ALG_setAcquisitionDriverVout(&boardA, -1.0), 0);
  EXPECT_EQ(chip<AD5293Model>(0, 4)->wiper(1), 1023u);
  ASSERT_EQ(TAVO20G_ALG_setAcquisitionDriverVout(&boardA, 2.5), 0);
  EXPECT_EQ(chip<AD5293Model>(0, 4)->wiper(1), 512u);
}

// Versions 3 and 4 use the AD5640 at index 7: 16 V gives 10731, higher requests clamp there, and
// 10 V gives 10731 × 10/16 = 6706.9, truncated to 6706. Version 5 uses the AD5760 over -5.25 to 21
// V: 0 V gives 5.25/26.25 × 65535 = 13107.
TEST_F(AlgSignalTest, DutTuneDacLaw) {
  const struct {
    int version;
    double volts;
    unsigned code;
    double out;  // volts at the output; NAN when not pinned
  } cases[] = {
      {3, 0.0, 0, 0.0},         {3, -1.0, 0, 0.0},        {3, 16.0, 10731, 16.0},
      {3, 21.5, 10731, 16.0},   {4, 10.0, 6706, 10.0},    {5, 0.0, 13107, 0.0},
      {5, 21.5, 65535, 21.0},   {5, -6.0, 0, -5.25},      {5, 10.0, 38072, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " " << c.volts << " V");
    start(c.version);
    ASSERT_EQ(TAVO20G_ALG_enableDutTuneVoltage(&boardA), 0);
    ASSERT_EQ(TAVO20G_ALG_setDutTuneVoltage(&boardA, c.volts), 0);
    const unsigned code = c.version == 5 ? chip<AD5760Model>(0, 8)->dacRegister() : chip<AD5640Model>(0, 7)->code();
    EXPECT_EQ(code, c.code);
    EXPECT_NEAR(model(0)->dutTuneVolts(), c.out, 2e-3);
  }
  // The DUT's tuning curve follows the output, and nothing while it is off.
  start(4);
  // The expected 1.02e9 is 1e9 + 10 × 2e6; the tolerance 2e6 × 2e-3 is the frequency change of the
  // 2 mV voltage tolerance.
  dut("vco 1e9:2e6:0:0:0\n");
  ASSERT_EQ(TAVO20G_ALG_enableDutTuneVoltage(&boardA), 0);
  ASSERT_EQ(TAVO20G_ALG_setDutTuneVoltage(&boardA, 10.0), 0);
  EXPECT_NEAR(model(0)->dutTunedHz(), 1.02e9, 2e6 * 2e-3);
  ASSERT_EQ(TAVO20G_ALG_disableDutTuneVoltage(&boardA), 0);
  EXPECT_DOUBLE_EQ(model(0)->dutTunedHz(), 1e9);

  // Version 2 rejects the setting with -241 but still stores 5 V, which the getter returns.
  start(2);
  EXPECT_EQ(TAVO20G_ALG_setDutTuneVoltage(&boardA, 5.0), -241);
  EXPECT_DOUBLE_EQ(TAVO20G_ALG_getDutTuneVoltage(&boardA), 5.0);
}

// ---- tune routing ---------------------------------------------------------------------------

TEST_F(AlgSignalTest, RefreshOpensBeforeTheDriverMovesAndClosesAfter) {
  // I internal reference, S loop source, O open loop -> the switches that end closed.
  const struct {
    // Inputs are refInternal, tuneSource and openMode; the rest are the tune switches expected to
    // end closed.
    bool i, s, o;
    bool loopInt, loopExt, calExt, calInt;
  } rows[] = {
      {1, 1, 0, 1, 0, 1, 0}, {1, 1, 1, 1, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 0, 1},
      {0, 1, 0, 0, 1, 0, 0}, {0, 1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0},
  };
  for (int version : {2, 4}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << "version " << version << " I" << r.i << " S" << r.s << " O" << r.o);
      start(version);
      ASSERT_EQ(TAVO20G_ALG_setExternalTuneVoltage(&boardA, 6.0), 0);
      ASSERT_EQ(TAVO20G_ALG_setCalTuneVoltage(&boardA, 3.0), 0);
      TAVO20G_ALG_1& s = boardA.alg1;
      s.refInternal = r.i;
      s.tuneSource = r.s;
      s.openMode = r.o;
      // The image before the refresh is the base for the expected frames built below.
      const Bytes before = driverImage(boardA);
      bus.clearLog();
      ASSERT_EQ(refreshTuneMuxConfiguration(&boardA), 0);

      // Every one of the four bits gets a frame, in the order 43, 44, 46, 45. Opening frames come
      // first, then one write to offset 5, then closing frames. E.g. row I1 S1 O0 gives 0,0,5,0,0.
      const std::pair<unsigned, bool> order[] = {{43, r.loopInt}, {44, r.loopExt}, {46, r.calInt}, {45, r.calExt}};
      std::vector<std::pair<unsigned, bool>> changes;
      for (auto [bit, on] : order)
        if (!on) changes.push_back({bit, false});
      const size_t opened = changes.size();
      for (auto [bit, on] : order)
        if (on) changes.push_back({bit, true});
      EXPECT_EQ(registerImages(), applyChanges(before, changes));
      std::vector<unsigned> seq(opened, 0u);
      seq.push_back(5);
      seq.insert(seq.end(), changes.size() - opened, 0u);
      EXPECT_EQ(sequence(), seq);

      AlgSwitches sw = model(0)->switches();
      EXPECT_EQ(sw.tuneLoopInt, r.loopInt);
      EXPECT_EQ(sw.tuneLoopExt, r.loopExt);
      EXPECT_EQ(sw.tuneCalExt, r.calExt);
      EXPECT_EQ(sw.tuneCalInt, r.calInt);
      // The driver carries the calibration voltage only in internal open loop.
      EXPECT_NEAR(model(0)->calibrationDriverVolts(), r.i && r.o ? 3.0 : 6.0, 0.03);
    }
  }
}

// On 1B, refresh replaces the loop source and empty load set just chosen with the calibration
// source and both loads.
TEST_F(AlgSignalTest, RefreshOf1BSetsCalibrationSourceAndBothLoads) {
  start(1);
  ASSERT_EQ(TAVO20G_ALG_setRefTuneSourceLoop(&boardA), 0);
  ASSERT_EQ(TAVO20G_ALG_setRefTuneLoadNone(&boardA), 0);
  AlgSwitches sw = model(0)->switches();
  EXPECT_TRUE(sw.tuneSourceLoop && !sw.tuneSourceCal && !sw.tuneLoadExt && !sw.tuneLoadInt);
  ASSERT_EQ(refreshTuneMuxConfiguration(&boardA), 0);
  sw = model(0)->switches();
  EXPECT_TRUE(sw.tuneSourceCal && !sw.tuneSourceLoop && sw.tuneLoadExt && sw.tuneLoadInt);
}

// In internal open loop, the offset read takes at least 10 ms and returns 8192, half of 16384. The
// tune code × 20/16384 must recover the 5 V calibration within 0.06 V.
TEST_F(AlgSignalTest, TuneAndOffsetReadsOf2A) {
  start(2);
  ASSERT_EQ(TAVO20G_ALG_setOpenMode(&boardA, 1), 0);
  ASSERT_EQ(TAVO20G_ALG_setCalTuneVoltage(&boardA, 5.0), 0);  // internal open loop: calibration routed
  uint16_t v = 0;
  const uint64_t t0 = platform_clock_ns();
  ASSERT_EQ(TAVO20G_ALG_getOffsetAdcValue(&boardA, &v), 0);
  EXPECT_GE(platform_clock_ns() - t0, 10000000u);
  EXPECT_EQ(v, 8192);
  ASSERT_EQ(TAVO20G_ALG_getTuneAdcValue(&boardA, &v), 0);
  EXPECT_NEAR(v * 20.0 / 16384, 5.0, 0.06);  // the device layer's conversion
}

// ---- detector reads ---------------------------------------------------------------------------

struct DetectorCase {
  int version;
  int64_t f;
  bool x3, pulse;
  // Bits written one frame each, in this order, before the read.
  std::vector<std::pair<unsigned, bool>> select;  // selection bits, in order
  std::vector<unsigned> after;                     // transfers after the selection (offsets, reads +100)
  uint64_t waitNs;
};

TEST_F(AlgSignalTest, DetectorReadPerVersion) {
  // Twenty reads from offset 1.
  const std::vector<unsigned> tenReads2D = [] {
    std::vector<unsigned> v;
    for (int i = 0; i < 20; ++i) v.push_back(101);
    return v;
  }();
  // In pulse mode, a write to offset 7 (the DAC set to 3900, checked below) comes before the
  // reads.
  std::vector<unsigned> dac3900 = {7};
  dac3900.insert(dac3900.end(), tenReads2D.begin(), tenReads2D.end());
  const DetectorCase cases[] = {
      {5, 3000 * MHz, false, false, {{37, 0}, {20, 0}, {35, 1}, {34, 0}, {36, 0}}, tenReads2D, 1000000},
      {5, 7000 * MHz, true, true, {{20, 1}, {34, 1}, {36, 0}}, dac3900, 1000000},
      {3, 3000 * MHz, false, false, {{35, 1}, {34, 0}, {36, 0}}, {101, 101, 0, 0}, 1000000},
      {4, 1000 * MHz, false, false, {{37, 1}, {36, 1}}, {101, 101, 0, 0}, 1000000},
  };
  for (const DetectorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " f " << c.f);
    start(c.version);
    dut("power -20\n");
    // The unary plus turns the capture-less lambda into the function pointer the hook takes.
    vlhooks_setCalHasPowerDetectorX3(c.x3 ? +[] { return 1; } : nullptr);
    ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{c.f, 0}), 0);
    boardA.alg1.pulseMode = c.pulse;
    const Bytes before = driverImage(boardA);
    bus.clearLog();
    const uint64_t t0 = platform_clock_ns();
    uint16_t v = 0;
    ASSERT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &v), 0);
    EXPECT_GE(platform_clock_ns() - t0, c.waitNs);
    // sim_algDetectorCode(-20) is the code the model gives for the -20 dBm DUT configured above.
    EXPECT_EQ(v, sim_algDetectorCode(-20));

    // Expected log: one register frame per selection bit, then the row's later transfers.
    std::vector<unsigned> seq(c.select.size(), 0u);
    seq.insert(seq.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(sequence(), seq);
    std::vector<Bytes> got = registerImages();
    // Only the selection frames are compared; register frames after the read are dropped.
    got.resize(std::min(got.size(), c.select.size()));
    EXPECT_EQ(got, applyChanges(before, c.select));
    if (c.pulse) {
      EXPECT_EQ(chip<AD5640Model>(0, 7)->code(), 3900u);
    }
  }
}

// With the prescaler threshold at 2030 and 7 GHz, the divider is in use (ratio 4). The read must
// switch its power bit off, wait at least 15 ms (2A) or 20 ms (1B), and end with ratio 4 again.
TEST_F(AlgSignalTest, DetectorReadOf2AAnd1BRestoresThePath) {
  for (int version : {2, 0}) {
    SCOPED_TRACE(version);
    start(version);
    dut("power -20\n");
    ASSERT_EQ(TAVO20G_ALG_setPrescalerThresholdFrequency(&boardA, 2030), 0);
    ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{7000 * MHz, 0}), 0);
    const Bytes before = driverImage(boardA);
    const AlgSignal sig = model(0)->signal();
    ASSERT_EQ(sig.prescaler, 4u);
    bus.clearLog();
    const uint64_t t0 = platform_clock_ns();
    uint16_t v = 0;
    ASSERT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &v), 0);
    EXPECT_GE(platform_clock_ns() - t0, version == 2 ? 15000000u : 20000000u);
    EXPECT_EQ(v, sim_algDetectorCode(-20));
    // The read ran with the divider off, and the frequency setting put it back.
    const int detector = 160 + (version <= 1 ? 2 : 1);
    const unsigned powerBit = version <= 1 ? 1 : 0;
    Bytes atRead;
    // Keeps the last register image written before the first detector read, which is the state the
    // read ran under.
    for (const SpiLogEntry& e : transfers()) {
      if (e.request == VLKO_READ && e.slave == detector) break;
      if (e.request == VLKO_WRITE && e.slave == 160) atRead.assign(e.wire.rbegin(), e.wire.rend());
    }
    ASSERT_FALSE(atRead.empty());
    EXPECT_EQ(atRead[0] >> powerBit & 1, 0);
    EXPECT_EQ(before[0] >> powerBit & 1, 1);
    EXPECT_EQ(model(0)->signal().prescaler, 4u);
  }
  start(0);
  // At 20001 MHz the read fails with -200 before any transfer.
  ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{20001 * MHz, 0}), 0);
  bus.clearLog();
  uint16_t v = 7;
  EXPECT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &v), -200);
  EXPECT_TRUE(transfers().empty());
}

TEST_F(AlgSignalTest, DetectorPowerRoundTripsThroughTheDefaultConversion) {
  for (int version : {0, 2, 3, 5}) {
    for (double dbm : {-60.3, -20.0, 0.0, 12.7}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " " << dbm << " dBm");
      start(version);
      dut("power " + std::to_string(dbm) + "\nfrequency 5e9\n");
      ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{5000 * MHz, 0}), 0);
      uint16_t v = 0;
      ASSERT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &v), 0);
      // The tolerance 10/16384/0.0195 ≈ 0.031 dB is one ADC code under defaultPower's slope.
      EXPECT_NEAR(defaultPower(v), dbm, 10.0 / 16384 / 0.0195);
    }
  }
  start(3);
  // With no DUT, the read still succeeds and overwrites v with 0.
  dut("present 0\n");
  uint16_t v = 1;
  ASSERT_EQ(TAVO20G_ALG_getDutPowerAdcValue(&boardA, &v), 0);
  EXPECT_EQ(v, 0);
}

// On 2A, the reference read takes at least 20 ms and leaves refInternal 0 with externalLo set;
// version 3 rejects it with -241.
TEST_F(AlgSignalTest, ReferencePowerOf2ALeavesTheExternalReference) {
  start(2);
  int16_t v = 0;
  const uint64_t t0 = platform_clock_ns();
  ASSERT_EQ(TAVO20G_ALG_getRefPowerAdcValue(&boardA, &v), 0);
  EXPECT_GE(platform_clock_ns() - t0, 20000000u);
  EXPECT_EQ(boardA.alg1.refInternal, 0);
  EXPECT_TRUE(model(0)->switches().externalLo);
  start(3);
  EXPECT_EQ(TAVO20G_ALG_getRefPowerAdcValue(&boardA, &v), -241);
}

// ---- attenuator and preamplifier --------------------------------------------------------------

TEST_F(AlgSignalTest, DutAttenuationRequestsTheAmplifierPath) {
  // Above 63 steps the chip gets steps - 64 and the amplifier path is requested: 70 gives 6 and
  // 126 gives 62. 127 fails with -224 and the chip stays at 62. The preamplifier is checked only
  // after setFrequency.
  start(0);
  ASSERT_EQ(TAVO20G_ALG_setRefExternalDirect(&boardA), 0);
  const struct {
    uint32_t steps;
    int rc;
    unsigned chipSteps;
    bool amp;
  } cases[] = {{10, 0, 10, false}, {70, 0, 6, true}, {126, 0, 62, true}, {127, -224, 62, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    EXPECT_EQ(TAVO20G_ALG_setDUTAttenuation(&boardA, c.steps), c.rc);
    EXPECT_EQ(chip<HMC624Model>(0, 1)->steps(), c.chipSteps);
    ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{3000 * MHz, 0}), 0);
    EXPECT_EQ(model(0)->pathState().preamplifier, c.amp);
  }
  start(3);
  // Version 3 rejects the attenuation with -113.
  EXPECT_EQ(TAVO20G_ALG_setDUTAttenuation(&boardA, 10), -113);
}

// On 2C, the preamplifier can be switched on path 0 (1 GHz) but enabling it on path 1 (3 GHz)
// fails with -241. On 2A, enabling succeeds and isPreamplifierEnabled reports 1.
TEST_F(AlgSignalTest, PreamplifierByVersionAndPath) {
  start(4);
  ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{1000 * MHz, 0}), 0);  // path 0
  ASSERT_EQ(TAVO20G_ALG_disablePreamplifier(&boardA), 0);
  EXPECT_FALSE(model(0)->pathState().preamplifier);
  ASSERT_EQ(TAVO20G_ALG_enablePreamplifier(&boardA), 0);
  EXPECT_TRUE(model(0)->pathState().preamplifier);
  ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, vlfreq{3000 * MHz, 0}), 0);  // path 1
  EXPECT_EQ(TAVO20G_ALG_enablePreamplifier(&boardA), -241);

  start(2);
  ASSERT_EQ(TAVO20G_ALG_enablePreamplifier(&boardA), 0);
  EXPECT_TRUE(model(0)->pathState().preamplifier);
  EXPECT_EQ(TAVO20G_ALG_isPreamplifierEnabled(&boardA), 1);
}

}  // namespace
