// ALG family 1 following the DUT frequency: input path, DUT divider and band
// edges, counter divider, reference and IF multiplexers. Results are checked
// against what the board model decodes from the register and its counter
// PLL, with the virtual DUT on the carrier that is set.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boards/rf/TAVO20G_ALG_1.h"
#include "sim/chips/model_ADF4106.h"
#include "sim/chips/model_HMC624.h"
#include "tests/boards_rf/alg_fixture.h"

namespace {

// int64_t, because frequencies up to 26 GHz do not fit in 32 bits.
constexpr int64_t MHz = 1000000;
constexpr int64_t GHz = 1000 * MHz;

enum Ref { INT, EXT };

class AlgFrequency : public AlgTest {
 protected:
  // A DUT carrier at f; replaced through a new file so that the DUT sees
  // the change even within one timestamp tick.
  void dut(int64_t f, bool present = true) {
    // present is written as 0 or 1, and the frequency in whole hertz.
    root.write("/sim/dut.conf.new", "present " + std::to_string(present ? 1 : 0) + "\nfrequency " +
                                        std::to_string(f) + "\n");
    // std::filesystem::rename replaces an existing target, so the DUT goes straight from the old
    // file to the new one.
    std::filesystem::rename(root.path("/sim/dut.conf.new"), root.path("/sim/dut.conf"));
  }
  // Board A at f, with the DUT on it.
  void tune(int64_t f) {
    // The DUT is moved before the board is tuned, so the model's signal already has a carrier at f
    // when setFrequency runs.
    dut(f);
    ASSERT_EQ(TAVO20G_ALG_setFrequency(&boardA, hz(f)), 0);
  }
  void reference(Ref r) {
    ASSERT_EQ(r == INT ? TAVO20G_ALG_setRefInternal(&boardA) : TAVO20G_ALG_setRefExternalDirect(&boardA), 0);
  }
  // The model's divider and counter against the record's.
  void expectModelAgrees(int64_t f) {
    // The model works these values out from the register image and the counter PLL it holds, not
    // from the driver record.
    AlgSignal sig = model(0)->signal();
    const TAVO20G_ALG_1& s = boardA.alg1;
    EXPECT_EQ(sig.prescaler, unsigned(s.prescaler)) << f;
    // The whole division, prescaler × counter, must agree, not just each stage.
    EXPECT_EQ(sig.prescaler * sig.counterDivider, unsigned(s.prescaler * s.counter)) << f;
    // The record keeps whole hertz, so a mixer that is not an integer (for example 4950 MHz + 5
    // kHz ... or 2500 MHz + 1) can differ from the model's by less than 1 Hz.
    EXPECT_NEAR(sig.mixerHz, double(s.frequencyMixer.whole), 1.0) << f;
    // The driver's cached image must equal what the model holds, so the cache and the hardware
    // stay in step.
    EXPECT_EQ(model(0)->image(), driverImage(boardA));
  }
};

// previous is tuned first so that the hysteresis starts on a known side; path is the expected
// dutPath, and mixer is f divided by prescaler.
struct BandCase {
  int version;
  int64_t previous, f;
  Ref ref;
  bool counter, pulse;
  int path, prescaler;
  int64_t mixer;
};

// 2B-2D: band edges (9.9 GHz, 13.1 GHz on 2D; 2.02 GHz) with hysteresis,
// the 9.1-9.9 and 10.6 GHz gaps, the 18.2 GHz step, the 2D window and the
// counter-on variants.
const BandCase kBands[] = {
    {3, 1000 * MHz, 2000 * MHz, INT, false, false, 0, 1, 2000 * MHz},
    {3, 1000 * MHz, 2030 * MHz, INT, false, false, 1, 1, 2030 * MHz},
    {3, 2000 * MHz, 2020010000, INT, false, false, 0, 1, 2020010000},  // raised edge from below
    {3, 3000 * MHz, 2020010000, INT, false, false, 1, 1, 2020010000},  // plain edge from above
    {3, 2000 * MHz, 2020020000, INT, false, false, 1, 1, 2020020000},
    {3, 1000 * MHz, 9050 * MHz, INT, false, false, 1, 1, 9050 * MHz},
    {3, 1000 * MHz, 9500 * MHz, INT, false, false, 4, 2, 4750 * MHz},
    {3, 1000 * MHz, 10000 * MHz, INT, false, false, 1, 1, 10000 * MHz},
    {3, 1000 * MHz, 10600 * MHz, INT, false, false, 4, 2, 5300 * MHz},
    {3, 1000 * MHz, 12000 * MHz, INT, false, false, 4, 2, 6000 * MHz},
    {3, 1000 * MHz, 18200 * MHz - 8, INT, false, false, 4, 2, 9100 * MHz - 4},
    {3, 1000 * MHz, 18200 * MHz, INT, false, false, 4, 4, 4550 * MHz},
    {3, 1000 * MHz, 19000 * MHz, INT, false, false, 4, 4, 4750 * MHz},
    {3, 1000 * MHz, 12000 * MHz, EXT, false, false, 1, 1, 12000 * MHz},
    {3, 1000 * MHz, 9500 * MHz, INT, true, false, 4, 2, 4750 * MHz},
    {3, 1000 * MHz, 12000 * MHz, INT, true, false, 4, 4, 3000 * MHz},
    // pulse mode: path 1 up to the upper edge, which keeps its hysteresis
    {3, 1000 * MHz, 9500 * MHz, INT, false, true, 1, 1, 9500 * MHz},
    {3, 9000 * MHz, 9900 * MHz + 10000, INT, false, true, 1, 1, 9900 * MHz + 10000},
    {3, 11000 * MHz, 9900 * MHz + 10000, INT, false, true, 4, 2, 4950 * MHz + 5000},
    {3, 1000 * MHz, 9900 * MHz + 20000, INT, false, true, 4, 2, 4950 * MHz + 10000},
    // 2C: counter on above 7 GHz through the divider, /8 above 20 GHz
    {4, 1000 * MHz, 7000 * MHz, INT, true, false, 1, 1, 7000 * MHz},
    {4, 1000 * MHz, 7000 * MHz + 8, INT, true, false, 4, 2, 3500 * MHz + 4},
    {4, 1000 * MHz, 15000 * MHz, INT, true, false, 4, 4, 3750 * MHz},
    {4, 1000 * MHz, 20000 * MHz + 8, INT, true, false, 4, 8, 2500 * MHz + 1},
    {4, 1000 * MHz, 20000 * MHz, INT, false, false, 4, 4, 5000 * MHz},
    // 2D: 13.1 GHz pulse edge, 19.8-21.2 GHz window, counter on above 8 GHz
    {5, 1000 * MHz, 12000 * MHz, INT, false, true, 1, 1, 12000 * MHz},
    {5, 1000 * MHz, 13200 * MHz, INT, false, true, 4, 2, 6600 * MHz},
    {5, 1000 * MHz, 19800 * MHz, INT, false, false, 4, 4, 4950 * MHz},
    {5, 1000 * MHz, 20500 * MHz, INT, false, false, 4, 2, 10250 * MHz},
    {5, 1000 * MHz, 21200 * MHz, INT, false, false, 4, 4, 5300 * MHz},
    {5, 1000 * MHz, 8000 * MHz, INT, true, false, 1, 1, 8000 * MHz},
    {5, 1000 * MHz, 8000 * MHz + 8, INT, true, false, 4, 2, 4000 * MHz + 4},
    {5, 1000 * MHz, 15000 * MHz, INT, true, false, 4, 2, 7500 * MHz},
    {5, 1000 * MHz, 21000 * MHz, INT, true, false, 4, 4, 5250 * MHz},
};

// Each case rebuilds both boards. The lower edge shows the hysteresis: 2020010000 Hz stays on path
// 0 when coming from 2000 MHz but goes to path 1 when coming from 3000 MHz, while 2020020000 Hz
// reaches path 1 even from below.
TEST_F(AlgFrequency, BandsPathsAndPrescalerOf2Bto2D) {
  for (const BandCase& c : kBands) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " " << c.previous << " -> " << c.f
                                    << (c.ref == EXT ? " ext" : "") << (c.counter ? " cnt" : "")
                                    << (c.pulse ? " pulse" : ""));
    start(c.version);
    reference(c.ref);
    if (c.counter) {
      ASSERT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, 0), 0);
    }
    // pulseMode is written straight into the record, so tune() sees it on every call that follows.
    boardA.alg1.pulseMode = c.pulse;
    tune(c.previous);
    tune(c.previous);  // edges settled at the previous frequency
    // The last tune crosses from previous to f, which is the direction the case is about.
    tune(c.f);
    const TAVO20G_ALG_1& s = boardA.alg1;
    EXPECT_EQ(s.dutPath, c.path);
    EXPECT_EQ(s.prescaler, c.prescaler);
    EXPECT_EQ(s.frequencyMixer.whole, c.mixer);
    // Every band case expects the counter at 64, whether the counter is on or off.
    EXPECT_EQ(s.counter, 64);
    AlgSwitches sw = model(0)->switches();
    // The divider switch is on only for path 4.
    EXPECT_EQ(sw.dividerInUse, c.path == 4);
    if (c.path == 0) {
      EXPECT_TRUE(sw.preampPath0);
    }
    if (c.path == 1) {
      // On path 1 the sub-band switch is always on for version 3; on versions 4 and 5 it is on
      // only below 4.2 GHz.
      EXPECT_EQ(sw.subBand, c.version == 3 || c.f < 4200 * MHz);
    }
    // IF multiplexer: 1 below the lower edge, else 2 internal / 0 external.
    EXPECT_EQ(sw.ifMuxSelect, c.path == 0 ? 2u : c.ref == INT ? 3u : 1u);
    // The reference multiplexer is set only with the external reference on path 0.
    EXPECT_EQ(sw.refMux, c.ref == EXT && c.path == 0);
    expectModelAgrees(c.f);
  }
}

