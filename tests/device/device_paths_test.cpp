// Front end, signal paths and reference against the simulated boards. One
// start-up per test: the boards keep static state.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/chips/model_AD5293.h"
#include "sim/chips/model_AD7940.h"
#include "sim/sampling/sampling_board.h"
#include "sim/wiring.h"
#include "tests/device/device_fixture.h"
#include "tests/support/entry_overrides.h"
#include "tests/support/fixture_serials.h"

namespace {

// Bus positions of the simulated ALG boards. Index 0 is board A and index 1 is board B. sim_chipAt
// looks up the board model at these positions, and the loop potentiometer of a board sits at its
// base plus 4.
constexpr unsigned kAlgBase[2] = {160, 176};  // boards A and B

// The state a path code should leave a switch in. checkPathTable starts every Untouched switch
// powered on, so Untouched is checked as on.
enum class After { Off, On, Untouched };

// One row of a path table: the code given to Device_setPath, its expected return, the operation
// mode expected on both ALG boards, whether board A's counter is powered, and whether integer mode
// is on for both IS boards.
struct PathCase {
  int code;
  int result;
  int operationMode;  // -1: left as it was
  After counterA;
  After integerMode;
};

class PathsTest : public DeviceTest {
 protected:
  // Starts the device from the fixture serial stored for a build name and keeps it in d, which
  // every helper below reads. Each test calls a start function once, because the simulated boards
  // keep static state.
  Device* startBuild(const char* name) {
    d = start(fixtureSerialOf(name));
    return d;
  }
  // The 6 GHz board with an ALG 1B.
  Device* startBuild6g() {
    d = start("260-4A151553A-1234");
    return d;
  }
  // Any board number other than 0 gives board B.
  TAVO20G_ALG* alg(int board) { return board == 0 ? &d->algA : &d->algB; }
  // Only board A's version is read, and the result serves both boards. Version 6 or higher picks
  // the alg3 fields and the Alg3BoardModel.
  bool family3() const { return d->algA.version >= 6; }
  // Reads the operation mode from whichever struct family3 picks, so the same table works on both
  // generations.
  int operationMode(int board) {
    return family3() ? alg(board)->alg3.operationMode : alg(board)->alg1.operationMode;
  }
  // The counter's supply as the board's register switches it.
  bool counterPowered(int board) {
    // Reads the power state from the simulated board's register rather than from the driver
    // struct, so a driver that only updates its own bookkeeping fails.
    if (family3()) return sim_chipAt<Alg3BoardModel>(kAlgBase[board])->path().counterPower;
    return sim_chipAt<AlgBoardModel>(kAlgBase[board])->switches().counterPower;
  }
  // model serves boards below family 3 and model3 serves family 3. Each test uses the one that
  // matches its build.
  AlgBoardModel* model(int board) { return sim_chipAt<AlgBoardModel>(kAlgBase[board]); }
  Alg3BoardModel* model3(int board) { return sim_chipAt<Alg3BoardModel>(kAlgBase[board]); }
  // Runs `read` on one channel, then selects channel A again.
  template <class F>
  auto onChannel(int board, F read) {
    // The read runs between the selection and the restore, so it acts on the chosen board. The
    // restore to A leaves later device calls acting on channel A.
    board == 0 ? Device_selectPhaseNoiseAlgBoardA(d) : Device_selectPhaseNoiseAlgBoardB(d);
    auto v = read();
    Device_selectPhaseNoiseAlgBoardA(d);
    return v;
  }

  // Before each code the state is the opposite of what the row expects, so
  // a missing step shows; what the row leaves untouched starts switched on.
  void checkPathTable(const std::vector<PathCase>& rows) {
    // An operation mode that no path code writes, so a row expecting -1 proves Device_setPath left
    // the mode alone.
    constexpr int kSentinel = 99;
    for (const PathCase& c : rows) {
      SCOPED_TRACE("path " + std::to_string(c.code));
      // Both boards get the sentinel before each code, so a code that sets only one board shows up
      // in the other board's check.
      TAVO20G_ALG_setOperationMode(&d->algA, kSentinel);
      TAVO20G_ALG_setOperationMode(&d->algB, kSentinel);
      // A row expecting On starts with the counter off. Off and Untouched rows start with it
      // running at 1e9, so an Off row proves the code switched it off.
      if (c.counterA == After::On)
        TAVO20G_ALG_disableFrequencyCounter(&d->algA);
      else
        TAVO20G_ALG_enableFrequencyCounter(&d->algA, 1e9);
      // Confirms on the model that the start state took, before the code under test runs.
      ASSERT_EQ(counterPowered(0), c.counterA == After::On ? false : true);
      // Integer mode also starts opposite: disabled for rows expecting On, enabled otherwise.
      for (TAVO_IS* is : {d->isA, d->isB})
        c.integerMode == After::On ? TAVO_IS_disableIntegerMode(is) : TAVO_IS_enableIntegerMode(is);

      EXPECT_EQ(Device_setPath(d, c.code), c.result);

      // The code is stored even when the call is refused. The rows returning -224 check this.
      EXPECT_EQ(d->pathCode, c.code);
      const int mode = c.operationMode < 0 ? kSentinel : c.operationMode;
      EXPECT_EQ(operationMode(0), mode);
      EXPECT_EQ(operationMode(1), mode);
      // Comparing against Off makes an Untouched row expect the powered state the setup left.
      EXPECT_EQ(counterPowered(0), c.counterA != After::Off);
      for (TAVO_IS* is : {d->isA, d->isB}) EXPECT_EQ(TAVO_IS_isIntegerModeEnabled(is), c.integerMode != After::Off);
      // Every code, refused ones included, must end with channel A selected.
      EXPECT_EQ(Device_isPhaseNoiseAlgBoardASelected(d), 1);
    }
  }

