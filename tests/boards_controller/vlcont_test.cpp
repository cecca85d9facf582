/*
 * Runs the controller board code against simulated chips wired on a simulated SPI bus, once for
 * each fixture serial where that matters. It checks start-up line states, the I/O-update path with
 * and without capture, and the attenuator stage-to-line map for each variant. It also checks LEDs,
 * the fan potentiometer, temperature, status pins, battery averaging and the user converters, plus
 * the device-table adapters in vlcont_commons. start() wires the board for a serial and then runs
 * VLCONT_init and VLCONT_enableRF, so any test that reads lines() or a chip model must first call
 * start or wire. SetUp installs VLCONT_ioupdate as the I/O-update hook; TearDown puts the previous
 * hook back and clears device_config_reset_cause.
 */
#include <cmath>
#include <string>
#include <vector>

#include "boards/controller/VLCONT.h"
#include "boards/controller/vlcont_commons.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"
#include "sim/boards/model_SSPE.h"
#include "sim/boards/model_VLCONT.h"
#include "sim/chips/model_AD5432.h"
#include "sim/chips/model_AD5640.h"
#include "sim/chips/model_AD5932.h"
#include "sim/chips/model_MCP4131.h"
#include "sim/chips/model_TC77.h"
#include "sim/wiring.h"
#include "tests/boards_rf/rf_board_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

using P = DeviceConfigPredicate;

// First of seven bus addresses. The board model sits here, then at the following offsets:
// potentiometer +1, SSPE attenuator +2, user DAC or ADC +3, LF generator +4, amplitude DAC +5 and
// temperature sensor +6.
constexpr unsigned kBase = 240;

// The default build (controller 1F, battery) with one serial character replaced.
std::string variant(size_t pos, char c) {
  // As used in this file, position 5 picks the controller build, position 9 the battery and
  // position 10 the attenuator variant.
  std::string sn = kDefaultFixtureSerial;
  sn[pos] = c;
  return sn;
}

const std::string kBoard1F = kDefaultFixtureSerial;
const std::string kBoard1E = variant(5, '2');
const std::string kBoard1D = variant(5, '1');
const std::string kBoardFs = variant(5, 'A');

// Returns the global board for any index; withBoard installs it as the board lookup.
void* vlcontPtr(Device*, int) { return &vlcont_instance; }

class VlcontTest : public RfBoardTest {
 protected:
  void SetUp() override {
    RfBoardTest::SetUp();
    // The previous hook is kept so TearDown can restore it for later tests.
    previousIoupdate = vlhooks_setIoupdate(VLCONT_ioupdate);
  }
  void TearDown() override {
    vlhooks_setIoupdate(previousIoupdate);
    device_config_reset_cause = 0;
    RfBoardTest::TearDown();
  }

  // Wires the controller board and its step attenuator for the serial
  // number, then starts the board as the device layer does.
  void start(const std::string& sn) {
    wire(sn);
    ASSERT_EQ(VLCONT_init(&vlcont_instance, nullptr), 0);
    ASSERT_EQ(VLCONT_enableRF(&vlcont_instance), 0);
  }
  void wire(const std::string& sn) {
    serial(sn);
    bus.clearLog();
    // All seven addresses are detached first, so chips from an earlier start within the same test
    // do not stay on the bus. sim_fittedVersion returns null for a board this serial lacks, and
    // such a board is then not wired.
    for (unsigned a = kBase; a <= kBase + 6; ++a) bus.detach(a);
    for (const SimBoardTable* t : {&sim_controllerWiring(), &sim_sspeWiring()})
      if (const SimBoardVersion* v = sim_fittedVersion(*t, sn.c_str())) {
        ASSERT_EQ(sim_wireBoard(*t, 0, v->version), 0);
      }
    model = sim_chipAt<VlcontBoardModel>(kBase);
    ASSERT_NE(model, nullptr);
  }
  VlcontLines lines() const { return model->lines(); }
  // Counts the bus-log entries of one request type that addressed the given slave.
  int transfers(int request, unsigned slave) const {
    int n = 0;
    for (const SpiLogEntry& e : bus.log(request)) n += e.slave == int(slave);
    return n;
  }
  VLCONT* board() { return &vlcont_instance; }

  VlcontBoardModel* model = nullptr;
  VlIoupdateHook previousIoupdate = nullptr;
};

// ---- Start-up --------------------------------------------------------------