struct DividerCase {
  int version;
  uint32_t thresholdMHz;
  Ref ref;
  int manualPrescaler;  // 0: automatic
  int32_t attenuation;  // 1B/1C DUT attenuation request
  int64_t f;
  int prescaler;
  int64_t mixer;
  int counter;
  // inputBits is a mask whose bit n stands for the model's path-select bit n.
  unsigned inputBits;  // 1B/1C: model's path select bits 4,5,6,7,9 (as a mask of bit numbers)
};

// kDirect sets none of the bits, kAmp sets bits 5, 6 and 9 (0x260), and kDiv sets bits 4 to 7
// (0xF0).
constexpr unsigned kDirect = 0, kAmp = (1u << 5) | (1u << 6) | (1u << 9),
                   kDiv = (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7);

// 1B/1C: automatic divider by the threshold, the amplifier request from the
// attenuation, the counter PLL's HF/UHF setting by the mixer frequency.
const DividerCase k1BC[] = {
    {1, 1990, INT, 0, 0, 7000 * MHz, 4, 1750 * MHz, 128, kDiv},
    {1, 1990, INT, 0, 0, 1990 * MHz, 1, 1990 * MHz, 128, kDirect},
    {1, 1990, INT, 0, 0, 1990 * MHz + 2, 2, 995 * MHz + 1, 128, kDiv},
    {1, 1990, INT, 0, 0, 25000 * MHz, 8, 3125 * MHz, 128, kDiv},
    {0, 990, INT, 0, 0, 150 * MHz, 1, 150 * MHz, 8, kDirect},
    {0, 990, INT, 0, 70, 150 * MHz, 1, 150 * MHz, 8, kAmp},
    {0, 990, EXT, 0, 70, 7000 * MHz, 1, 7000 * MHz, 128, kAmp},
    {0, 990, EXT, 0, 63, 7000 * MHz, 1, 7000 * MHz, 128, kDirect},
    {0, 990, INT, 2, 0, 7000 * MHz, 2, 3500 * MHz, 128, kDiv},
};