  // Null until a start helper runs. Every helper dereferences it.
  Device* d = nullptr;
};

using A = After;

// ---- measurement path

TEST_F(PathsTest, SetPathPerCodeOnAlg2D) {
  // On ALG 2D, codes 3, 10 and 8 leave integer mode alone, and codes 6 and 7 set no operation
  // mode. Code 4 is refused with -224.
  startBuild("TAVO20G_IS2D");
  checkPathTable({
      {2, 0, 4, A::Off, A::Untouched},
      {3, 0, 0, A::Off, A::Untouched},  // integer mode only on 3A-3C
      {10, 0, 0, A::Off, A::Untouched},
      {8, 0, 0, A::Off, A::Untouched},
      {5, 0, 7, A::On, A::Off},
      {6, 0, -1, A::Untouched, A::Untouched},  // below 3A: only the front end cleared
      {7, 0, -1, A::Untouched, A::Untouched},
      {9, 0, 5, A::Off, A::Off},
      {4, -224, -1, A::Untouched, A::Untouched},  // stored although refused
  });
}

// On 3A, codes 6 and 7 do get modes 2 and 3. Codes 3, 10 and 8 also switch integer mode: 8 turns
// it on, 3 and 10 turn it off. Code 0 is refused here.
TEST_F(PathsTest, SetPathPerCodeOnAlg3A) {
  startBuild("TAVO33G");
  checkPathTable({
      {2, 0, 4, A::Off, A::Untouched},
      {3, 0, 0, A::Off, A::Off},
      {10, 0, 0, A::Off, A::Off},
      {8, 0, 0, A::Off, A::On},
      {5, 0, 7, A::On, A::Off},
      {6, 0, 2, A::Off, A::Off},
      {7, 0, 3, A::Off, A::Off},
      {9, 0, 5, A::Off, A::Off},
      {0, -224, -1, A::Untouched, A::Untouched},
  });
}

// With board B selected, path 6 removes power from B's counter. The check is that the selected
// board's counter is stopped, not board A's.
TEST_F(PathsTest, SetPathOnAlg2AAlsoStopsTheSelectedCounter) {
  startBuild("TAVO20G_IS2C");  // ALG 2A
  Device_selectPhaseNoiseAlgBoardB(d);
  TAVO20G_ALG_enableFrequencyCounter(&d->algB, 1e9);
  ASSERT_TRUE(counterPowered(1));
  EXPECT_EQ(Device_setPath(d, 6), 0);  // nothing else below 3A
  EXPECT_FALSE(counterPowered(1));
}

// On 3C, codes 3 and 4 zero both attenuators and all four preamplifier stages on both boards. Code
// 5 sets its own values: 20 on both attenuators, only stage 3 on, LNA gain 0, and board A's
// counter powered.
TEST_F(PathsTest, EveryPathStartsFromAClearedFrontEndAndTransientSetsItsOwn) {
  startBuild("TAVO20G_newest");  // ALG 3C: indexed attenuators and preamplifier stages
  auto attenuation = [&](int board, int index) {
    return onChannel(board, [&] { return Device_getAttenuationIndex(d, index); });
  };
  auto stage = [&](int board, int index) {
    return onChannel(board, [&] { return Device_isPreamplifierIndexEnabled(d, index); });
  };
  // Puts different nonzero values on each board, so a clear that reaches only one board or only
  // the selected one fails. The asserts confirm setup: B's attenuator 1 is 7, A's attenuator 2 is
  // 8, and B's stage 4 is on.
  auto dirty = [&] {
    Device_setAttenuationIndexChannelAB(d, 1, 6, 7);
    Device_setAttenuationIndexChannelAB(d, 2, 8, 9);
    for (int n = 1; n <= 4; ++n) Device_enablePreamplifierIndex(d, n);
    ASSERT_EQ(attenuation(1, 1), 7);
    ASSERT_EQ(attenuation(0, 2), 8);
    ASSERT_EQ(stage(1, 4), 1);
  };

  // The return of code 4 is not checked here. Only the cleared front end it leaves is checked.
  for (int code : {3, 4}) {
    SCOPED_TRACE(code);
    dirty();
    Device_setPath(d, code);
    for (int board : {0, 1}) {
      for (int index : {1, 2}) EXPECT_EQ(attenuation(board, index), 0) << board << "/" << index;
      for (int n = 1; n <= 4; ++n) EXPECT_EQ(stage(board, n), 0) << board << "/" << n;
    }
  }
  // Code 4 was the last one set, and it does not report APN mode.
  EXPECT_EQ(Device_isAPNmode(d), 0);  // 4 stored, not APN

  dirty();
  ASSERT_EQ(Device_setPath(d, 5), 0);
  for (int board : {0, 1}) {
    for (int index : {1, 2}) EXPECT_EQ(attenuation(board, index), 20) << board << "/" << index;
    // Index n-1 holds stage n, so only stage 3 is expected on.
    const int expected[] = {0, 0, 1, 0};
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(stage(board, n), expected[n - 1]) << board << "/" << n;
    EXPECT_EQ(onChannel(board, [&] { return Device_getLnaGain(d); }), 0);
  }
  EXPECT_TRUE(counterPowered(0));
}

// Channel 1 is A and channel 2 is B, as the counter checks show. Code 5 powers only that channel's
// counter. Code 1 is accepted, while codes 4 and 9 are refused with -224.
TEST_F(PathsTest, OneChannelPathSwitchesOnlyThatChannelsCounter) {
  startBuild("TAVO20G_newest");
  Device_setPath(d, 3);
  ASSERT_FALSE(counterPowered(0));
  ASSERT_FALSE(counterPowered(1));

  // Path 3 above left both counters off, so a counter that turns on here can only come from this
  // call.
  EXPECT_EQ(Device_setPathOneChannel(d, 2, 5), 0);
  EXPECT_FALSE(counterPowered(0));
  EXPECT_TRUE(counterPowered(1));
  EXPECT_EQ(Device_setPathOneChannel(d, 1, 5), 0);
  EXPECT_TRUE(counterPowered(0));

  EXPECT_EQ(Device_setPathOneChannel(d, 1, 1), 0);
  EXPECT_EQ(Device_setPathOneChannel(d, 1, 4), -224);
  EXPECT_EQ(Device_setPathOneChannel(d, 1, 9), -224);
  EXPECT_EQ(d->pathCode, 3);  // one channel never changes the stored path
}

// With board B selected, IF paths 1 to 5 pick DC, BP5M, BP20M, BP50M and BP100M on B. Paths 0 and
// 6 are refused and keep the last filter, DC.
TEST_F(PathsTest, IfPathsSelectTheSelectedBoardsFilter) {
  startBuild("TAVO33G");
  const struct {
    int path;
    Alg3Filter filter;
  } cases[] = {
      {2, Alg3Filter::BP5M}, {3, Alg3Filter::BP20M}, {4, Alg3Filter::BP50M},
      {5, Alg3Filter::BP100M}, {1, Alg3Filter::DC},
  };
  Device_selectPhaseNoiseAlgBoardB(d);
  TAVO20G_ALG_setIFGain(&d->algB, 20);  // band-pass filters need some gain
  for (const auto& c : cases) {
    EXPECT_EQ(Device_setIFPath(d, c.path), 0);
    EXPECT_EQ(model3(1)->path().filter, c.filter) << c.path;
  }
  EXPECT_EQ(Device_setIFPath(d, 0), -224);
  EXPECT_EQ(Device_setIFPath(d, 6), -224);
  EXPECT_EQ(model3(1)->path().filter, Alg3Filter::DC);
  // Board A never takes the last band-pass set on B.
  EXPECT_NE(model3(0)->path().filter, Alg3Filter::BP100M);  // board A never followed
}

// On IS 2A, the requested IF goes to both synthesizers. Device_getIF reports isA's planned IF, not
// the requested one. Writing ifPlanned directly proves which field is read.
TEST_F(PathsTest, IfOfTheSynthesizersOnlyOnThe2xGroup) {
  startBuild("TAVO20G_IS2A");
  EXPECT_EQ(Device_setIF(d, 32.25e6), 0);
  EXPECT_DOUBLE_EQ(d->isA->ifRequested, 32.25e6);
  EXPECT_DOUBLE_EQ(d->isB->ifRequested, 32.25e6);
  d->isA->ifPlanned = 31e6;  // as the last tuning planned it
  EXPECT_DOUBLE_EQ(Device_getIF(d), 31e6);
}

// On IS 3C, Device_setIF still returns 0 but leaves both requested values as they were.
// Device_getIF reports -1.0 even when a planned value is present.
TEST_F(PathsTest, IfOfTheSynthesizersIsNotKeptOutsideThe2xGroup) {
  startBuild("TAVO20G_newest");  // IS 3C
  const double before = d->isA->ifRequested;
  EXPECT_EQ(Device_setIF(d, 32.25e6), 0);
  EXPECT_DOUBLE_EQ(d->isA->ifRequested, before);
  EXPECT_DOUBLE_EQ(d->isB->ifRequested, before);
  d->isA->ifPlanned = 31e6;
  EXPECT_DOUBLE_EQ(Device_getIF(d), -1.0);
}

// ---- both channels

TEST_F(PathsTest, BothChannelOperationsReachBothBoardsAndEndOnChannelA) {
  // Each operation starts with B selected and must return 0, end with A selected and isA as the
  // selected synthesizer, and leave the same value on both boards. Stage 2 on runs before stage 2
  // off, so the off row proves a real change.
  startBuild("TAVO20G_newest");
  const struct {
    const char* name;
    // Capture-free lambdas convert to these plain function pointers, which is why none of them
    // capture.
    int (*run)(Device*);
    int (*read)(Device*);
    int expected;
  } cases[] = {
      {"IF gain", [](Device* x) { return Device_setLnaGain(x, 20); }, Device_getLnaGain, 20},
      {"total attenuation", [](Device* x) { return Device_setTotalStepAttenuation(x, 6); },
       Device_getTotalStepAttenuation, 6},
      {"attenuator 2", [](Device* x) { return Device_setAttenuationIndex(x, 2, 6); },
       [](Device* x) { return Device_getAttenuationIndex(x, 2); }, 6},
      {"stage 2 on", [](Device* x) { return Device_enablePreamplifierIndex(x, 2); },
       [](Device* x) { return Device_isPreamplifierIndexEnabled(x, 2); }, 1},
      {"stage 2 off", [](Device* x) { return Device_disablePreamplifierIndex(x, 2); },
       [](Device* x) { return Device_isPreamplifierIndexEnabled(x, 2); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device_selectPhaseNoiseAlgBoardB(d);
    EXPECT_EQ(c.run(d), 0);
    EXPECT_EQ(Device_isPhaseNoiseAlgBoardASelected(d), 1);
    EXPECT_EQ(d->selectedIs, d->isA);
    for (int board : {0, 1}) EXPECT_EQ(onChannel(board, [&] { return c.read(d); }), c.expected) << board;
  }
  // A and B get their own values.
  Device_setAttenuationIndexChannelAB(d, 1, 3, 11);
  EXPECT_EQ(onChannel(0, [&] { return Device_getAttenuationIndex(d, 1); }), 3);
  EXPECT_EQ(onChannel(1, [&] { return Device_getAttenuationIndex(d, 1); }), 11);
  // The 3C build reports 6 default gain stages, against 4 on ALG 1C in the next test.
  EXPECT_EQ(Device_getDefaultGainStages(d), 6);
}

TEST_F(PathsTest, DefaultGainStagesFollowTheBoard) {
  startBuild("TAVO20G_oldest");  // ALG 1C
  EXPECT_EQ(Device_getDefaultGainStages(d), 4);
}

TEST_F(PathsTest, ForwardersActOnTheSelectedBoardOnly) {
  startBuild("TAVO20G_IS2C");  // ALG 2A: the FM discriminator exists
  Device_selectPhaseNoiseAlgBoardB(d);

  // The capacitor number is the argument's low byte.
  EXPECT_EQ(Device_selectLoopC(d, 0x103), 0);
  // Only board B's model takes capacitor 3. The selected-board rule also holds for this forwarder.
  EXPECT_EQ(model(1)->pathState().capacitor, 3);
  EXPECT_NE(model(0)->pathState().capacitor, 3);

  EXPECT_EQ(Device_enableFMDiscriminator(d), 0);
  EXPECT_TRUE(model(1)->switches().fmDiscriminator);
  EXPECT_FALSE(model(0)->switches().fmDiscriminator);
  EXPECT_EQ(Device_isFMDiscriminatorEnabled(d), 1);
  EXPECT_EQ(Device_disableFMDiscriminator(d), 0);
  EXPECT_FALSE(model(1)->switches().fmDiscriminator);

  // The lock helper's driver: 1.25 V of 5 V leaves a quarter of the pot.
  AD5293Model* pots = sim_chipAt<AD5293Model>(kAlgBase[1] + 4);
  EXPECT_EQ(Device_setLockhelperVoltage(d, 1.25f), 0);
  EXPECT_TRUE(pots->wiper(0) == 768 || pots->wiper(1) == 768);
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardBSelected(d), 1);
}

// ---- PN loop

TEST_F(PathsTest, LoopModesSetOpenModeTuneSourceAndLockHelper) {
  startBuild("TAVO20G_IS2D");
  // With the internal reference the board routes the loop filter to the
  // tune line for the loop source, and the calibration driver straight to
  // it while the loop is open.
  const struct {
    int mode;
    bool open;
    bool loopSource;
    bool helperShutDown;
  } cases[] = {{3, false, true, true}, {1, true, false, true}, {4, false, true, false}, {5, false, false, true}};
  // The helper counts as shut down when either of this pot's two channels is in shutdown.
  AD5293Model* acquisition = sim_chipAt<AD5293Model>(kAlgBase[1] + 4);
  ASSERT_NE(acquisition, nullptr);
  Device_selectPhaseNoiseAlgBoardB(d);
  // The switch routing checked below depends on the internal reference, so it is set before the
  // loop.
  Device_setReferenceSourceInternal(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The rows run in order, so mode 5 is the last mode accepted before the refusals below.
    ASSERT_EQ(Device_selectPnLoopMode(d, c.mode), 0);
    EXPECT_EQ(Device_getPnLoopMode(d), c.mode);
    const AlgSwitches s = model(1)->switches();
    EXPECT_EQ(s.tuneLoopInt, c.loopSource);
    EXPECT_EQ(s.tuneCalInt, c.open);
    EXPECT_EQ(acquisition->shutdown(0) || acquisition->shutdown(1), c.helperShutDown);
    EXPECT_EQ(model(0)->switches().tuneCalInt, false);  // board A never followed
  }
  // Mode 2 does not exist: refused, nothing changed.
  for (int mode : {2, 0, 6}) {
    // A refused mode keeps mode 5, and both tune switches stay as mode 5 left them: off.
    EXPECT_EQ(Device_selectPnLoopMode(d, mode), -224);
    EXPECT_EQ(Device_getPnLoopMode(d), 5);
    EXPECT_FALSE(model(1)->switches().tuneCalInt);
    EXPECT_FALSE(model(1)->switches().tuneLoopInt);
  }
}

TEST_F(PathsTest, ResistorsReachTheSelectedLoopFilter) {
  startBuild("TAVO20G_IS2D");
  Device_selectPhaseNoiseAlgBoardB(d);
  // Indexes 1 to 3 set r1 to r3 on board B's loop filter. Readback is allowed 100 ohms of
  // tolerance.
  EXPECT_EQ(Device_setResistance(d, 1, 10000), 0);
  EXPECT_EQ(Device_setResistance(d, 2, 20000), 0);
  EXPECT_EQ(Device_setResistance(d, 3, 30000), 0);
  AlgPathState p = model(1)->pathState();
  EXPECT_NEAR(p.r1, 10000, 100);
  EXPECT_NEAR(p.r2, 20000, 100);
  EXPECT_NEAR(p.r3, 30000, 100);
  // Indexes 4 and 0 are refused with -224 and leave the stored resistors as they were.
  EXPECT_EQ(Device_setResistance(d, 4, 50000), -224);
  EXPECT_EQ(Device_setResistance(d, 0, 50000), -224);
  p = model(1)->pathState();
  EXPECT_NEAR(p.r1, 10000, 100);
  EXPECT_NEAR(p.r3, 30000, 100);
}

// ---- supplies and tune voltages

TEST_F(PathsTest, OneGigahertzReferenceCapsTheLoopSupplyAndTheTuneVoltage) {
  // On IS 2A, reference selection 2 pulls both loop supplies to about 5 V. A request for 12 V then
  // still gives 5 V, and a 12 V tune voltage is stored as 5.0.
  startBuild("TAVO20G_IS2A");  // IS 2A: the 1 GHz reference exists
  ASSERT_EQ(Device_setInternalReferenceSelection(d, 2), 0);
  ASSERT_EQ(Device_getInternalReferenceSelection(d), 2);
  for (int board : {0, 1}) EXPECT_NEAR(model(board)->loopSupplyVolts(), 5.0, 0.2) << board;
  EXPECT_EQ(Device_setVoutIntPosVoltage(d, 12.0), 0);
  EXPECT_NEAR(model(0)->loopSupplyVolts(), 5.0, 0.2);
  EXPECT_EQ(Device_setTuneOutputVoltage(d, 12.0), 0);
  EXPECT_DOUBLE_EQ(TAVO20G_ALG_getTuneVoltage(&d->algA), 5.0);

  // Going back to selection 0 raises both supplies to 15 V, and the 12 V and 7 V requests are then
  // kept as given.
  ASSERT_EQ(Device_setInternalReferenceSelection(d, 0), 0);
  for (int board : {0, 1}) EXPECT_NEAR(model(board)->loopSupplyVolts(), 15.0, 0.2) << board;
  EXPECT_EQ(Device_setVoutIntPosVoltage(d, 12.0), 0);
  EXPECT_NEAR(model(0)->loopSupplyVolts(), 12.0, 0.2);
  EXPECT_EQ(Device_setTuneOutputVoltage(d, 7.0), 0);
  EXPECT_DOUBLE_EQ(TAVO20G_ALG_getTuneVoltage(&d->algA), 7.0);
}

TEST_F(PathsTest, NegativeLoopSupplyOnlyWithAnExternalReference) {
  startBuild("TAVO33G");  // 3A: the negative supply exists
  Device_setReferenceSourceInternal(d);
  ASSERT_EQ(Device_isReferenceSourceInternal(d), 1);
  // With the internal reference, the negative supply call returns 0, but the readback stays 0.0.
  // Only the external reference lets -3 V through.
  EXPECT_EQ(Device_setVoutIntNegVoltage(d, -3.0), 0);
  EXPECT_DOUBLE_EQ(Device_getVoutIntNegVoltage(d), 0.0);
  Device_setReferenceSourceExternal(d);
  EXPECT_EQ(Device_setVoutIntNegVoltage(d, -3.0), 0);
  EXPECT_DOUBLE_EQ(Device_getVoutIntNegVoltage(d), -3.0);

  // The external supply limits belong to the selected board.
  Device_selectPhaseNoiseAlgBoardB(d);
  EXPECT_EQ(Device_setVoutExtPosVoltage(d, 8.0), 0);
  EXPECT_EQ(Device_setVoutExtNegVoltage(d, -2.0), 0);
  EXPECT_NEAR(Device_getVoutExtPosVoltage(d), 8.0, 0.1);
  EXPECT_NEAR(Device_getVoutExtNegVoltage(d), -2.0, 0.1);
  // Board A's positive external limit differs from B's 8 V by more than 0.1, so only the selected
  // board was set.
  EXPECT_GT(std::abs(onChannel(0, [&] { return Device_getVoutExtPosVoltage(d); }) - 8.0), 0.1);
}

// The tune ADC code a test puts on both ALG boards, and the volts the
// reading gives per generation.
TEST_F(PathsTest, TuneVoltageOnAlg3BReadsTheFamily3Law) {
  // The expectation treats code 8192 as 2.048 V before the family 3 law is applied. 8192 gives
  // (2.048-0.04)·30/4.01-7.04 ≈ 7.98 V, and code 0 on board B gives about -7.34 V.
  startBuild("TAVO40G_IS6G");  // ALG 3B
  model(0)->setTuneAdcCode(8192);
  model(1)->setTuneAdcCode(0);
  EXPECT_NEAR(Device_getIsTuneVoltage(d), (2.048 - 0.04) * 30 / 4.01 - 7.04, 1e-9);
  EXPECT_NEAR(onChannel(1, [&] { return Device_getIsTuneVoltage(d); }), (0 - 0.04) * 30 / 4.01 - 7.04, 1e-9);
}

TEST_F(PathsTest, TuneVoltageOnAlg2DReadsTwentyVoltsFullScale) {
  startBuild("TAVO20G_IS2D");
  // Code 4096 reads 5.0 V, a quarter of the twenty volts the test name gives as full scale.
  model(0)->setTuneAdcCode(4096);
  EXPECT_NEAR(Device_getIsTuneVoltage(d), 5.0, 1e-9);
}

TEST_F(PathsTest, TuneVoltageOnAlg1BWithThe6GHzBoardReadsItsOcxoTuning) {
  startBuild6g();
  // Both ADCs at 5 and 13 get the same code, so the result does not depend on which one the driver
  // reads. 10000·3.3/16384·4.545 ≈ 9.15 V.
  for (unsigned adc : {5u, 13u}) sim_chipAt<AD7940Model>(adc)->setValue(10000);
  EXPECT_NEAR(Device_getIsTuneVoltage(d), 10000 * 4.545 * 3.3 / 16384, 1e-4);
}

TEST_F(PathsTest, TuneVoltageOnAlg1CReadsTheSynthesizersTuningAdc) {
  startBuild("TAVO20G_oldest");  // ALG 1C, IS 1B with its tuning ADC at 97
  // Over the tune line the model converts: the driver converts twice and
  // keeps the second.
  sim_chipAt<AD7940Model>(97)->queue({10000, 10000});
  EXPECT_NEAR(Device_getIsTuneVoltage(d), 10000 * 4.545 * 3.3 / 16384, 1e-9);
}

// ---- reference

TEST_F(PathsTest, ReferenceModeFourNeedsIs2COrLater) {
  // IS 2B. Both loop supplies are first raised to 10 V, board by board, so the checks can see
  // whether a refused mode touches them.
  startBuild("TAVO8150");  // IS 2B
  for (int board : {0, 1}) onChannel(board, [&] { return Device_setVoutIntPosVoltage(d, 10.0); });
  Device_selectPhaseNoiseAlgBoardB(d);
  // Mode 4 is refused before the supplies change: they stay at 10 V and B stays selected.
  EXPECT_EQ(Device_setInternalReferenceSelection(d, 4), -224);
  for (int board : {0, 1}) EXPECT_NEAR(model(board)->loopSupplyVolts(), 10.0, 0.2) << board;
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardBSelected(d), 1);

  // An unknown mode is refused after both loop supplies went up to 15 V.
  EXPECT_EQ(Device_setInternalReferenceSelection(d, 7), -224);
  for (int board : {0, 1}) EXPECT_NEAR(model(board)->loopSupplyVolts(), 15.0, 0.2) << board;
  EXPECT_EQ(Device_isPhaseNoiseAlgBoardBSelected(d), 1);  // selection restored
}

TEST_F(PathsTest, ReferenceModesOfTheIsBoardsAndTheSelectionKept) {
  // Modes 0, 3, 4 and 1 are stored on both synthesizers. Mode 2 fails with -241 and keeps mode 1,
  // which the row before it set. The whole table runs once with A selected and once with B, and
  // the selection must survive each call.
  startBuild("TAVO20G_IS2D");
  const struct {
    int mode;
    int result;
    int selected;
  } cases[] = {{0, 0, 0}, {3, 0, 3}, {4, 0, 4}, {1, 0, 1}, {2, -241, 1}};  // 1 GHz only up to 2C
  for (bool channelB : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.mode) + (channelB ? " B" : " A"));
      channelB ? Device_selectPhaseNoiseAlgBoardB(d) : Device_selectPhaseNoiseAlgBoardA(d);
      EXPECT_EQ(Device_setInternalReferenceSelection(d, c.mode), c.result);
      EXPECT_EQ(d->isA->referenceMode, c.selected);
      EXPECT_EQ(d->isB->referenceMode, c.selected);
      EXPECT_EQ(Device_isPhaseNoiseAlgBoardBSelected(d), channelB ? 1 : 0);
    }
  }
  Device_selectPhaseNoiseAlgBoardA(d);
  // Switching the transient oscillator back to internal leaves internal reference selection 1.
  EXPECT_EQ(Device_setTransientRoscillatorSourceEXT(d), 0);
  EXPECT_EQ(Device_isTransientRoscillatorSourceEXT(d), 1);
  EXPECT_EQ(Device_setTransientRoscillatorSourceINT(d), 0);
  EXPECT_EQ(Device_getInternalReferenceSelection(d), 1);
}