TEST_F(VlcontTest, StartUpPerFixtureSerial) {
  for (const FixtureSerial& fx : fixtureSerials()) {
    // FS serials are skipped here because their start is not this layer's.
    if (device_config_snHas(fx.sn, P::usesOptionFs)) continue;  // the FS start comes with the FS layer
    SCOPED_TRACE(fx.name);
    start(fx.sn);
    const bool is1E = device_config_snHas(fx.sn, P::usesVlcont_1EorNewer);
    const bool is1F = device_config_snHas(fx.sn, P::usesVlcont_1ForNewer);

    // The EATT lines of stage 15 and stage 0 on this variant.
    std::vector<unsigned> pulse = {0, 15, 0};
    if (device_config_snHas(fx.sn, P::usesPE3)) pulse = {0, 15};  // stage 15 drives line 0, stage 0 line 15
    if (device_config_snHas(fx.sn, P::usesPE4) || device_config_snHas(fx.sn, P::usesPE5)) pulse = {0, 9, 6};

    const VlcontLines l = lines();
    EXPECT_TRUE(l.rfOn);
    EXPECT_TRUE(l.dcdc);
    EXPECT_TRUE(l.umodamLfg);
    EXPECT_EQ(l.eattLine, pulse.back());
    EXPECT_FALSE(l.ledReady || l.ledRemote || l.ledError || l.ledOut5 || l.ledOut2to4 || l.fan || l.resetSelect);

    // The EATT reset pulse: line 15 latched before line 0.
    std::vector<unsigned> eatt;
    // Consecutive images with the same line are collapsed, so only changes of the line are
    // compared.
    for (uint32_t image : model->history()) {
      unsigned line = sim_vlcontDecode(image).eattLine;
      if (eatt.empty() || eatt.back() != line) eatt.push_back(line);
    }
    EXPECT_EQ(eatt, pulse);

    // The LF generator runs from its 10 MHz clock at its 5 MHz default.
    auto* lfg = sim_chipAt<AD5932Model>(kBase + 4);
    ASSERT_NE(lfg, nullptr);
    EXPECT_NEAR(lfg->frequency(10e6), 5e6, 1.0);

    // The user DAC is written from 1E on; before, the ADC at its address is read.
    EXPECT_EQ(transfers(VLKO_WRITE, kBase + 3) > 0, is1E);
    EXPECT_EQ(transfers(VLKO_READ, kBase + 3) > 0, !is1E);
    EXPECT_GT(transfers(VLKO_WRITE, kBase + 5), 0) << "amplitude DAC";
    EXPECT_GT(transfers(VLKO_READ, kBase + 6), 0) << "temperature sensor";
    // From 1F on, the start leaves the wiper at 0, which reads back as fan DAC 1.0.
    if (is1F) {
      auto* pot = sim_chipAt<MCP4131Model>(kBase + 1);
      ASSERT_NE(pot, nullptr);
      EXPECT_EQ(pot->wiper(), 0u);
      EXPECT_DOUBLE_EQ(VLCONT_getFanDac(board()), 1.0);
    } else {
      EXPECT_EQ(writesTo(kBase + 1, kBase + 1), 0) << "no potentiometer before 1F";
    }

    const bool sspe = device_config_snHas(fx.sn, P::usesSspeAtCont);
    EXPECT_EQ(VLCONT_getSspe(board()) != nullptr, sspe);
    if (sspe) {
      auto* att = sim_chipAt<SspeModel>(kBase + 2);
      ASSERT_NE(att, nullptr);
      EXPECT_GT(att->frames(), 0);
    } else {
      EXPECT_EQ(writesTo(kBase + 2, kBase + 2), 0);
    }
    EXPECT_EQ(VLCONT_isFanAuto(board()), 1);
    EXPECT_TRUE(DEVICE_REGISTERED(Device_enableFan)) << "the adapters are registered by the start";
  }
}