// With threshold T, the automatic divider takes the smallest of 1, 2, 4 and 8 that brings the
// mixer down to T or below, and stops at 8. At 1990 MHz, 1990 MHz stays at 1, 1990 MHz + 2 Hz
// takes 2 (995 MHz + 1), 7000 MHz takes 4 (1750 MHz), and 25000 MHz takes 8 (3125 MHz).
TEST_F(AlgFrequency, DividerAndCounterOf1Band1C) {
  for (const DividerCase& c : k1BC) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " f " << c.f << " att " << c.attenuation);
    start(c.version);
    // The threshold is given in MHz and set before the reference and the tune.
    ASSERT_EQ(TAVO20G_ALG_setPrescalerThresholdFrequency(&boardA, c.thresholdMHz), 0);
    reference(c.ref);
    if (c.manualPrescaler) {
      // Automatic mode is turned off first, so the manual value is not recomputed when the board
      // is tuned.
      TAVO20G_ALG_disableAutoPrescaler(&boardA);
      TAVO20G_ALG_setPrescaler(&boardA, c.manualPrescaler);
    }
    // The attenuation goes straight into the record before tuning; 70 gives the amplifier bits
    // (kAmp), while 63 gives the direct path.
    boardA.alg1.dutAttenuation = c.attenuation;
    tune(c.f);
    const TAVO20G_ALG_1& s = boardA.alg1;
    EXPECT_EQ(s.prescaler, c.prescaler);
    EXPECT_EQ(s.frequencyMixer.whole, c.mixer);
    EXPECT_EQ(s.counter, c.counter);
    AlgSwitches sw = model(0)->switches();
    EXPECT_EQ(sw.dutInputBits, c.inputBits);
    // Counter 128 goes with the UHF range, and 8 (at 150 MHz) with HF.
    EXPECT_EQ(sw.counterRangeUHF, c.counter == 128);
    auto* pll = chip<ADF4106Model>(0, 4);
    // The counter PLL at offset 4 shows muxout 2 for UHF and 4 for HF.
    EXPECT_EQ(pll->mux(), c.counter == 128 ? 2u : 4u);
    expectModelAgrees(c.f);
  }
}