TEST_F(PathsTest, ReferenceSelectionWithoutIsBoards) {
  // Without IS boards, the selection call fails with -113. The other reference calls return 0 or
  // fixed states instead of failing.
  startBuild("TAVO40G_IS6G");
  EXPECT_EQ(Device_setInternalReferenceSelection(d, 1), -113);
  EXPECT_EQ(Device_setTransientRoscillatorSourceINT(d), 0);
  EXPECT_EQ(Device_isTransientRoscillatorSourceEXTLocked(d), 0);
  EXPECT_EQ(Device_isReferenceLownoiseEnabled(d), 0);
  EXPECT_EQ(Device_isInternalReferenceReady(d), 1);
  EXPECT_EQ(Device_enableReferenceLownoise(d), 0);
}

TEST_F(PathsTest, LowNoiseReferenceOnTheFirstGeneration) {
  startBuild("TAVO20G_oldest");  // IS 1B
  // On IS 1B, low noise switches channel B's synthesizer to the 10×10 MHz internal reference, and
  // turning it off switches it to 100×1 MHz.
  EXPECT_EQ(Device_enableReferenceLownoise(d), 0);
  EXPECT_EQ(Device_isReferenceLownoiseEnabled(d), 1);
  EXPECT_EQ(TAVO_IS_isInternalReference10x10MHz(d->isB), 1);
  EXPECT_EQ(Device_disableReferenceLownoise(d), 0);
  EXPECT_EQ(Device_isReferenceLownoiseEnabled(d), 0);
  EXPECT_EQ(TAVO_IS_isInternalReference100x1MHz(d->isB), 1);
  EXPECT_EQ(Device_isInternalReferenceReady(d), 1);
}