// Reset cause 2 makes init keep the remote LED, the fan line and the wiper at 127, set by fan DAC
// 0 above, while the error LED is cleared. Cause 0 clears all of them and returns the wiper to 0.
TEST_F(VlcontTest, SoftRestartKeepsRemoteLedFanAndWiper) {
  start(kBoard1F);
  ASSERT_EQ(VLCONT_enableLedRemote(board()), 0);
  ASSERT_EQ(VLCONT_enableLedError(board()), 0);
  ASSERT_EQ(VLCONT_enableFan(board()), 0);
  ASSERT_EQ(VLCONT_setFanDac(board(), 0.0), 0);
  auto* pot = sim_chipAt<MCP4131Model>(kBase + 1);

  device_config_reset_cause = 2;
  ASSERT_EQ(VLCONT_init(board(), nullptr), 0);
  EXPECT_TRUE(lines().ledRemote);
  EXPECT_TRUE(lines().fan);
  EXPECT_FALSE(lines().ledError) << "only the remote LED and the fan are kept";
  EXPECT_EQ(pot->wiper(), 127u);

  device_config_reset_cause = 0;
  ASSERT_EQ(VLCONT_init(board(), nullptr), 0);
  EXPECT_FALSE(lines().ledRemote);
  EXPECT_FALSE(lines().fan);
  EXPECT_EQ(pot->wiper(), 0u);
}

// ---- I/O update ------------------------------------------------------------

TEST_F(VlcontTest, IoupdateReachesTheBoardsOrTheCapture) {
  // Three direct updates each reach the board model, and none of them pulses the trigger.
  start(kBoard1F);
  const int before = model->ioUpdates();
  EXPECT_EQ(VLCONT_ioupdate(), 0);
  EXPECT_EQ(VLCONT_ioupdateTrigger(0), 0);
  EXPECT_EQ(Device_ioupdate(), 0);
  EXPECT_EQ(model->ioUpdates(), before + 3);
  EXPECT_EQ(bus.triggerPulses(), 0);

  // While capture is on, both calls return nonzero and the model sees nothing. Sending the batch
  // then delivers both updates and exactly one trigger pulse.
  alignas(8) uint8_t batch[256] = {};
  ASSERT_EQ(vlspi_startCapture(batch, sizeof batch, 0), 0);
  EXPECT_NE(VLCONT_ioupdate(), 0);
  EXPECT_NE(VLCONT_ioupdateTrigger(1), 0);
  EXPECT_EQ(model->ioUpdates(), before + 3) << "the capture took the markers";
  ASSERT_EQ(vlspi_stopCapture(), 0);
  ASSERT_EQ(vlspi_sendCapture(batch), 0);
  EXPECT_EQ(model->ioUpdates(), before + 5);
  EXPECT_EQ(bus.triggerPulses(), 1) << "marker 258 for the triggered update";
}

// Enable with 1 writes trigger word 3, enable with 0 writes 1 and disable writes 0.
TEST_F(VlcontTest, TriggerOutputPulseWords) {
  start(kBoard1F);
  EXPECT_EQ(VLCONT_enableTriggerOutputPulseAtIoupdate(board(), 1), 0);
  EXPECT_EQ(VLCONT_isTriggerOutputPulseAtIoupdateEnabled(board()), 1);
  EXPECT_EQ(VLCONT_enableTriggerOutputPulseAtIoupdate(board(), 0), 0);
  EXPECT_EQ(VLCONT_disableTriggerOutputPulseAtIoupdate(board()), 0);
  EXPECT_EQ(VLCONT_isTriggerOutputPulseAtIoupdateEnabled(board()), 0);
  EXPECT_EQ(model->triggerWords(), (std::vector<uint32_t>{3, 1, 0}));

  ASSERT_EQ(VLCONT_enableTriggerOutputPulseAtIoupdate(board(), 1), 0);
  // When the bus write fails, disable returns -200 and the stored flag stays set. A null board
  // returns -241.
  bus.failNext(1, -5, VLKO_TRIGGER);
  EXPECT_EQ(VLCONT_disableTriggerOutputPulseAtIoupdate(board()), -200);
  EXPECT_EQ(VLCONT_isTriggerOutputPulseAtIoupdateEnabled(board()), 1) << "the flag keeps its value";
  EXPECT_EQ(VLCONT_enableTriggerOutputPulseAtIoupdate(nullptr, 1), -241);
}

// ---- EATT ------------------------------------------------------------------

struct EattRow {
  char variant;  // serial position 10: '3' PE3, '4' PE4, '5'/'7' PE5, else none
  uint32_t stage;
  unsigned line;
};

const EattRow kEatt[] = {
    {'F', 15, 15}, {'F', 5, 5},   {'F', 10, 10}, {'3', 1, 3},   {'3', 2, 12}, {'3', 3, 0},
    {'3', 4, 15},  {'3', 15, 0},  {'3', 6, 12},  {'4', 1, 10},  {'4', 2, 5},  {'4', 3, 9},
    {'4', 4, 6},   {'4', 15, 9},  {'5', 13, 10}, {'5', 15, 9},  {'7', 2, 5},  {'7', 8, 6},
};