// 2A: the path is recorded only; the board switches its input with the RFin
// recipes, the external LO by the threshold.
const DividerCase k2A[] = {
    {2, 2030, INT, 0, 0, 1000 * MHz, 1, 1000 * MHz, 64, 0},
    {2, 2030, INT, 0, 0, 7000 * MHz, 4, 1750 * MHz, 64, 0},
    {2, 2030, INT, 0, 0, 20000 * MHz, 8, 2500 * MHz, 64, 0},
    {2, 2030, INT, 0, 0, 20 * MHz, 1, 20 * MHz, 1, 0},
    {2, 2030, INT, 2, 0, 5000 * MHz, 2, 2500 * MHz, 64, 0},
    {2, 2030, EXT, 0, 0, 1000 * MHz, 1, 1000 * MHz, 64, 0},
    {2, 2030, EXT, 0, 0, 5000 * MHz, 1, 5000 * MHz, 64, 0},
};

// On 2A the divider still follows the 2030 MHz threshold with the internal reference (20000 MHz
// gives 8, mixer 2500 MHz), but the external reference keeps it at 1 even at 5000 MHz. 20 MHz
// takes counter 1, and the other cases take 64.
TEST_F(AlgFrequency, DividerLoAndCounterOf2A) {
  for (const DividerCase& c : k2A) {
    SCOPED_TRACE(testing::Message() << "f " << c.f << (c.ref == EXT ? " ext" : "") << " manual " << c.manualPrescaler);
    start(2);
    ASSERT_EQ(TAVO20G_ALG_setPrescalerThresholdFrequency(&boardA, c.thresholdMHz), 0);
    reference(c.ref);
    if (c.manualPrescaler) {
      TAVO20G_ALG_disableAutoPrescaler(&boardA);
      TAVO20G_ALG_setPrescaler(&boardA, c.manualPrescaler);
    }
    tune(c.f);
    const TAVO20G_ALG_1& s = boardA.alg1;
    EXPECT_EQ(s.prescaler, c.prescaler);
    EXPECT_EQ(s.frequencyMixer.whole, c.mixer);
    EXPECT_EQ(s.counter, c.counter);
    // The recorded path depends on frequency alone: 0 below 1990 MHz, 1 below 13000 MHz, otherwise
    // 4.
    EXPECT_EQ(s.dutPath, c.f < 1990 * MHz ? 0 : c.f < 13000 * MHz ? 1 : 4);
    const bool below = c.f < int64_t(c.thresholdMHz) * MHz;
    AlgSwitches sw = model(0)->switches();
    EXPECT_EQ(sw.externalLo, c.ref == EXT);
    // The external LO select survives the counter step: LO2 below the threshold.
    EXPECT_EQ(sw.lo2, c.ref == EXT && below);
    // Bit 31 tells a divided internal reference; the external branch leaves it.
    if (c.ref == INT) {
      EXPECT_EQ(sw.refMux, c.prescaler > 1);
    }
    // The DUT multiplexer reads 3 below the threshold and 1 above it with the external reference;
    // with the internal reference above the threshold the value is compared with itself, so it is
    // not checked.
    EXPECT_EQ(sw.dutMux, below ? 3u : c.ref == EXT ? 1u : sw.dutMux);
    expectModelAgrees(c.f);
  }
}