TEST_F(PathsTest, InternalReferenceRunsTheSamplingBoardFromChannelBsSynthesizer) {
  startBuild("TAVO20G_newest");  // IS 3C with its 100 MHz output
  TAVO_ADFPGA* adc = d->adfpga;
  // With A selected, setting the internal reference does not enable isA's reference output.
  Device_selectPhaseNoiseAlgBoardA(d);
  Device_setReferenceSourceInternal(d);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(d->isA), 0);  // only channel B feeds it

  Device_selectPhaseNoiseAlgBoardB(d);
  // With B selected, the internal reference enables isB's output and switches the sampling board
  // to its external reference input, so the ADC reference no longer reads as internal.
  EXPECT_EQ(Device_setReferenceSourceInternal(d), 0);
  EXPECT_EQ(d->refInternal, 1);
  EXPECT_EQ(d->refExternalDirect, 0);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(d->isB), 1);
  EXPECT_EQ(TAVO_ADFPGA_isRefExternalEnabled(adc), 1);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 0);

  // External direct: the synthesizer keeps its output on the external
  // 10 MHz, the sampling board goes back to its own 10 MHz.
  EXPECT_EQ(Device_setReferenceSourceExternal(d), 0);
  EXPECT_EQ(d->refInternal, 0);
  EXPECT_EQ(d->refExternalDirect, 1);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(d->isB), 1);
  EXPECT_EQ(d->isB->referenceMode, 4);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 1);

  // Nothing external left: the output and the OCXO go off, through
  // channel B only.
  static int ocxoOffCalls;
  ocxoOffCalls = 0;
  EntryOverrides entries;
  // Replaces Device_disableOCXO with a counter, so the test sees whether the call happens without
  // the real entry running.
  entries.set(Device_disableOCXO, +[](Device*) {
    ++ocxoOffCalls;
    return 0;
  });
  Device_selectPhaseNoiseAlgBoardA(d);
  // With A selected, nothing changes: no OCXO call, and isB's output stays on.
  EXPECT_EQ(Device_setAdcReferenceSource10MInternal(d), 0);
  EXPECT_EQ(ocxoOffCalls, 0);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(d->isB), 1);
  Device_selectPhaseNoiseAlgBoardB(d);
  // With B selected, the OCXO is turned off exactly once and the output goes off.
  EXPECT_EQ(Device_setAdcReferenceSource10MInternal(d), 0);
  EXPECT_EQ(ocxoOffCalls, 1);
  EXPECT_EQ(TAVO_IS_isRefOutEnabled(d->isB), 0);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 1);

  // The amplified or attenuated external reference clears both the internal and the direct flag.
  EXPECT_EQ(Device_setReferenceSourceExternalAmpAtt(d), 0);
  EXPECT_EQ(d->refInternal, 0);
  EXPECT_EQ(d->refExternalDirect, 0);
}