TEST_F(VlcontTest, EattStageToLinePerVariant) {
  for (const EattRow& r : kEatt) {
    SCOPED_TRACE(testing::Message() << "variant " << r.variant << " stage " << r.stage);
    start(variant(10, r.variant));
    ASSERT_EQ(VLCONT_setEattStage(board(), r.stage), 0);
    EXPECT_EQ(lines().eattLine, r.line);
    EXPECT_EQ(VLCONT_getEattLine(board()), r.line);
    // The stored stage reads back masked to its low four bits.
    EXPECT_EQ(VLCONT_getEattStage(board()), r.stage & 0xF);
  }
}

// The stage setter compares against the stored stage, not the current line. Repeating stage 5
// therefore writes nothing, even though setEattLine moved the line to 9 in between.
TEST_F(VlcontTest, EattStageEqualToStoredWritesNothing) {
  start(kBoard1F);
  ASSERT_EQ(VLCONT_setEattStage(board(), 5), 0);
  // The line changed behind the stage's back is left alone.
  ASSERT_EQ(VLCONT_setEattLine(board(), 9), 0);
  const int writes = writesTo(kBase, kBase);
  EXPECT_EQ(VLCONT_setEattStage(board(), 5), 0);
  EXPECT_EQ(writesTo(kBase, kBase), writes);
  EXPECT_EQ(lines().eattLine, 9u);
}

// ---- LEDs ------------------------------------------------------------------

struct LedRow {
  const char* build;
  int output;
  int bit;
};

// Output-to-bit table for each build, where -1 marks an output the build lacks. FS has outputs 0
// to 7, 1E only 0 and 1, and 1D none; output 8 and negative outputs give -1.
TEST_F(VlcontTest, OutputLedToBit) {
  const LedRow rows[] = {
      {"FS", 0, 16},  {"FS", 1, 18},  {"FS", 2, 21},  {"FS", 3, 22}, {"FS", 4, 23}, {"FS", 5, 13},
      {"FS", 6, 24},  {"FS", 7, 25},  {"FS", 8, -1},  {"FS", -1, -1}, {"1E", 0, 16}, {"1E", 1, 18},
      {"1E", 2, -1},  {"1F", 1, 18},  {"1F", 5, -1},  {"1D", 0, -1},  {"1D", 1, -1},
  };
  for (const LedRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.build << " output " << r.output);
    const std::string b = r.build;
    serial(b == "FS" ? kBoardFs : b == "1E" ? kBoard1E : b == "1F" ? kBoard1F : kBoard1D);
    EXPECT_EQ(VLCONT_getOutputLedBit(board(), r.output), r.bit);
  }
}

// On 1E output 1 drives the error-LED line. Output 2 has no bit, so it returns -241 and writes
// nothing.
TEST_F(VlcontTest, OutputLedsDriveTheirLines) {
  start(kBoard1E);
  EXPECT_EQ(VLCONT_enableOutputLed(board(), 1), 0);
  EXPECT_TRUE(lines().ledError);
  EXPECT_EQ(VLCONT_disableOutputLed(board(), 1), 0);
  EXPECT_FALSE(lines().ledError);
  const int writes = writesTo(kBase, kBase);
  EXPECT_EQ(VLCONT_enableOutputLed(board(), 2), -241);
  EXPECT_EQ(writesTo(kBase, kBase), writes);

  EXPECT_EQ(VLCONT_enableLedReady(board()), 0);
  EXPECT_EQ(VLCONT_enableLedRemote(board()), 0);
  EXPECT_TRUE(lines().ledReady);
  EXPECT_TRUE(lines().ledRemote);
  EXPECT_EQ(VLCONT_disableLedReady(board()), 0);
  EXPECT_FALSE(lines().ledReady);
}