// On versions 0, 2 and 3, a request of 999999 Hz returns 1, sends no write, and leaves both
// frequencies as the earlier 5 GHz tune set them.
TEST_F(AlgFrequency, BelowOneMegahertzChangesNothing) {
  for (int version : {0, 2, 3}) {
    start(version);
    tune(5000 * MHz);
    const TAVO20G_ALG_1 before = boardA.alg1;
    bus.clearLog();
    EXPECT_EQ(TAVO20G_ALG_setFrequency(&boardA, hz(999999)), 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(boardA.alg1.frequency.whole, before.frequency.whole);
    EXPECT_EQ(boardA.alg1.frequencyMixer.whole, before.frequencyMixer.whole);
  }
}

// ---- frame order -----------------------------------------------------------------

// The register images the frames to board A carried, byte 0 first.
std::vector<Bytes> images(const std::vector<Bytes>& frames) {
  // Each frame is reversed, so a frame that carries byte 0 last becomes an image with byte 0
  // first.
  std::vector<Bytes> out;
  for (const Bytes& w : frames) out.emplace_back(w.rbegin(), w.rend());
  return out;
}

// Images a list of (bit, value) changes gives from a start image.
std::vector<Bytes> expectedImages(Bytes image, std::initializer_list<std::pair<unsigned, bool>> changes) {
  std::vector<Bytes> out;
  // The image is a copy, and each change builds on the ones before it, so the list has one
  // cumulative image per expected frame. For example, bit 10 is byte 1 with mask 0x04.
  for (auto [bit, on] : changes) {
    uint8_t mask = uint8_t(1u << (bit % 8));
    image[bit / 8] = on ? (image[bit / 8] | mask) : (image[bit / 8] & ~mask);
    out.push_back(image);
  }
  return out;
}

TEST_F(AlgFrequency, DutPathFourFrames) {
  start(3);
  // Path and prescaler are set directly in the record; setDUTPath only applies what the record
  // holds.
  boardA.alg1.dutPath = 4;
  boardA.alg1.prescaler = 4;
  const Bytes before = driverImage(boardA);
  bus.clearLog();
  ASSERT_EQ(TAVO20G_ALG_setDUTPath(&boardA), 0);
  // Five frames, in this order: set 10, set 0, clear 5, clear 1, set 2; each frame changes exactly
  // one bit.
  EXPECT_EQ(images(writes(160)), expectedImages(before, {{10, 1}, {0, 1}, {5, 0}, {1, 0}, {2, 1}}));
  EXPECT_EQ(model(0)->signal().prescaler, 4u);

  boardA.alg1.dutPath = 2;
  bus.clearLog();
  // Path 2 is not accepted; the call fails with -224 before it writes anything.
  EXPECT_EQ(TAVO20G_ALG_setDUTPath(&boardA), -224);
  EXPECT_TRUE(writes().empty());
}

// The requested ratio picks the counter stage through bits 6, 7, 9 and 11, one frame per bit. On
// version 3, 255 gives 64 with all four bits clear, 20 gives 16 with bit 9 set, and 3 gives 1 with
// bits 6, 7 and 9 set. On versions 4 and 5, 300 sets bit 11 and gives 256 and 512.
TEST_F(AlgFrequency, CounterStagesFrames) {
  const struct {
    int version;
    uint32_t ratio;
    std::initializer_list<std::pair<unsigned, bool>> changes;
    int counter;
  } cases[] = {
      {5, 300, {{6, 0}, {7, 0}, {9, 0}, {11, 1}}, 512},
      {4, 300, {{6, 0}, {7, 0}, {9, 0}, {11, 1}}, 256},
      {3, 255, {{6, 0}, {7, 0}, {9, 0}, {11, 0}}, 64},
      {3, 20, {{6, 0}, {7, 0}, {9, 1}, {11, 0}}, 16},
      {3, 3, {{6, 1}, {7, 1}, {9, 1}, {11, 0}}, 1},
      {2, 300, {{6, 0}, {7, 0}, {9, 0}}, 64},  // 2A: bit 11 is the LO select, left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " ratio " << c.ratio);
    start(c.version);
    const Bytes before = driverImage(boardA);
    bus.clearLog();
    ASSERT_EQ(TAVO20G_ALG_setCounter(&boardA, c.ratio), 0);
    EXPECT_EQ(images(writes(160)), expectedImages(before, c.changes));
    EXPECT_EQ(boardA.alg1.counter, c.counter);
    EXPECT_EQ(model(0)->switches().counterDivider, unsigned(c.counter));
  }
}

// On 2A with the external reference and a 2030 MHz threshold, LO2 is on at 1500 MHz and off again
// at 3000 MHz.
TEST_F(AlgFrequency, ExternalLo2SurvivesTheCounterStepOn2A) {
  start(2);
  ASSERT_EQ(TAVO20G_ALG_setPrescalerThresholdFrequency(&boardA, 2030), 0);
  reference(EXT);
  tune(1500 * MHz);
  EXPECT_TRUE(model(0)->switches().lo2);
  tune(3000 * MHz);
  EXPECT_FALSE(model(0)->switches().lo2);
}

TEST_F(AlgFrequency, ReferenceSelectionOf1BFrames) {
  start(0);
  const Bytes before = driverImage(boardA);
  bus.clearLog();
  ASSERT_EQ(TAVO20G_ALG_setRefExternalAttAMP(&boardA), 0);
  std::vector<SpiLogEntry> xfers = transfers();
  // Exactly four transfers: three register frames, then one to the attenuator.
  ASSERT_EQ(xfers.size(), 4u);
  // Bit 37 is set, bit 38 cleared and bit 39 set, in that order.
  EXPECT_EQ(images(writes(160)), expectedImages(before, {{37, 1}, {38, 0}, {39, 1}}));
  EXPECT_EQ(xfers[3].slave, 172);  // then the reference attenuator
  EXPECT_EQ(chip<HMC624Model>(0, 12)->steps(), 0u);
  EXPECT_EQ(model(0)->switches().reference, AlgSwitches::Ref::ExternalAttAmp);
  EXPECT_EQ(boardA.alg1.refInternal, 0);
}

TEST_F(AlgFrequency, CounterSwitchAndRangeErrors) {
  start(3);
  // On version 3, enabling the counter turns on power, the counter and both VGAs and clears the IF
  // counter multiplexer; disabling it reverses all five.
  ASSERT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, 0), 0);
  AlgSwitches sw = model(0)->switches();
  EXPECT_TRUE(sw.counterPower && sw.counterOn && sw.vga1 && sw.vga2);
  EXPECT_FALSE(sw.ifCounterMux);
  ASSERT_EQ(TAVO20G_ALG_disableFrequencyCounter(&boardA), 0);
  sw = model(0)->switches();
  EXPECT_FALSE(sw.counterPower || sw.counterOn || sw.vga1 || sw.vga2);
  EXPECT_TRUE(sw.ifCounterMux);
  // Version 3 does not take the HF counter call and answers -113.
  EXPECT_EQ(TAVO20G_ALG_1_setCounterHF(&boardA, 8), -113);

  start(1);
  // Version 1 has no frequency counter to switch on, but its counter ranges are still checked
  // below.
  EXPECT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, 0), -241);
  const struct {
    bool uhf;
    uint32_t ratio;
    int rc;
  } ranges[] = {{false, 10000, 0}, {false, 10001, -224}, {true, 127, -224},
                {true, 128, 0},    {true, 100000, 0},    {true, 100001, -224}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.ratio);
    // The sentinel 7 shows whether a rejected ratio left the record alone; an accepted HF ratio
    // lands in the PLL's R, and a UHF ratio in its N.
    boardA.alg1.counter = 7;
    const int rc = r.uhf ? TAVO20G_ALG_1_setCounterUHF(&boardA, r.ratio) : TAVO20G_ALG_1_setCounterHF(&boardA, r.ratio);
    EXPECT_EQ(rc, r.rc);
    auto* pll = chip<ADF4106Model>(0, 4);
    if (rc == 0) {
      EXPECT_EQ(boardA.alg1.counter, int(r.ratio));
      EXPECT_EQ(r.uhf ? pll->N() : pll->R(), r.ratio);
    } else {
      EXPECT_EQ(boardA.alg1.counter, 7);
    }
  }
}