TEST_F(PathsTest, SamplingBoardKeepsItsSourceUpTo2D) {
  startBuild("TAVO20G_IS2D");  // no 100 MHz output on the synthesizer
  Device_selectPhaseNoiseAlgBoardB(d);
  // Up to 2D, setting the internal reference leaves the sampling board's source external. Only the
  // explicit 10 MHz internal call changes it.
  EXPECT_EQ(Device_setAdcReferenceSource10MExternal(d), 0);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 0);
  EXPECT_EQ(Device_setReferenceSourceInternal(d), 0);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 0);
  EXPECT_EQ(Device_setAdcReferenceSource10MInternal(d), 0);
  EXPECT_EQ(Device_isAdcReferenceSourceInternal(d), 1);
}

TEST_F(PathsTest, AdcReferenceLockFollowsTheSamplingBoard) {
  startBuild("TAVO20G_newest");
  // The clock moves on by the sampling board's soft-core time before the lock is read as 1. The
  // simulated unlock then makes it read 0.
  platform_clock_advance(SamplingBoard::kSoftCoreNs);
  EXPECT_EQ(Device_isAdcReferenceSourceLocked(d), 1);
  sim_samplingBoard().setReferenceUnlocked(true);
  EXPECT_EQ(Device_isAdcReferenceSourceLocked(d), 0);
}

}  // namespace