// On 1D every LED and fan operation returns -241 and the fan DAC reads -1.0. enableFanTest returns
// 0 but the flag still reads 0, and no address in the board's range is written.
TEST_F(VlcontTest, LedsAndFanMissingOnOlderBoards) {
  start(kBoard1D);
  const int writes = writesTo(kBase, kBase + 6);
  for (auto op : {VLCONT_enableLedError, VLCONT_disableLedError, VLCONT_enableLedRemote, VLCONT_disableLedRemote,
                  VLCONT_enableLedReady, VLCONT_disableLedReady, VLCONT_enableFan, VLCONT_enableFan_imm,
                  VLCONT_disableFan_imm})
    EXPECT_EQ(op(board()), -241);
  EXPECT_EQ(VLCONT_setFanDac(board(), 0.5), -241);
  EXPECT_EQ(VLCONT_setFanDac_imm(board(), 0.5), -241);
  EXPECT_EQ(VLCONT_getFanDac(board()), -1.0);
  EXPECT_EQ(VLCONT_enableFanTest(board()), 0);
  EXPECT_EQ(VLCONT_isFanTestEnabled(board()), 0);
  EXPECT_EQ(VLCONT_isFanEnabled(board()), 0);
  EXPECT_EQ(writesTo(kBase, kBase + 6), writes);
}

// ---- Fan -------------------------------------------------------------------

TEST_F(VlcontTest, FanDacToWiperAndBack) {
  start(kBoard1F);
  auto* pot = sim_chipAt<MCP4131Model>(kBase + 1);
  ASSERT_NE(pot, nullptr);
  struct Row {
    double value;
    unsigned wiper;
  };
  for (const Row& r : {Row{0.0, 127}, Row{1.0, 0}, Row{0.5, 63}, Row{0.25, 95}, Row{-0.5, 127}, Row{1.5, 0}}) {
    SCOPED_TRACE(r.value);
    ASSERT_EQ(VLCONT_setFanDac(board(), r.value), 0);
    EXPECT_EQ(pot->wiper(), r.wiper);
    EXPECT_DOUBLE_EQ(VLCONT_getFanDac(board()), 1.0 - r.wiper / 127.0);
  }
  ASSERT_EQ(VLCONT_setFanDac_imm(board(), 0.0), 0);
  EXPECT_EQ(pot->wiper(), 127u);
  EXPECT_EQ(VLCONT_getFanDac(board()), 0.0);

  ASSERT_EQ(VLCONT_enableFan_imm(board()), 0);
  EXPECT_TRUE(lines().fan);
  EXPECT_EQ(VLCONT_isFanEnabled(board()), 1);
  ASSERT_EQ(VLCONT_disableFan_imm(board()), 0);
  EXPECT_FALSE(lines().fan);
}

// ---- Temperature, pins, battery, converters --------------------------------

TEST_F(VlcontTest, TemperatureFromTheSensor) {
  start(kBoard1F);
  auto* tc77 = sim_chipAt<TC77Model>(kBase + 6);
  ASSERT_NE(tc77, nullptr);
  // The blocking and async reads must both return the sensor value, including ±0.0625 and negative
  // temperatures.
  for (double c : {25.0, 0.0, 0.0625, -0.0625, -40.0, 125.0, 31.25}) {
    SCOPED_TRACE(c);
    tc77->setTemperature(c);
    EXPECT_FLOAT_EQ(VLCONT_getTemperature(board()), float(c));
    EXPECT_FLOAT_EQ(VLCONT_getTemperature_async(board()), float(c));
  }
}

// Reading RESET sets the select line (image bit 19) in one image and clears it in the next. The
// two images differ only in that bit, and the select ends cleared.
TEST_F(VlcontTest, ResetPinReadWithItsSelectSet) {
  start(kBoard1F);
  model->setResetPin(0xA5);
  model->setPhstatusPin(0x5A);
  model->setStatusPin(0x33);
  model->setRefLdPin(0x44);
  model->setRefLdFiltPin(0x55);
  model->clearHistory();

  EXPECT_EQ(VLCONT_getPinStateRESET(board()), 0xA5);
  EXPECT_FALSE(lines().resetSelect);
  const std::vector<uint32_t> h = model->history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(sim_vlcontDecode(h[0]).resetSelect);
  EXPECT_EQ(h[1], h[0] & ~(1u << 19)) << "only the select changes";

  EXPECT_EQ(VLCONT_getPinStatePHSTATUS(), 0x5A);
  EXPECT_EQ(VLCONT_getStatus(), 0x33);
  EXPECT_EQ(VLCONT_getPinStateREF_LD(), 0x44);
  EXPECT_EQ(VLCONT_getPinStateREF_LD_FILT(), 0x55);
  EXPECT_EQ(VLCONT_getPinStateREF_LD_FILT_bus0(), 0x55);
}