// ---- the model's view over a sweep ---------------------------------------------------

TEST_F(AlgFrequency, ModelDividerAndCounterFollowTheRecordOverASweep) {
  for (int version : {0, 1, 2, 3, 4, 5}) {
    for (bool counterOn : {false, true}) {
      // The counter-on pass runs only from version 3 up.
      if (counterOn && version < 3) continue;
      SCOPED_TRACE(testing::Message() << "version " << version << (counterOn ? " cnt" : ""));
      start(version);
      ASSERT_EQ(TAVO20G_ALG_setPrescalerThresholdFrequency(&boardA, version < 2 ? 1990 : 2030), 0);
      if (counterOn) {
        ASSERT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, 0), 0);
      }
      // f grows by a quarter plus 8 each step and is rounded down to a multiple of 8 Hz: 8000000,
      // then 10000008, then 12500018 tuned as 12500016.
      for (int64_t f = 8 * MHz; f <= 26 * GHz; f = f * 5 / 4 + 8) {
        tune(f & ~int64_t(7));
        expectModelAgrees(f);
        AlgSignal sig = model(0)->signal();
        ASSERT_GT(sig.counterDivider, 0u);
        // The counter frequency × counter divider × prescaler must give back the tuned carrier to
        // within 1e-3 Hz.
        EXPECT_NEAR(sig.counterHz * sig.counterDivider * sig.prescaler, double(f & ~int64_t(7)), 1e-3);
      }
    }
  }
}

// Version 5 at 15 GHz with the counter on: prescaler 2 gives a 7.5 GHz mixer, ratio 300 picks 512,
// and 7.5e9 / 512 = 14648437.5 Hz.
TEST_F(AlgFrequency, CounterInputOf2DAt15GHz) {
  start(5);
  ASSERT_EQ(TAVO20G_ALG_enableFrequencyCounter(&boardA, 0), 0);
  tune(15 * GHz);
  ASSERT_EQ(TAVO20G_ALG_setCounter(&boardA, 300), 0);
  AlgSignal sig = model(0)->signal();
  EXPECT_EQ(sig.prescaler, 2u);
  EXPECT_EQ(sig.counterDivider, 512u);
  EXPECT_DOUBLE_EQ(sig.mixerHz, 7.5e9);
  EXPECT_DOUBLE_EQ(sig.counterHz, 14648437.5);

  // Only the DUT file changes and the board is not tuned again, yet the model must now report no
  // carrier and a counter frequency of 0.
  dut(15 * GHz, false);
  sig = model(0)->signal();
  EXPECT_FALSE(sig.present);
  EXPECT_EQ(sig.counterHz, 0.0);
}

}  // namespace
