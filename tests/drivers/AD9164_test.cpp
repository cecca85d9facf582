/*
 * Exercises the AD9164 DAC driver against a register model on the simulated SPI bus. The fixture
 * attaches the model at slave 0x0C4, runs AD9164_init and clears the log, so every test starts
 * from the driver's defaults and sees only the frames its own calls produce; TearDown detaches the
 * slave again. Expected frames are built with w1 and w6 in the driver's wire layout. Tripwire sits
 * between bus and model to make a chosen later write fail. Debug text goes to captured stdout
 * through the shared debug globals, and the timeout tests switch to the virtual clock so that
 * their waits cost no real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/AD9164.h"
#include "drivers/chipdriver.h"
#include "platform/clock.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_AD9164.h"
#include "foundation/printd.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr unsigned kSlave = 0x0C4;
constexpr double kPi = 3.14159265358979323846;
using RegWrites = std::vector<std::pair<unsigned, uint8_t>>;

vlfreq hz(int64_t f, uint64_t frac = 0) { return vlfreq{f, frac}; }

// Write frame of one register.
Bytes w1(unsigned reg, uint8_t v) { return {uint8_t(reg >> 8), uint8_t(reg), v}; }
// Write frame of a 48-bit value at first..first+5, highest register first.
Bytes w6(unsigned first, uint64_t v) {
  // The instruction names the highest register, and the frame counts down from there, so the
  // value's top byte lands in first+5 and its low byte in first; for example, w6(0x114, word)
  // starts with 0x01, 0x19.
  const unsigned top = first + 5;
  Bytes b{uint8_t(top >> 8), uint8_t(top)};
  for (int k = 5; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
  return b;
}

// The fourteen frames AD9164_configureDacStartup sends, in order; the first carries spiConfig,
// which is 0 after init. Tests index past them (position 14 is the first NCO frame), and the trip
// counts below assume this length.
const std::vector<Bytes> kStartupFrames = {
    w1(0x000, 0x00), w1(0x0D2, 0x52), w1(0x0D2, 0xD2), w1(0x606, 0x02), w1(0x607, 0x00),
    w1(0x604, 0x01), w1(0x058, 0x03), w1(0x090, 0x1E), w1(0x080, 0x00), w1(0x040, 0x00),
    w1(0x09E, 0x85), w1(0x091, 0xE9), w1(0x0E8, 0x20), w1(0x152, 0x00),
};

// floor(2^48 / 30) and floor(2^95 / 30) split into word and residue.
constexpr uint64_t kWord100M = 0x088888888888;
// The residue is the fraction of 2^48/30 beyond the word, which is 8/15, scaled by 2^47: 8/15 x
// 2^47 floors to 0x444444444444.
constexpr uint64_t kResidue100M = 0x444444444444;

// Passes the chip's frames to the model; after `pass` writes the next write
// request fails (the SPI layer's retry included).
class Tripwire : public SpiModel {
 public:
  // left_ counts the writes still allowed through; the model sees every frame, including the one
  // that arms the failure.
  Tripwire(AD9164Model& m, int pass) : m_(m), left_(pass) {}
  void select(const SpiXfer& x) override { m_.select(x); }
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override {
    m_.write(x, wire, n);
    // The frame that brings the count to zero still reaches the model; only the request after it
    // fails. With pass 0 the count goes negative and never trips, which is why that case uses
    // failNextTransfer instead.
    if (--left_ == 0) sim_bus().failNext(2, -5, VLKO_WRITE);
  }
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override { m_.read(x, wire, n); }
  void deselect(const SpiXfer& x) override { m_.deselect(x); }

 private:
  AD9164Model& m_;
  int left_;
};

class AD9164Test : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    bus.attach(kSlave, &model);
    AD9164_init(&dac, kSlave);
    bus.clearLog();
  }
  void TearDown() override {
    bus.detach(kSlave);
    DriverTest::TearDown();
  }
  // Replaces the model on the slave with a Tripwire around it; the wrapper stays attached until a
  // test attaches the bare model again, as the loops below do.
  void tripAfter(int writes) {
    trip = std::make_unique<Tripwire>(model, writes);
    bus.attach(kSlave, trip.get());
  }
  // Turns on the driver's debug prints and sends them to stdout so that CaptureStdout can compare
  // them.
  static void debugToStdout() {
    debugEnabled = 1;
    debugTarget = 0;
  }
  AD9164Model model;
  std::unique_ptr<Tripwire> trip;
  AD9164 dac{};
};

TEST_F(AD9164Test, InitSetsDefaultsAndSendsNothing) {
  AD9164 d;
  // The 0x5A fill shows that init sets each checked field itself.
  memset(&d, 0x5A, sizeof d);
  debugToStdout();
  CaptureStdout();
  AD9164_init(&d, kSlave);
  EXPECT_EQ(GetCapturedStdout(), "AD9164_init()\n");
  // Init only fills the image; no frame reaches the bus until a call that writes.
  EXPECT_TRUE(bus.log().empty());
  EXPECT_STREQ(vlspi_getSlaveName(kSlave), "AD9164");
  EXPECT_EQ(d.address, kSlave);
  EXPECT_EQ(d.ftw.width, 48u);
  EXPECT_EQ(d.ftw.in.whole, 3000000000);
  EXPECT_EQ(d.ftw.out.whole, 100000000);
  // 100 MHz out of a 3 GHz clock is 1/30 of the 48-bit range, which is the kWord100M value.
  EXPECT_EQ(d.ftw.ftw, kWord100M);
  EXPECT_EQ(d.selectedHopf, 1);
  EXPECT_EQ(d.residue, 0u);
  EXPECT_EQ(d.mode, AD9164_MODE_NORMAL);
  EXPECT_EQ(d.outputPathDivider, 1);
  EXPECT_EQ(d.outputPathMultiplier, 1);
  EXPECT_EQ(d.spiConfig, 0);
  EXPECT_EQ(d.datapath, 0);
  EXPECT_EQ(AD9164_getAnalogFullscaleCurrent(&d), 1023u);
  EXPECT_EQ(d.interpolation, 0x81);
  EXPECT_EQ(d.cdrMode, 0x28);
  EXPECT_EQ(d.refClkDiv, 4);
  EXPECT_EQ(d.link[AD9164_LINK_NP], 0x0F);
  EXPECT_EQ(d.link[AD9164_LINK_S], 1);
  EXPECT_EQ(d.link[AD9164_LINK_DID], 0);
  EXPECT_EQ(d.crossbar[0], 0x08);
  EXPECT_EQ(d.crossbar[3], 0x3E);
  EXPECT_EQ(d.dataInterface, 0);
  EXPECT_EQ(d.lanes, 0);
  EXPECT_EQ(d.hopf[30].ftw, 0u);
  EXPECT_EQ(d.phase, 0);
}

TEST_F(AD9164Test, WriteFrameStreamsDownFromTheLastRegister) {
  const uint8_t data[3] = {0x11, 0x22, 0x30};
  // 0x7FFE + 2 = 0x8000 does not fit in 15 bits, so the top-register instruction wraps to 0x0000,
  // while the first byte still lands at 0x7FFE.
  EXPECT_EQ(AD9164_write(&dac, 0x7FFE, 3, data), 0);  // instruction wraps to 15 bits
  EXPECT_EQ(AD9164_write(&dac, 0x12A, 3, data), 0);
  // Data bytes go out reversed: the last buffer byte goes first, to the highest register, so
  // 0x12A..0x12C read back as 0x302211.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x00, 0x00, 0x30, 0x22, 0x11}, {0x01, 0x2C, 0x30, 0x22, 0x11}}));
  EXPECT_EQ(model.regs(0x12A, 3), 0x302211u);
  EXPECT_EQ(model.reg(0x7FFE), 0x11u);
  for (const SpiLogEntry& e : transfers()) {
    EXPECT_EQ(e.mode, 0u);
    EXPECT_EQ(e.held, -1);
  }
  EXPECT_EQ(model.wrongModeFrames(), 0);
  EXPECT_EQ(model.badFrames(), 0);
}

TEST_F(AD9164Test, BadAccessesSendNothing) {
  uint8_t buf[9] = {};
  // Lengths above 8, a zero length and a null buffer are refused with -200 before any transfer.
  EXPECT_EQ(AD9164_write(&dac, 0x100, 9, buf), -200);
  EXPECT_EQ(AD9164_write(&dac, 0x100, 0, buf), -200);
  EXPECT_EQ(AD9164_write(&dac, 0x100, 1, nullptr), -200);
  EXPECT_EQ(AD9164_read(&dac, 0x100, 1, nullptr), -200);
  EXPECT_EQ(AD9164_read(&dac, 0x100, 9, buf), -200);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9164Test, ReadHoldsTheSelectAndPutsTheFirstRegisterInByteZero) {
  model.setReg(0x004, 0x64);
  model.setReg(0x005, 0x91);
  uint8_t id[2] = {0xEE, 0xEE};
  // The read sends the instruction for the top register 0x005 with the read bit 0x80, yet id[0]
  // receives the lowest register, 0x004.
  EXPECT_EQ(AD9164_read(&dac, 0x004, 2, id), 0);
  EXPECT_EQ(id[0], 0x64);
  EXPECT_EQ(id[1], 0x91);
  const auto log = bus.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].request, VLKO_SELECT);
  EXPECT_EQ(log[1].request, VLKO_WRITE);
  EXPECT_EQ(log[1].wire, (Bytes{0x80, 0x05}));
  EXPECT_EQ(log[1].held, int(kSlave));
  EXPECT_EQ(log[2].request, VLKO_READ);
  EXPECT_EQ(log[2].held, int(kSlave));
  EXPECT_EQ(log[2].board, 0u);
  // Instruction and data share one transaction under the held select, which the final deselect
  // releases.
  EXPECT_EQ(log[2].txn, log[1].txn);
  EXPECT_EQ(log[3].request, VLKO_DESELECT);
  EXPECT_EQ(model.writeLog(), RegWrites{});  // the read instruction stored nothing

  uint16_t pid = 0;
  EXPECT_EQ(AD9164_readProductId(&dac, &pid), 0);
  EXPECT_EQ(pid, 0x9164);
  model.setReg(0x006, 0xA3);
  uint8_t grade = 0, rev = 0;
  EXPECT_EQ(AD9164_readChipGrade(&dac, &grade, &rev), 0);
  // Grade and revision are the high and low nibbles of register 0x006: 0xA3 splits into 0xA0 and
  // 0x03.
  EXPECT_EQ(grade, 0xA0);
  EXPECT_EQ(rev, 0x03);
}

TEST_F(AD9164Test, FailedReadGivesZeroesAndReleasesTheSelect) {
  model.setReg(0x003, 0x04);
  bus.failNext(2, -5, VLKO_READ);
  uint8_t v = 0xEE;
  // A failed read returns -1, zeroes the output and still releases the select.
  EXPECT_EQ(AD9164_readChipType(&dac, &v), -1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(bus.heldSelect(), -1);
  EXPECT_EQ(bus.log().back().request, VLKO_DESELECT);
}

TEST_F(AD9164Test, DacStartupFramesInOrder) {
  dac.spiConfig = 0x18;
  EXPECT_EQ(AD9164_configureDacStartup(&dac), 0);
  std::vector<Bytes> expect = kStartupFrames;
  expect[0] = w1(0x000, 0x18);
  EXPECT_EQ(writes(), expect);
}

TEST_F(AD9164Test, DacStartupStopsAtTheFirstFailedWrite) {
  // Each pass count lets that many start-up frames through before the failure; the sequence stops
  // there, so the log holds exactly the first pass frames and the result is -1.
  for (int pass : {0, 1, 5, 13}) {
    SCOPED_TRACE(pass);
    bus.clearLog();
    if (pass == 0)
      failNextTransfer(VLKO_WRITE);
    else
      tripAfter(pass);
    EXPECT_EQ(AD9164_configureDacStartup(&dac), -1);
    EXPECT_EQ(writes(), std::vector<Bytes>(kStartupFrames.begin(), kStartupFrames.begin() + pass));
    // Removes the Tripwire so the next pass starts from the bare model.
    bus.attach(kSlave, &model);
  }
}

TEST_F(AD9164Test, PowerUpInNormalModeWritesTheWordOnce) {
  AD9164_powerUpNco(&dac);
  std::vector<Bytes> expect = kStartupFrames;
  // After the start-up come the NCO frames; in normal mode the 48-bit word is written once, to
  // 0x114..0x119.
  for (const Bytes& b : {w1(0x110, 0x80), w1(0x111, 0x41), w1(0x150, 0x02), w1(0x14E, 0x7F), w1(0x14F, 0xFF),
                         w1(0x113, 0x10), w6(0x114, kWord100M)})
    expect.push_back(b);
  EXPECT_EQ(writes(), expect);
  EXPECT_EQ(model.ftw(), kWord100M);
  EXPECT_EQ(dac.datapath, 0x41);
  EXPECT_EQ(dac.ncoOnly, 0x02);
  EXPECT_EQ(dac.ftwUpdate, 0x10);
}

TEST_F(AD9164Test, PowerUpEntersTheStoredMode) {
  dac.mode = AD9164_MODE_95BITS;
  dac.dataInterface = 1;
  // An all-ones image shows which bit the data-interface path clears when it writes 0x150.
  dac.ncoOnly = 0xFF;
  AD9164_powerUpNco(&dac);
  const auto all = writes();
  ASSERT_GE(all.size(), kStartupFrames.size() + 6);
  // With the data interface 0x110 stays and 0x150 loses bit 1.
  EXPECT_EQ(all[14], w1(0x111, 0x41));
  EXPECT_EQ(all[15], w1(0x150, 0xFD));
  EXPECT_EQ(all.back(), w1(0x800, 0x00));
  // Entering 95-bit mode sets modulus 2^47 and the residue, and 0x111 gains bit 2 (0x41 becomes
  // 0x45).
  EXPECT_EQ(model.modulus(), uint64_t{1} << 47);
  EXPECT_EQ(model.delta(), kResidue100M);
  EXPECT_EQ(model.ftw(), kWord100M);
  EXPECT_EQ(model.reg(0x111), 0x45u);
}

TEST_F(AD9164Test, FailedNcoSequenceStillSetsTheUpdateImage) {
  tripAfter(14 + 1);  // start-up and 0x110 pass, 0x111 fails
  AD9164_powerUpNco(&dac);
  // The 14 start-up frames plus 0x110 reach the log; the failed 0x111 and everything after it do
  // not.
  EXPECT_EQ(writes().size(), 15u);
  EXPECT_EQ(dac.ftwUpdate, 0x10);
  EXPECT_EQ(dac.datapath, 0x41);  // the image changes before the write
}

// Words worked exactly: q = floor(f_out / f_dac x 2^95); the foundation's
// binary128 quotient keeps 113 bits, so these are exact.
TEST_F(AD9164Test, NinetyFiveBitWordsOfTheVectors) {
  const struct {
    vlfreq dacClock, out;
    uint64_t word, residue;
  } cases[] = {
      {hz(3000000000), hz(100000000), kWord100M, kResidue100M},
      {hz(3000000000), hz(100000000, uint64_t{1} << 63), 0x088888893FC9, 0x03C513675D53},
      {hz(2999999999), hz(1234567891), 0x69598C0F6F4A, 0x00C45332CAB6},
      {hz(3000000000), hz(375000000), uint64_t{1} << 45, 0},
      {hz(5000000000), hz(0), 0, 0},
  };
  // The word is the top 48 bits of q and the residue its low 47 bits, matching the 2^47 modulus:
  // 100 MHz gives kWord100M and kResidue100M, and 375 MHz, one eighth of 3 GHz, gives 2^45 with no
  // residue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out.whole);
    AD9164_presetFrequencyIn(&dac, c.dacClock);
    AD9164_presetFrequencyOut(&dac, c.out);
    // Each case resets mode and datapath so that setMode95Bits sends the full sequence from normal
    // mode: modulus, cleared delta, datapath 0x45, residue, word, then 0 to 0x800.
    dac.mode = AD9164_MODE_NORMAL;
    dac.datapath = 0x41;
    bus.clearLog();
    EXPECT_EQ(AD9164_setMode95Bits(&dac), 0);
    EXPECT_EQ(writes(), (std::vector<Bytes>{w6(0x124, uint64_t{1} << 47), w6(0x12A, 0), w1(0x111, 0x45),
                                            w6(0x12A, c.residue), w6(0x114, c.word), w1(0x800, 0)}));
    uint64_t word = 1, residue = 1;
    EXPECT_EQ(AD9164_getFtw(&dac, &word, &residue), 0);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(residue, c.residue);
    EXPECT_EQ(model.ftw(), c.word);
    EXPECT_EQ(model.delta(), c.residue);
    EXPECT_EQ(AD9164_getMode(&dac), AD9164_MODE_95BITS);
  }
  // Null outputs are accepted and skipped.
  EXPECT_EQ(AD9164_getFtw(&dac, nullptr, nullptr), 0);
}

TEST_F(AD9164Test, ApplyPresetPerMode) {
  // Normal: the word at 0x114, residue cleared.
  dac.residue = 5;
  EXPECT_EQ(AD9164_applyPreset(&dac), 0);
  // The frame is w6(0x114, kWord100M): instruction 0x119, then the word's bytes, high byte first.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x01, 0x19, 0x08, 0x88, 0x88, 0x88, 0x88, 0x88}}));
  EXPECT_EQ(dac.residue, 0u);
  // Hopping: bits 47-16 of the word to 0x806..0x809, then the selected NCO.
  bus.clearLog();
  dac.mode = AD9164_MODE_HOPF;
  ASSERT_EQ(AD9164_set_selected_hopf_nco(&dac, 7), 0);
  EXPECT_EQ(AD9164_applyPreset(&dac), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{{0x08, 0x09, 0x08, 0x88, 0x88, 0x88}, w1(0x800, 7)}));
  // NCO 0's registers hold bits 47-16 of kWord100M, which is 0x08888888.
  EXPECT_EQ(model.hopfWord(0), 0x08888888u);
  // A failed first write is the result and stops the sequence.
  bus.clearLog();
  failNextTransfer(VLKO_WRITE);
  EXPECT_EQ(AD9164_applyPreset(&dac), -1);
  // A failed write is not logged, so nothing after it appears either.
  EXPECT_TRUE(writes().empty());
}

TEST_F(AD9164Test, ModeChangesThatSendNothing) {
  debugToStdout();
  CaptureStdout();
  // Normal from normal sends and prints nothing; the second setModeHopf is silent too, so only a
  // real change of mode prints.
  EXPECT_EQ(AD9164_setModeNormal(&dac), 0);
  EXPECT_EQ(AD9164_setModeHopf(&dac), 0);
  EXPECT_EQ(AD9164_getMode(&dac), AD9164_MODE_HOPF);
  EXPECT_EQ(AD9164_setModeHopf(&dac), 0);
  EXPECT_EQ(GetCapturedStdout(), "AD9164_setModeHopf(): enter HOPF mode\n");
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9164Test, ModeChangesFromTheOtherModes) {
  dac.datapath = 0x45;
  dac.mode = AD9164_MODE_95BITS;
  // Leaving 95-bit mode clears the modulus bit (0x45 becomes 0x41), loads the word into hopping
  // NCO 0 and selects NCO 1; this path writes the select twice.
  EXPECT_EQ(AD9164_setMode(&dac, 2), 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x111, 0x41), {0x08, 0x09, 0x08, 0x88, 0x88, 0x88}, w1(0x800, 1),
                                          w1(0x800, 1)}));
  EXPECT_EQ(dac.residue, 0u);

  bus.clearLog();
  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9164_setMode(&dac, 7), 0);  // any other number: normal
  EXPECT_EQ(GetCapturedStdout(), "AD9164_setModeNormal(): enter NORMAL mode\n");
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x111, 0x41), w6(0x114, kWord100M), w1(0x800, 0)}));
  EXPECT_EQ(AD9164_getMode(&dac), AD9164_MODE_NORMAL);
}

TEST_F(AD9164Test, FailedNormalModeStillDeselectsTheHoppingNcoAndTellsTheFailure) {
  dac.mode = AD9164_MODE_HOPF;
  failNextTransfer(VLKO_WRITE);
  // The call returns -1, yet the mode image already reads normal.
  EXPECT_EQ(AD9164_setModeNormal(&dac), -1);
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x800, 0)}));
  EXPECT_EQ(AD9164_getMode(&dac), AD9164_MODE_NORMAL);
}

TEST_F(AD9164Test, FailedModulusWriteLeavesTheModulusBitInTheImage) {
  dac.datapath = 0x41;
  failNextTransfer(VLKO_WRITE);
  // The datapath and mode images change before the first write, so they show 95-bit mode even
  // though nothing reached the chip.
  EXPECT_EQ(AD9164_setMode95Bits(&dac), -1);
  EXPECT_EQ(dac.datapath, 0x45);
  EXPECT_EQ(dac.mode, AD9164_MODE_95BITS);
  EXPECT_TRUE(writes().empty());
}

TEST_F(AD9164Test, PhaseWordIsTheFoldedAngle) {
  const struct {
    double radians;
    uint16_t word;
  } cases[] = {
      {-kPi / 2, 49152}, {0.0, 0}, {kPi, 32768}, {kPi / 2, 16384}, {5 * kPi, 32768}, {-3 * kPi, 32768},
      {std::nan(""), 0}, {2 * kPi - 1e-4, 65534},
  };
  // The word is radians / 2 pi x 65536, folded into 0..65535 and truncated: 2 pi - 1e-4 gives
  // 65534.96, so 65534; odd multiples of pi fold to 32768, and NaN gives 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radians);
    bus.clearLog();
    EXPECT_EQ(AD9164_setPhase(&dac, c.radians), 0);
    EXPECT_EQ(dac.phase, c.word);
    EXPECT_EQ(writes(), (std::vector<Bytes>{{0x01, 0x1D, uint8_t(c.word >> 8), uint8_t(c.word)}}));
    EXPECT_EQ(model.phase(), c.word);
  }
  dac.phase = 49152;
  // The reverse conversion: 49152 / 65536 x 2 pi = 3 pi / 2.
  EXPECT_DOUBLE_EQ(AD9164_getPhase(&dac), 3 * kPi / 2);
}

TEST_F(AD9164Test, PowerDownKeepsTheImage) {
  dac.spiConfig = 0x18;
  EXPECT_EQ(AD9164_powerDown(&dac), 0);
  // The frame is spiConfig with 0x81 ORed in (0x18 | 0x81 = 0x99), while the image keeps 0x18.
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x000, 0x99)}));
  EXPECT_EQ(dac.spiConfig, 0x18);
}

TEST_F(AD9164Test, SoftResetWaitsForTheBitsToClear) {
  model.setReg(0x004, 0x64);
  model.setReg(0x150, 0x02);
  uint8_t data = 0x00;
  // Clearing 0x150 first lets the test see the soft reset restore its reset value, 0x02.
  AD9164_write(&dac, 0x150, 1, &data);
  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9164_setSoftReset(&dac), 0);
  EXPECT_EQ(GetCapturedStdout(), "AD9164_setSoftReset(): soft reset done\n");
  EXPECT_EQ(model.softResets(), 1);
  EXPECT_EQ(model.reg(0x000), 0u);
  EXPECT_EQ(model.reg(0x150), 0x02u);  // back to its reset value
  // The model clears the reset bits at once, so a single poll read is enough.
  EXPECT_EQ(bus.log(VLKO_READ).size(), 1u);
}

TEST_F(AD9164Test, SoftResetThatNeverClearsEndsWithTimeout) {
  platform_clock_use_virtual(true);
  model.setResetStuck(true);
  // With the bits stuck, the driver polls 100 times, returns -200 and leaves 0x81 in register 0;
  // the virtual clock keeps the waits from costing real time.
  EXPECT_EQ(AD9164_setSoftReset(&dac), -200);
  EXPECT_EQ(model.reg(0x000), 0x81u);
  EXPECT_EQ(bus.log(VLKO_READ).size(), 100u);
  EXPECT_EQ(bus.heldSelect(), -1);
}

TEST_F(AD9164Test, SoftResetTellsAFailedTransfer) {
  failNextTransfer(VLKO_WRITE);
  EXPECT_EQ(AD9164_setSoftReset(&dac), -1);
  // A failed reset write returns -1 before any poll, and a failed poll read also returns -1.
  EXPECT_TRUE(bus.log(VLKO_READ).empty());
  bus.failNext(2, -5, VLKO_READ);
  EXPECT_EQ(AD9164_setSoftReset(&dac), -1);
}

TEST_F(AD9164Test, HoppingNcoWordsAndTheirChecks) {
  // Index 32 is refused, and the selection stays at its default of 1.
  EXPECT_EQ(AD9164_set_selected_hopf_nco(&dac, 32), -200);
  EXPECT_EQ(dac.selectedHopf, 1);
  EXPECT_EQ(AD9164_set_selected_hopf_nco(&dac, 31), 0);
  EXPECT_EQ(dac.selectedHopf, 31);

  const AD9164 before = dac;
  // Indices 31 and 1000 are refused for loading a word; the memcmp shows the image untouched, and
  // the log shows no traffic.
  EXPECT_EQ(AD9164_set_frequency_specified_hopf_nco(&dac, 31, hz(1000000), hz(3000000000)), -200);
  EXPECT_EQ(AD9164_set_frequency_specified_hopf_nco(&dac, 1000, hz(1000000), hz(3000000000)), -200);
  EXPECT_EQ(memcmp(&before, &dac, sizeof dac), 0);
  EXPECT_TRUE(bus.log().empty());

  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9164_set_frequency_specified_hopf_nco(&dac, 30, hz(123456789), hz(3000000000)), 0);
  const std::string out = GetCapturedStdout();
  const uint32_t word = uint32_t(dac.hopf[30].ftw);
  EXPECT_EQ(out, "Setting NCO #30 to 123456789 Hz\nFTW for this NCO set to " + std::to_string(dac.hopf[30].ftw) +
                     "\nRegister address to write to for this NCO is 2174\n");
  EXPECT_EQ(dac.hopf[30].width, 32u);
  // floor(123456789 / 3e9 x 2^32) = 176747623; the fast division may end one off.
  EXPECT_NEAR(double(word), 176747623.0, 1.0);
  // NCO k's 32-bit word occupies four registers from 0x806 + 4k; for k = 30 that is 0x87E, the
  // 2174 printed above, and the frame names its top register, 0x881.
  const unsigned reg = 0x806 + 4 * 30;
  // The second frame is the read-back instruction for that same top register, with the read bit
  // set.
  EXPECT_EQ(writes(), (std::vector<Bytes>{{uint8_t((reg + 3) >> 8), uint8_t(reg + 3), uint8_t(word >> 24),
                                           uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)},
                                          {0x88, 0x81}}));  // read back
  EXPECT_EQ(model.hopfWord(30), word);
  EXPECT_EQ(bus.log(VLKO_READ).size(), 1u);
}

TEST_F(AD9164Test, RequiredNcosLoadOnlyInHoppingMode) {
  const vlfreq f[3] = {hz(10000000), hz(20000000), hz(30000000)};
  std::vector<vlfreq> many(32, hz(1000));
  // Counts of 32 and up and a null list are refused; outside hopping mode, a valid list returns 0
  // and sends nothing.
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 32, many.data(), hz(3000000000)), -200);
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 3, nullptr, hz(3000000000)), -200);
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 3, f, hz(3000000000)), 0);
  EXPECT_TRUE(bus.log().empty());

  dac.mode = AD9164_MODE_HOPF;
  dac.residue = 9;
  // In hopping mode the residue image is cleared, and after each word is loaded, NCO k is selected
  // as k + 1.
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 3, f, hz(3000000000)), 0);
  EXPECT_EQ(dac.residue, 0u);
  RegWrites selects;
  for (const auto& w : model.writeLog())
    if (w.first == 0x800) selects.push_back(w);
  EXPECT_EQ(selects, (RegWrites{{0x800, 1}, {0x800, 2}, {0x800, 3}}));
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(model.hopfWord(k), uint32_t(dac.hopf[k].ftw)) << k;
  EXPECT_NEAR(double(model.hopfWord(1)), 28633115.0, 1.0);  // 20 MHz / 3 GHz x 2^32

  // 31 NCOs fit.
  bus.clearLog();
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 31, many.data(), hz(3000000000)), 0);
  EXPECT_EQ(model.reg(0x800), 31u);

  // The first failure stops the loading.
  bus.clearLog();
  tripAfter(3);  // NCO 0, its read-back instruction and its select pass, NCO 1 fails
  EXPECT_EQ(AD9164_applyPreset_required_NCOs(&dac, 3, f, hz(3000000000)), -1);
  EXPECT_EQ(writes().size(), 3u);
  // Removes the Tripwire so that TearDown detaches the bare model.
  bus.attach(kSlave, &model);
}

TEST_F(AD9164Test, ImageSettersWriteTheirRegister) {
  const struct {
    const char* what;
    std::function<int(AD9164*)> op;
    Bytes frame;
  } cases[] = {
      {"nco on", AD9164_enableNco, w1(0x111, 0x40)},
      {"inv sinc on", AD9164_enableInverseSincFilter, w1(0x111, 0xC0)},
      {"upper sideband", AD9164_setUpperSideband, w1(0x111, 0xC2)},
      {"bw 90", AD9164_setFilterBandwidth90pct, w1(0x111, 0xD2)},
      {"bw 80", AD9164_setFilterBandwidth80pct, w1(0x111, 0xC2)},
      {"lower sideband", AD9164_setLowerSideband, w1(0x111, 0xC0)},
      {"inv sinc off", AD9164_disableInverseSincFilter, w1(0x111, 0x40)},
      {"nco off", AD9164_disableNco, w1(0x111, 0x00)},
      {"shuffle ddr", AD9164_enableShuffleDdr, w1(0x151, 0x01)},
      {"shuffle isb", AD9164_enableShuffleIsb, w1(0x151, 0x03)},
      {"shuffle msb", AD9164_enableShuffleMsb, w1(0x151, 0x07)},
      {"shuffle isb off", AD9164_disableShuffleIsb, w1(0x151, 0x05)},
      {"shuffle ddr off", AD9164_disableShuffleDdr, w1(0x151, 0x04)},
      {"shuffle msb off", AD9164_disableShuffleMsb, w1(0x151, 0x00)},
      {"sdo", AD9164_enableSdo, w1(0x000, 0x18)},
      {"sync continuous", AD9164_setSyncModeContinuous, w1(0x03A, 0x01)},
      {"ftw at sysref", AD9164_enableFtwLoadAtSysref, w1(0x113, 0x04)},
      {"ftw not at sysref", AD9164_disableFtwLoadAtSysref, w1(0x113, 0x00)},
      {"dll phase", [](AD9164* d) { return AD9164_setDllPhase(d, 40); }, w1(0x096, 0x10)},
      {"clk phase", [](AD9164* d) { return AD9164_setClkPhaseTune(d, 40); }, w1(0x07F, 40)},
      {"crs adj", [](AD9164* d) { return AD9164_setClkCrsAdj(d, 0x1B); }, w1(0x083, 0x8B)},
      {"duty", [](AD9164* d) { return AD9164_setClkDutyPrg(d, 0x25); }, w1(0x082, 0xC5)},
      {"fsc", [](AD9164* d) { return AD9164_setAnalogFullscaleCurrent(d, 0x1F6); }, {0x00, 0x42, 0x7D, 0x02}},
      {"serdin invert", [](AD9164* d) { return AD9164_setSerdinxInvert(d, 5); }, w1(0x334, 0x20)},
      {"lane 3 to serdin 6", [](AD9164* d) { return AD9164_setLanetoSerdin(d, 3, 6); }, w1(0x309, 0x32)},
      {"lane 4 to serdin 1", [](AD9164* d) { return AD9164_setLanetoSerdin(d, 4, 1); }, w1(0x30A, 0x29)},
  };
  // Cases run in order on one image, so each frame carries the bits earlier cases left: 0x111 goes
  // 0x40, 0xC0, 0xC2 and so on, and 0x151 builds up and then back down to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus.clearLog();
    EXPECT_EQ(c.op(&dac), 0);
    EXPECT_EQ(writes(), std::vector<Bytes>{c.frame});
  }
  // The full-scale current 0x1F6 went out over 0x041..0x042 as 0x7D, its upper eight bits, and
  // 0x02, its lowest two.
  EXPECT_EQ(AD9164_getAnalogFullscaleCurrent(&dac), 0x1F6u);
  EXPECT_EQ(AD9164_getClkPhaseTune(&dac), 40u);
  // The coarse adjust reads back as 0xB, the four bits of 0x1B within its maximum of 15, while the
  // control register shows the whole 0x8B.
  EXPECT_EQ(AD9164_getClkCrsAdj(&dac), 0xBu);
  EXPECT_EQ(AD9164_getClkCrsCtrl(&dac), 0x8Bu);
  EXPECT_EQ(AD9164_getClkDutyCtrl(&dac), 0xC5u);
  EXPECT_EQ(AD9164_getClkPhaseTuneMax(&dac), 63u);
  EXPECT_EQ(AD9164_getClkCrsAdjMax(&dac), 15u);

  bus.clearLog();
  // Invert and lane numbers of 8 are refused with CHIP_ERR_ARG before any transfer.
  EXPECT_EQ(AD9164_setSerdinxInvert(&dac, 8), CHIP_ERR_ARG);
  EXPECT_EQ(AD9164_setLanetoSerdin(&dac, 8, 0), CHIP_ERR_ARG);
  EXPECT_EQ(AD9164_setLanetoSerdin(&dac, 0, 8), CHIP_ERR_ARG);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9164Test, ClockPrintsTellTheSignedCapacitance) {
  debugToStdout();
  CaptureStdout();
  AD9164_setClkPhaseTune(&dac, 40);
  AD9164_setClkPhaseTune(&dac, 31);
  AD9164_setDllPhase(&dac, 40);
  EXPECT_EQ(GetCapturedStdout(),
            "AD9164_setClkPhaseTune(): CLK - = 160fF\nAD9164_setClkPhaseTune(): CLK + = 620fF\n"
            "AD9164_setDllPhase(): 16\n");
}

TEST_F(AD9164Test, ModulationModeSwitches) {
  // Switching to the mode that is already set is a no-op and sends no frame.
  EXPECT_EQ(AD9164_setModulationModeNcoOnly(&dac), 0);  // already NCO-only
  EXPECT_TRUE(bus.log().empty());
  dac.ncoOnly = 0x03;
  EXPECT_EQ(AD9164_setModulationModeDataInterface(&dac), 0);
  EXPECT_EQ(dac.dataInterface, 1);
  // The data interface clears bit 1 of ncoOnly (0x03 becomes 0x01) and then writes 0x110; going
  // back sets the bit again and writes 0x80.
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x150, 0x01), w1(0x110, 0x86)}));
  bus.clearLog();
  EXPECT_EQ(AD9164_setModulationModeDataInterface(&dac), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(AD9164_setModulationModeNcoOnly(&dac), 0);
  EXPECT_EQ(dac.dataInterface, 0);
  EXPECT_EQ(writes(), (std::vector<Bytes>{w1(0x150, 0x03), w1(0x110, 0x80)}));
}

TEST_F(AD9164Test, OutputPathNumbersAreStoredOnly) {
  int32_t v = 0;
  // These calls only store numbers in the image; the log stays empty.
  EXPECT_EQ(AD9164_setOutputPathDivider(&dac, 4), 0);
  EXPECT_EQ(AD9164_setOutputPathMultiplier(&dac, 3), 0);
  EXPECT_EQ(AD9164_getOutputPathDivider(&dac, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(AD9164_getOutputPathMultiplier(&dac, &v), 0);
  EXPECT_EQ(v, 3);
  vlfreq f{};
  AD9164_presetFrequencyOut(&dac, hz(42, 7));
  AD9164_getFrequencyOut(&f, &dac);
  EXPECT_EQ(f.whole, 42);
  EXPECT_EQ(f.frac, 7u);
  AD9164_getFrequencyIn(&f, &dac);
  EXPECT_EQ(f.whole, 3000000000);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9164Test, ReadBackOfTheWordAndTheSysrefRegisters) {
  AD9164_applyPreset(&dac);
  uint64_t word = 0;
  EXPECT_EQ(AD9164_readFtw(&dac, &word), 0);
  EXPECT_EQ(word, kWord100M);

  model.setReg(0x037, 0x34);
  model.setReg(0x038, 0x12);
  uint16_t phase = 0;
  EXPECT_EQ(AD9164_readSysrefPhase(&dac, &phase), 0);
  // The chip latches the phase on the write of 0; the model just stores it.
  EXPECT_EQ(phase, 0x1200);
  model.setReg(0x024, 0x1F);
  uint8_t jitter = 0;
  bus.clearLog();
  model.clearWriteLog();
  // The jitter read writes 0x039 and then 0x024 around reading its register.
  EXPECT_EQ(AD9164_readSysrefJitter(&dac, &jitter), 0);
  EXPECT_EQ(jitter, 1);
  EXPECT_EQ(model.writeLog(), (RegWrites{{0x039, 0}, {0x024, 0x10}}));
}

TEST_F(AD9164Test, TemperatureFromTheRawCode) {
  const struct {
    uint16_t raw;
    float celsius;
  } cases[] = {{34403, 37.9f}, {35913, 47.902878f}, {0, -190.00002f}};
  // The cases lie on one straight line, about 0.006624 degrees per code and -190 at code 0; 34403
  // gives 37.9. Each read is bracketed by four writes to 0x134 and 0x135.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    model.setReg(0x133, uint8_t(c.raw >> 8));
    model.setReg(0x132, uint8_t(c.raw));
    model.clearWriteLog();
    float t = 0;
    EXPECT_EQ(AD9164_readTemperature(&dac, &t), 0);
    EXPECT_NEAR(t, c.celsius, 1e-4);
    EXPECT_EQ(model.writeLog(), (RegWrites{{0x135, 0xA1}, {0x134, 0x01}, {0x134, 0x00}, {0x135, 0x20}}));
  }
  debugToStdout();
  CaptureStdout();
  bus.failNext(2, -5, VLKO_READ);
  float t = 0;
  // A failed read returns -1, and the debug print shows a raw value of 0.
  EXPECT_EQ(AD9164_readTemperature(&dac, &t), -1);
  EXPECT_NE(GetCapturedStdout().find("AD9164_readTemperature(): raw value 0\n"), std::string::npos);
}

TEST_F(AD9164Test, JesdSetupChecksItsArguments) {
  const AD9164 before = dac;
  const struct {
    unsigned lanes, interp;
    double rate;
    uint8_t lid0;
  } bad[] = {{0, 1, 1.0, 0}, {9, 1, 1.0, 0}, {4, 5, 1.0, 0}, {4, 1, 0.7, 0}, {4, 1, 12.6, 0},
             {4, 1, std::nan(""), 0}, {4, 1, 1.0, 32}};
  // Each bad value is refused on its own: lane counts 0 and 9, interpolation 5, rates 0.7, 12.6
  // and NaN, and a first lane id of 32; the memcmp shows none of them touched the image.
  for (const auto& b : bad)
    EXPECT_EQ(AD9164_configureJesdSetup(&dac, b.lanes, b.interp, b.rate, 0, 0, 0, 0, b.lid0, 0), CHIP_ERR_ARG)
        << b.lanes << " " << b.interp << " " << b.rate << " " << int(b.lid0);
  EXPECT_EQ(memcmp(&before, &dac, sizeof dac), 0);

  const struct {
    double rate;
    uint8_t cdr, div, pll;
  } bands[] = {{1.0, 0x0C, 0x06, 0x10}, {2.0, 0x2A, 0x06, 0x00}, {5.0, 0x08, 0x05, 0x00}, {10.0, 0x28, 0x04, 0x00}};
  // The rate picks the CDR mode and reference divider by band; pllRefClk, preset to 0x30, becomes
  // 0x10 in the lowest band and 0 in the others. Setup only fills images, so the bus stays silent.
  for (const auto& b : bands) {
    AD9164 d = before;
    d.pllRefClk = 0x30;
    EXPECT_EQ(AD9164_configureJesdSetup(&d, 4, 12, b.rate, 1, 0, 0x12, 0x03, 0x05, 0xF0), 0);
    EXPECT_EQ(d.cdrMode, b.cdr) << b.rate;
    EXPECT_EQ(d.refClkDiv, b.div) << b.rate;
    EXPECT_EQ(d.pllRefClk, b.pll) << b.rate;
    EXPECT_EQ(d.interpolation, 0x46);
    EXPECT_EQ(d.lanes, 4);
    EXPECT_EQ(d.link[AD9164_LINK_NP], 0x2F);
    EXPECT_EQ(d.link[AD9164_LINK_S], 0x01);
    EXPECT_EQ(d.link[AD9164_LINK_LID0], 0x05);
    EXPECT_EQ(d.lanePowerDown, 0xF0);
  }
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(AD9164Test, JesdStartupPartsOneToThree) {
  ASSERT_EQ(AD9164_configureJesdSetup(&dac, 2, 4, 5.0, 1, 1, 0x12, 0x03, 0x05, 0xFC), 0);
  // The link registers are preloaded so that Part 3 can read them back into the link images.
  model.setReg(0x454, 0x01);  // F
  model.setReg(0x455, 0x1F);  // K
  model.setReg(0x456, 0x01);  // M
  model.setReg(0x457, 0xC7);  // CS_N
  model.setReg(0x45A, 0x80);  // HD_CF
  model.setReg(0x092, 0x01);

  debugToStdout();
  CaptureStdout();
  EXPECT_EQ(AD9164_powerUpJesdNcoPart1(&dac), 0);
  EXPECT_NE(GetCapturedStdout().find("AD9164_powerUpJesdNcoPart1(): DLL lock state = 1\n"), std::string::npos);
  EXPECT_EQ(dac.dataInterface, 1);
  EXPECT_EQ(writes().size(), 14u + 1u + 13u);  // the DLL read's instruction included
  EXPECT_EQ(model.regs(0x480, 8), 0x3838383838383838u);

  model.clearWriteLog();
  EXPECT_EQ(AD9164_powerUpJesdNcoPart2(&dac), 0);
  EXPECT_EQ(model.writeLog(), (RegWrites{{0x110, 0x23}, {0x111, 0x41}, {0x230, 0x08}, {0x289, 0x05}, {0x084, 0x00}}));
  // Part 2 adds five reads after Part 1's DLL read.
  EXPECT_EQ(bus.log(VLKO_READ).size(), 1u + 5u);

  model.clearWriteLog();
  CaptureStdout();
  EXPECT_EQ(AD9164_powerUpJesdNcoPart3(&dac), 0);
  // The checksum printed as 88 is the 0x58 written to 0x45D.
  EXPECT_NE(GetCapturedStdout().find("AD9164_configureJesdStartup(): ChecksumL0 = 88\n"), std::string::npos);
  EXPECT_EQ(model.writeLog(),
            (RegWrites{{0x200, 0x00}, {0x475, 0x09}, {0x453, 0x00}, {0x458, 0x2F}, {0x459, 0x21}, {0x450, 0x12},
                       {0x451, 0x03}, {0x452, 0x05}, {0x45D, 0x58}, {0x475, 0x01}, {0x201, 0xFC}, {0x2A7, 0x01},
                       {0x2AE, 0x01}, {0x29E, 0x1F}, {0x206, 0x00}, {0x206, 0x01}, {0x280, 0x01}}));
  EXPECT_EQ(dac.link[AD9164_LINK_CS_N], 0xC7);  // read back into the images
  EXPECT_EQ(dac.link[AD9164_LINK_HD_CF], 0x80);
}

TEST_F(AD9164Test, JesdPart4GivesUpWhenThePllNeverLocks) {
  platform_clock_use_virtual(true);
  model.setReg(0x280, 0x01);
  const uint64_t t0 = platform_clock_ns();
  // 0x281 never shows lock, so the driver keeps recalibrating, ten times here, each as 0x05 then
  // 0x01 to 0x280. It returns -200 after at least 100 ms of virtual time, with the select
  // released.
  EXPECT_EQ(AD9164_configureJesdStartupPart4(&dac), -200);
  EXPECT_GE(platform_clock_ns() - t0, 100000000u);
  RegWrites recal;
  for (const auto& w : model.writeLog()) recal.push_back(w);
  ASSERT_EQ(recal.size(), 20u);  // counts 4, 14, ... 94
  EXPECT_EQ(recal[0], (std::pair<unsigned, uint8_t>{0x280, 0x05}));
  EXPECT_EQ(recal[1], (std::pair<unsigned, uint8_t>{0x280, 0x01}));
  EXPECT_EQ(bus.heldSelect(), -1);
}

TEST_F(AD9164Test, JesdPart4OnLockEnablesTheLinkAndSetsUpTheNco) {
  platform_clock_use_virtual(true);
  // Bit 0 of 0x281 reports lock at the first poll, so Part 4 enables the link and runs the NCO
  // sequence, leaving kWord100M and 0x113 = 0x10 in the model.
  model.setReg(0x281, 0x01);
  dac.lanes = 1;
  EXPECT_EQ(AD9164_powerUpJesdNcoPart4(&dac), 0);
  const auto log = model.writeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], (std::pair<unsigned, uint8_t>{0x300, 0x01}));
  EXPECT_EQ(log[1], (std::pair<unsigned, uint8_t>{0x024, 0x1F}));
  EXPECT_EQ(log[3], (std::pair<unsigned, uint8_t>{0x4BB, 0x01}));
  EXPECT_EQ(model.ftw(), kWord100M);  // the NCO sequence followed
  EXPECT_EQ(model.reg(0x113), 0x10u);

  EXPECT_EQ(AD9164_getSerdesPllLocked(&dac), 0);
  EXPECT_EQ(AD9164_printIrqState(&dac), 0);
  EXPECT_EQ(AD9164_printLaneState(&dac), 0);
  EXPECT_EQ(AD9164_printLaneErrorCounter(&dac), 0);
  EXPECT_EQ(AD9164_printLinkState(&dac), 0);
  bus.failNext(2, -5, VLKO_READ);
  // A failed read makes the lock query return -1.
  EXPECT_EQ(AD9164_getSerdesPllLocked(&dac), -1);
}

TEST_F(AD9164Test, LinkDiagnosticsPrintTheRegisters) {
  dac.lanes = 2;
  model.setReg(0x4BA, 3);
  model.setReg(0x4BB, 1);
  model.setReg(0x4B1, 0xA5);
  model.setReg(0x46C, 0x0F);
  debugToStdout();
  CaptureStdout();
  AD9164_printIrqState(&dac);
  AD9164_printLaneState(&dac);
  AD9164_printLinkState(&dac);
  // The prints show the IRQ registers as numbers, and the registers 0xA5 and 0x0F as eight binary
  // digits each.
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("AD9164_getIrqStatus(): A = 3, B = 1\n"), std::string::npos);
  EXPECT_NE(out.find("10100101"), std::string::npos);
  EXPECT_NE(out.find("00001111"), std::string::npos);
}

TEST_F(AD9164Test, ModelTakesAStreamSplitOverAHeldSelect) {
  // Instruction and data in separate frames of one held transaction.
  vlspiSelectChip(kSlave);
  uint8_t instr[2] = {0x2B, 0x01};  // buffer order: instruction 0x012B
  uint8_t data[2] = {0xBB, 0xAA};   // 0x12B = 0xAA, 0x12A = 0xBB
  EXPECT_EQ(vlspiSend(kSlave, 2, 0, instr), 0);
  EXPECT_EQ(vlspiSend(kSlave, 2, 0, data), 0);
  vlspiDeselectChip();
  EXPECT_EQ(model.regs(0x12A, 2), 0xAABBu);
  // A frame in another mode does not reach the registers.
  EXPECT_EQ(vlspiSend(kSlave, 2, 1, data), 0);
  EXPECT_EQ(model.wrongModeFrames(), 1);
  EXPECT_EQ(model.badFrames(), 0);
}

}  // namespace