TEST_F(VlcontTest, BatteryAverage) {
  struct Row {
    std::vector<uint16_t> raws;  // served in turn over the 20 readings
    double volts;
  };
  // A reading is the ten bits above the low three, and each count is worth 9.9 / 1024 V. For
  // example, raw 0xE000 | (500 << 3) gives 500 counts, about 4.834 V. The result is the mean of 20
  // readings, with 0xFFFF counted as 0 V.
  const double lsb = 9.9 / 1024;
  const Row rows[] = {
      {{1000 << 3}, 1000 * lsb},
      {{(1000 << 3) | 7}, 1000 * lsb},          // the three low bits are not the reading
      {{0xE000 | (500 << 3)}, 500 * lsb},        // nor are the top three
      {{1000 << 3, 0xFFFF}, 500 * lsb},          // a missing answer counts as 0 V
      {{0xFFFF}, 0.0},
      {{0xFFF8}, 1023 * lsb},  // full scale is not the missing answer
  };
  start(kBoard1F);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.volts);
    model->battery().setRaws(r.raws);
    EXPECT_NEAR(VLCONT_getBatteryVoltage(), r.volts, 1e-4);
  }
}

// A serial with '0' at position 9 reads 0 V and never queries the battery model.
TEST_F(VlcontTest, NoBatteryNoReading) {
  start(variant(9, '0'));
  const int reads = model->battery().reads();
  EXPECT_EQ(VLCONT_getBatteryVoltage(), 0.0f);
  EXPECT_EQ(model->battery().reads(), reads);
}

// 1F has the user DAC but no ADC, so the ADC read returns -241. 1D has the ADC but no DAC, so the
// DAC write returns -241 without any bus write.
TEST_F(VlcontTest, UserConverterOnlyWhereFitted) {
  start(kBoard1F);
  auto* dac = sim_chipAt<AD5640Model>(kBase + 3);
  ASSERT_NE(dac, nullptr);
  EXPECT_EQ(VLCONT_setUserOutputDac(board(), 1234), 0);
  EXPECT_EQ(dac->code(), 1234u);
  EXPECT_EQ(VLCONT_getUserInputAdcValue(board()), -241);

  start(kBoard1D);
  bus.clearLog();
  EXPECT_EQ(VLCONT_setUserOutputDac(board(), 1234), -241);
  EXPECT_TRUE(bus.log(VLKO_WRITE).empty()) << "the missing DAC's record would address slave 0";
  EXPECT_EQ(VLCONT_getUserInputAdcValue(board()), 0x8000) << "the ADC model's steady reading";
}

// The start leaves the DC/DC converter on and the modulation source on the LF generator; each
// setter moves its line and flips the matching queries.
TEST_F(VlcontTest, DcdcAndModulationSource) {
  start(kBoard1F);
  EXPECT_EQ(VLCONT_isDcdcEnabled(board()), 1);
  ASSERT_EQ(VLCONT_disableDcdc(board()), 0);
  EXPECT_FALSE(lines().dcdc);
  EXPECT_EQ(VLCONT_isDcdcEnabled(board()), 0);

  EXPECT_EQ(VLCONT_isUmodamSourceLfg(board()), 1);
  ASSERT_EQ(VLCONT_selectUmodamSourceExternal(board()), 0);
  EXPECT_FALSE(lines().umodamLfg);
  EXPECT_EQ(VLCONT_isUmodamSourceExternal(board()), 1);
  EXPECT_EQ(VLCONT_isUmodamSourceLfg(board()), 0);
}

TEST_F(VlcontTest, RfHooks) {
  start(kBoard1F);
  ASSERT_EQ(VLCONT_disableRF(board()), 0);
  EXPECT_FALSE(lines().rfOn);
  ASSERT_EQ(VLCONT_enableRF(board()), 0);
  EXPECT_TRUE(lines().rfOn);
}

// After init with the FS serial, VLCONT_enableRF compares equal to VLCONT_FS_enableRF. Enabling
// and disabling RF then write nothing to the board, and the RF line stays low.
TEST_F(VlcontTest, FsRfHooksLeaveTheRfBitAlone) {
  wire(kBoardFs);
  ASSERT_EQ(VLCONT_init(board(), nullptr), 0);
  EXPECT_EQ(VLCONT_enableRF, VLCONT_FS_enableRF);
  const int writes = writesTo(kBase, kBase);
  EXPECT_EQ(VLCONT_enableRF(board()), 0);
  EXPECT_EQ(VLCONT_disableRF(board()), 0);
  EXPECT_EQ(writesTo(kBase, kBase), writes);
  EXPECT_FALSE(lines().rfOn);

  // Outputs 6 and 7 sit beyond the bytes that are sent.
  const uint32_t image = uint32_t(model->value64());
  EXPECT_EQ(VLCONT_enableOutputLed(board(), 6), 0);
  EXPECT_EQ(uint32_t(model->value64()), image);
  // On FS the trigger-output pulse is refused with -241.
  EXPECT_EQ(VLCONT_enableTriggerOutputPulseAtIoupdate(board(), 1), -241);
}

// ---- FCP bits --------------------------------------------------------------

TEST_F(VlcontTest, FcpWritesOverwriteTheLowImageBits) {
  start(kBoard1F);
  ASSERT_EQ(VLCONT_enableLedError(board()), 0);
  ASSERT_EQ(VLCONT_setEattLine(board(), 15), 0);
  ASSERT_EQ(VLCONT_setFcp8BitOutput(board(), 0x600), 0);  // bits 9, 10 beyond the 8-bit port
  EXPECT_EQ(model->value64() & 0x1FF, 0u);
  EXPECT_FALSE(lines().rfOn);
  EXPECT_EQ(lines().eattLine, 7u) << "image bit 8 (line bit 3) cleared, 9-11 kept";
  EXPECT_TRUE(lines().ledError);

  // A 16-bit write covers image bits 0 to 17. All ones sets them and zero clears them, while bit
  // 18, the error LED, keeps its value.
  ASSERT_EQ(VLCONT_setFcp16BitOutput(board(), 0x3FFFF), 0);
  EXPECT_EQ(model->value64() & 0x3FFFF, 0x3FFFFu);
  ASSERT_EQ(VLCONT_setFcp16BitOutput(board(), 0), 0);
  EXPECT_EQ(model->value64() & 0x3FFFF, 0u);
  EXPECT_TRUE(lines().ledError) << "bit 18 is not part of the 16-bit port";
}

// ---- Device-table adapters -------------------------------------------------

class VlcontCommonsTest : public VlcontTest {
 protected:
  // Tests that never call this see vlcont_commons_getVlcontPtr return null.
  void withBoard() { overrides.set(Device_getVlcontPtr, &vlcontPtr); }
  EntryOverrides overrides;
};

// Without a board, each adapter returns -113, or -1.0 for the fan DAC, with no bus traffic and no
// unregistered call counted. The boot delay is stored and read back without a board.
TEST_F(VlcontCommonsTest, WithoutBoardEveryBoardAdapterIsMissing) {
  serial(kBoard1F);
  EXPECT_EQ(vlcont_commons_registerDeviceFunctions(), 0);
  EXPECT_EQ(vlcont_commons_getVlcontPtr(nullptr), nullptr);
  const int noBoard = -113;
  for (auto entry : {Device_disableLedReady, Device_enableLedReady, Device_disableLedRemote, Device_enableLedRemote,
                     Device_disableLedError, Device_enableLedError, Device_disableFan, Device_enableFan,
                     Device_isFanTestEnabled, Device_disableFanTest, Device_enableFanTest, Device_getPinStateRESET,
                     Device_getPinStatePHSTATUS})
    EXPECT_EQ(entry(nullptr), noBoard);
  EXPECT_EQ(Device_enableOutputLed(nullptr, 0), noBoard);
  EXPECT_EQ(Device_disableOutputLed(nullptr, 0), noBoard);
  EXPECT_EQ(Device_setFanDac(nullptr, 0.5), noBoard);
  EXPECT_EQ(Device_getFanDac(nullptr), -1.0);
  EXPECT_EQ(Device_setFcp8BitOutput(nullptr, 1), noBoard);
  EXPECT_EQ(Device_setFcp16BitOutput(nullptr, 1), noBoard);
  EXPECT_EQ(Device_opc(nullptr), 0);
  EXPECT_EQ(bus.log().size(), 0u) << "nothing reached the bus";
  EXPECT_EQ(Device_unregisteredFunctionCalls.load(), 0);

  EXPECT_EQ(Device_setBootDelay(nullptr, 7.5), 0);
  EXPECT_DOUBLE_EQ(Device_getBootDelay(nullptr), 7.5);
}

// The FS-only entries are registered only for an FS serial, and registration then returns 1
// instead of 0.
TEST_F(VlcontCommonsTest, FsEntriesOnlyWithTheFsOption) {
  serial(kBoard1F);
  EXPECT_EQ(vlcont_commons_registerDeviceFunctions(), 0);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_readFsRegister));
  EXPECT_FALSE(DEVICE_REGISTERED(Device_isFsClockInt));
  EXPECT_FALSE(DEVICE_REGISTERED(Device_setFsClockExt));
  serial(kBoardFs);
  EXPECT_EQ(vlcont_commons_registerDeviceFunctions(), 1);
}

// The 16-bit adapter skips image bit 9: port bits 0 to 8 go to image bits 0 to 8, and port bits 9
// to 16 to image bits 10 to 17. Port bit 17 is dropped. For example, 0x200 becomes 0x400 and
// 0x1FFFF becomes 0x3FDFF.
TEST_F(VlcontCommonsTest, Fcp16BitWordSkipsBoardBitNine) {
  start(kBoard1F);
  withBoard();
  struct Row {
    uint32_t port;
    uint32_t image;  // image bits 0..17
  };
  for (const Row& r : {Row{0x1FFFF, 0x3FDFF}, Row{0x00200, 0x00400}, Row{0x10000, 0x20000}, Row{0x001FF, 0x001FF},
                       Row{0x20000, 0x00000}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.port);
    ASSERT_EQ(Device_setFcp16BitOutput(nullptr, r.port), 0);
    EXPECT_EQ(model->value64() & 0x3FFFF, r.image);
  }
  ASSERT_EQ(Device_setFcp8BitOutput(nullptr, 0x3FF), 0);
  EXPECT_EQ(model->value64() & 0x3FF, 0x1FFu) << "8-bit words pass unchanged, bit 9 untouched";
}

// Fan auto survives the board operation but is cleared by each of the enable, fan-DAC and disable
// adapters. The re-inits between steps set it back, which is why each adapter is tested from a
// fresh init.
TEST_F(VlcontCommonsTest, FanByHandEndsFanAuto) {
  start(kBoard1F);
  withBoard();
  ASSERT_EQ(VLCONT_enableFan(board()), 0);
  EXPECT_EQ(VLCONT_isFanAuto(board()), 1) << "the board operation alone keeps it";
  EXPECT_EQ(Device_enableFan(nullptr), 0);
  EXPECT_EQ(VLCONT_isFanAuto(board()), 0);
  EXPECT_TRUE(lines().fan);

  ASSERT_EQ(VLCONT_init(board(), nullptr), 0);
  EXPECT_EQ(Device_setFanDac(nullptr, 0.0), 0);
  EXPECT_EQ(VLCONT_isFanAuto(board()), 0);
  EXPECT_EQ(sim_chipAt<MCP4131Model>(kBase + 1)->wiper(), 127u);
  EXPECT_EQ(Device_getFanDac(nullptr), 0.0);

  ASSERT_EQ(VLCONT_init(board(), nullptr), 0);
  EXPECT_EQ(Device_disableFan(nullptr), 0);
  EXPECT_EQ(VLCONT_isFanAuto(board()), 0);
  EXPECT_FALSE(lines().fan);
}

// On 1E the adapters reach the board: the remote LED, RESET and PHSTATUS work. Output 2 and the
// fan return -241, and the fan-test flag reads 0.
TEST_F(VlcontCommonsTest, AdaptersReachTheBoard) {
  start(kBoard1E);
  withBoard();
  model->setResetPin(0x11);
  model->setPhstatusPin(0x22);
  EXPECT_EQ(Device_enableLedRemote(nullptr), 0);
  EXPECT_TRUE(lines().ledRemote);
  EXPECT_EQ(Device_enableOutputLed(nullptr, 2), -241);
  EXPECT_EQ(Device_enableFan(nullptr), -241) << "no fan before 1F";
  EXPECT_EQ(Device_getFanDac(nullptr), -1.0);
  EXPECT_EQ(Device_getPinStateRESET(nullptr), 0x11);
  EXPECT_EQ(Device_getPinStatePHSTATUS(nullptr), 0x22);
  EXPECT_EQ(Device_enableFanTest(nullptr), 0);
  EXPECT_EQ(Device_isFanTestEnabled(nullptr), 0) << "the flag reads 0 before 1F";
}

}  // namespace
