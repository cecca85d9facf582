/*
 * Checks the pulse-modulation layer of the controller board. It covers which device-table entries
 * it registers, how init and free load and unload the modulator driver, and the limits it reports
 * for each serial. It also covers how the jump setters round, and the exact order of board-path,
 * notification and source calls its setters make. Each stub hook appends one text line to the
 * file-level calls vector, and the tests compare that vector with a complete expected sequence, so
 * call order inside the code under test is part of what is checked. hooks() and sources() install
 * those stubs only in the tests that need them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boards/controller/vlcont_pulsemod.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "tests/boards_controller/pulm_fixture.h"

namespace {

// Every entry the adapters fill.
#define PULSEMOD_ENTRIES(X)                                                                                  \
  X(Device_disableOutputProtection) X(Device_enableOutputProtection) X(Device_isOutputProtectionEnabled)     \
  X(Device_setPulmPolarityNormal) X(Device_setPulmPolarityInverted) X(Device_isPulmPolarityNormal)           \
  X(Device_isPulmPolarityInverted) X(Device_enablePulm) X(Device_disablePulm) X(Device_isPulmEnabled)        \
  X(Device_setPulmSourceInternal) X(Device_setPulmSourceExternal) X(Device_setPulmSourceBitstream)           \
  X(Device_isPulmSourceInternal) X(Device_isPulmSourceExternal) X(Device_isPulmSourceBitstream)              \
  X(Device_setPulmInternalFrequency) X(Device_getPulmInternalFrequencyMin)                                   \
  X(Device_getPulmInternalFrequencyMax) X(Device_getPulmInternalFrequency)                                   \
  X(Device_setPulmInternalFrequencyJump) X(Device_setPulmInternalPeriod) X(Device_getPulmInternalPeriodMin)  \
  X(Device_getPulmInternalPeriodMax) X(Device_getPulmInternalPeriod) X(Device_setPulmInternalPeriodJump)     \
  X(Device_setPulmInternalPulseWidth) X(Device_setPulmInternalPulseWidthJump)                                \
  X(Device_getPulmInternalPulseWidthMin) X(Device_getPulmInternalPulseWidthMax)                              \
  X(Device_getPulmInternalPulseWidth) X(Device_pausePulm) X(Device_resumePulm) X(Device_getPulmBitstream)    \
  X(Device_setPulmBitstream) X(Device_setPulmBitstreamBits) X(Device_getPulmBitstreamBits)                   \
  X(Device_setPulmBitstreamStartbit) X(Device_getPulmBitstreamStartbit) X(Device_setPulmBitstreamRate)       \
  X(Device_getPulmBitstreamRate) X(Device_setPulmBitstreamTime) X(Device_setPulmBitstreamTimeJump)           \
  X(Device_getPulmBitstreamTime) X(Device_setPulmBitstreamDirectionMsbfirst)                                 \
  X(Device_setPulmBitstreamDirectionLsbfirst) X(Device_isPulmBitstreamDirectionMsbfirst)                     \
  X(Device_isPulmBitstreamDirectionLsbfirst) X(Device_setPulmIntline) X(Device_setPulmVideoOutputSource)     \
  X(Device_getPulmVideoOutputSource) X(Device_getPulmVideoOutputSourceMin)                                   \
  X(Device_getPulmVideoOutputSourceMax)

// Log of stub calls in call order. SetUp empties it, and tests empty it again between steps so
// each expectation covers the calls of a single operation.
std::vector<std::string> calls;

// Each stub logs through the comma operator and then returns 0, so the code under test sees every
// board hook succeed.
int onBoardInternal(Device*) { return calls.push_back("internal on board"), 0; }
int onBoardExternal(Device*) { return calls.push_back("external on board"), 0; }
int onBoardNormal(Device*) { return calls.push_back("normal on board"), 0; }
int onBoardInverted(Device*) { return calls.push_back("inverted on board"), 0; }
int enableNote(Device*) { return calls.push_back("enable note"), 0; }
int disableNote(Device*) { return calls.push_back("disable note"), 0; }
int pulmNote(Device*, int) { return calls.push_back("pulm note"), 0; }
// Logs "state <what> <on>". Every pulse-modulation notification in these tests arrives as what =
// 8, with on following the enable state.
int notifyState(Device*, int what, int on) {
  return calls.push_back("state " + std::to_string(what) + " " + std::to_string(on)), 0;
}
// State shared by the source stubs. setSource also updates sourceNow, so a later getSource returns
// the last source set, which is what the protection loop restores at its end.
int sourceNow = 0;
// Read back through getSourceIndexMax. With 2 the protection loop visits sources 0 and 1; with 0
// it visits none.
int sourceCount = 1;
int getSource(Device*) { return sourceNow; }
int setSource(Device*, int s) {
  sourceNow = s;
  return calls.push_back("source " + std::to_string(s)), 0;
}
int sourceMax(Device*) { return sourceCount; }
// The value 3 is expected back unchanged as the video-output-source minimum in Limits.
int sourceMin(Device*) { return 3; }
// Stands in for a missing board. It is installed for both the Device_getVlcontPtr and the
// Device_getPulseModPtr lookups.
void* noBoard(Device*, int) { return nullptr; }

class PulsemodTest : public PulmTest {
 protected:
  void SetUp() override {
    PulmTest::SetUp();
// Each entry in the list is handed to overrides with its current value before any test registers
// anything.
#define SAVE(e) overrides.set(e, e);
    PULSEMOD_ENTRIES(SAVE)
#undef SAVE
    calls.clear();
    // These are globals that outlive a test, so they go back to their defaults here.
    sourceNow = 0;
    sourceCount = 1;
  }

  // The device-side hooks, recording.
  void hooks() {
    overrides.set(Device_setPulmSourceInternalOnBoard, &onBoardInternal);
    overrides.set(Device_setPulmSourceExternalOnBoard, &onBoardExternal);
    overrides.set(Device_setPulmPolarityNormalOnBoard, &onBoardNormal);
    overrides.set(Device_setPulmPolarityInvertedOnBoard, &onBoardInverted);
    overrides.set(Device_enablePulmNotification, &enableNote);
    overrides.set(Device_disablePulmNotification, &disableNote);
    overrides.set(Device_pulmNotification, &pulmNote);
    overrides.set(Device_notifyState, &notifyState);
  }
  // Installs the source stubs used by the output-protection test; getSourceIndexMax answering
  // sourceCount decides how many sources that test walks.
  void sources() {
    overrides.set(Device_getSource, &getSource);
    overrides.set(Device_setSource, &setSource);
    overrides.set(Device_getSourceIndexMax, &sourceMax);
  }
  using Calls = std::vector<std::string>;
};

// Registration is all or nothing, and its return value is the argument: 0 returns 0 and leaves
// every entry unregistered, while 5 returns 5 and registers every entry.
TEST_F(PulsemodTest, RegistersAllEntriesOnlyWhenAsked) {
  EXPECT_EQ(VlcontPulsemod_registerDeviceFunctions(0), 0);
#define UNREGISTERED(e) EXPECT_FALSE(DEVICE_REGISTERED(e)) << #e;
  PULSEMOD_ENTRIES(UNREGISTERED)
#undef UNREGISTERED
  EXPECT_EQ(VlcontPulsemod_registerDeviceFunctions(5), 5);
#define REGISTERED(e) EXPECT_TRUE(DEVICE_REGISTERED(e)) << #e;
  PULSEMOD_ENTRIES(REGISTERED)
#undef REGISTERED
}

// Init with 1 loads the modulator driver, marks it loaded once and registers the entries; the
// registered period getter then reads the default of 0.1 s. Free unloads the driver again.
TEST_F(PulsemodTest, InitLoadsTheModulatorAndRegisters) {
  ASSERT_EQ(VlcontPulsemod_init(device, 1), 0);
  EXPECT_TRUE(sim_tptDriver().state().loaded);
  EXPECT_EQ(pulm.driverLoaded, 1u);
  ASSERT_TRUE(DEVICE_REGISTERED(Device_getPulmInternalPeriod));
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriod(device), 0.1);

  ASSERT_EQ(VlcontPulsemod_free(device), 0);
  EXPECT_FALSE(sim_tptDriver().state().loaded);
}

// A failing driver load makes init return -241 and leaves Device_enablePulm unregistered.
TEST_F(PulsemodTest, InitFailures) {
  sim_tptDriver().setLoadFails(true);
  EXPECT_EQ(VlcontPulsemod_init(device, 1), -241);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_enablePulm));

  // A board of its own: the table's board loses its access, so the load fails.
  VLCONT own{};
  sim_tptDriver().setLoadFails(false);
  // The call still fails, but it clears the shared board's access and points the new board's pulm
  // at its own embedded state.
  EXPECT_EQ(pulsemod_init(device, &own, 1), -241);
  EXPECT_EQ(vlcont_instance.access, 0u);
  EXPECT_EQ(own.pulm, &own.pulmEmbedded);
  // vlcont_instance is shared fixture state, so its access is put back by hand before the next
  // step.
  vlcont_instance.access = 1;

  // With no board from the lookup, both init forms return -241 and free returns -200.
  overrides.set(Device_getVlcontPtr, &noBoard);
  EXPECT_EQ(VlcontPulsemod_getVlcontPtr(device), nullptr);
  EXPECT_EQ(VlcontPulsemod_init(device, 1), -241);
  EXPECT_EQ(pulsemod_init(device, &own, 1), -241);
  EXPECT_EQ(VlcontPulsemod_free(device), -200);
}

// The board returned by Device_getPulseModPtr wins. When that lookup gives null,
// VlcontPulsemod_getVlcontPtr falls back to vlcont_instance.
TEST_F(PulsemodTest, ThePulseModulatorsOwnBoardComesFirst) {
  // Static so the capture-free lambda can return its address; the unary plus turns that lambda
  // into a plain function pointer for overrides.set.
  static VLCONT other{};
  overrides.set(Device_getPulseModPtr, +[](Device*, int) -> void* { return &other; });
  EXPECT_EQ(VlcontPulsemod_getVlcontPtr(device), &other);
  overrides.set(Device_getPulseModPtr, &noBoard);
  EXPECT_EQ(VlcontPulsemod_getVlcontPtr(device), &vlcont_instance);
}

// Without a board, every setter and flag query returns -113, the pointer getters return null and
// the count and string getters return 0.
TEST_F(PulsemodTest, WithoutBoard) {
  VlcontPulsemod_registerDeviceFunctions(1);
  overrides.set(Device_getVlcontPtr, &noBoard);
  const double t = 1e-3;
  vlfreq f{};
  char text[8] = "x";
  const int setters[] = {
      Device_enablePulm(device),           Device_disablePulm(device),
      Device_setPulmSourceExternal(device), Device_setPulmPolarityInverted(device),
      Device_setPulmInternalPeriod(device, &t), Device_setPulmInternalPulseWidthJump(device, &t),
      Device_setPulmInternalFrequency(device, &f), Device_setPulmBitstream(device, "A"),
      Device_setPulmBitstreamStartbit(device, 1), Device_setPulmIntline(device, 0),
      Device_enableOutputProtection(device), Device_pausePulm(device),
      // flag queries
      Device_isPulmEnabled(device),        Device_isPulmSourceBitstream(device),
      Device_isPulmPolarityNormal(device), Device_isOutputProtectionEnabled(device),
      Device_isPulmBitstreamDirectionMsbfirst(device),
  };
  for (int rc : setters) EXPECT_EQ(rc, -113);
  EXPECT_EQ(Device_getPulmInternalPeriod(device), nullptr);
  EXPECT_EQ(Device_getPulmInternalFrequency(device), nullptr);
  EXPECT_EQ(Device_getPulmBitstreamTime(device), nullptr);
  EXPECT_EQ(Device_getPulmBitstreamBits(device), 0u);
  EXPECT_EQ(Device_getPulmBitstream(device, text, sizeof text), 0);
  EXPECT_EQ(Device_getPulmVideoOutputSource(device), 0u);
  // Limits need no board.
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriodMin(device), 2 / kClock);
}

// Period and pulse-width minimums are two clock ticks (2 / kClock), and the maximums are 0x1FFFC00
// * 4095 ticks. The frequency limits are checked in Hz through the vlfreq2double lambda.
TEST_F(PulsemodTest, Limits) {
  VlcontPulsemod_registerDeviceFunctions(1);
  const auto hz = [](const vlfreq* v) {
    double d = 0;
    vlfreq2double(v, &d);
    return d;
  };
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriodMin(device), 2 / kClock);
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPulseWidthMin(device), 2 / kClock);
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriodMax(device), 0x1FFFC00 * 4095.0 / kClock);
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPulseWidthMax(device), 0x1FFFC00 * 4095.0 / kClock);
  EXPECT_NEAR(hz(Device_getPulmInternalFrequencyMax(device)), kClock, 1e-3);
  EXPECT_NEAR(hz(Device_getPulmInternalFrequencyMin(device)), kClock / (0x1FFFC00 * 4095.0), 1e-9);

  // On a standard serial the video-source maximum is unsupported: it returns 0 and prints this
  // exact line to stdout.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Device_getPulmVideoOutputSourceMax(device), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "getPulmVideoOutputSourceMax() error: not supported by standard (non FS) devices\n");

  std::string sn = kDefaultFixtureSerial;
  // 'A' at position 5 selects the FS build, which has its own limits: 40 ns minimum period, 21 s
  // maximum width, 50 MHz top frequency and 1/21 Hz bottom frequency.
  sn[5] = 'A';
  serial(sn);
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriodMin(device), 40e-9);
  EXPECT_DOUBLE_EQ(*Device_getPulmInternalPulseWidthMax(device), 21.0);
  EXPECT_NEAR(hz(Device_getPulmInternalFrequencyMax(device)), 50e6, 1e-3);
  EXPECT_NEAR(hz(Device_getPulmInternalFrequencyMin(device)), 1.0 / 21, 1e-9);
  // On FS the video-source minimum is taken from Device_getSourceIndexMin, here the stub's 3.
  overrides.set(Device_getSourceIndexMin, &sourceMin);
  EXPECT_EQ(Device_getPulmVideoOutputSourceMin(device), 3u);
}

// A jump setter whose request differs from the stored value by less than one step (2 / kClock)
// still moves the value by a full step in that direction. Larger differences are taken exactly as
// asked.
TEST_F(PulsemodTest, JumpSettersMoveAtLeastOneStep) {
  VlcontPulsemod_registerDeviceFunctions(1);
  hooks();
  const double period = 0.1, width = 0.05;
  ASSERT_EQ(Device_setPulmInternalPeriod(device, &period), 0);
  ASSERT_EQ(Device_setPulmInternalPulseWidth(device, &width), 0);
  const double step = 2 / kClock;
  struct Case {
    double requested, expected;
  };
  // Cases run in order, and each starts from the value the previous one left. For example, the
  // third starts at width + step and asks for width - step/3, so it lands one step lower, at
  // width.
  const Case cases[] = {
      {width + step / 10, width + step},  // raised to the next step
      {width + step, width + step},       // stays (now equal)
      {width - step / 3, width},          // one step down
      {width, width},                     // equal stays
      {0.06, 0.06},                       // beyond a step: as asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    ASSERT_EQ(Device_setPulmInternalPulseWidthJump(device, &c.requested), 0);
    EXPECT_NEAR(pulm.width, c.expected, step / 100);
  }
  const double slightlyLonger = 0.1 + step / 4;
  ASSERT_EQ(Device_setPulmInternalPeriodJump(device, &slightlyLonger), 0);
  EXPECT_NEAR(pulm.period, 0.1 + step, step / 100);

  // A request only 0.001 % longer than the current bit time must still give a strictly longer bit
  // time.
  const double bit = *VLCONT_getPulmBitstreamTime(board);
  const double bitLonger = bit * 1.00001;
  ASSERT_EQ(Device_setPulmBitstreamTimeJump(device, &bitLonger), 0);
  EXPECT_GT(*VLCONT_getPulmBitstreamTime(board), bit);

  vlfreq f, now = pulm.internalFrequency;
  double hz = 0;
  vlfreq2double(&now, &hz);
  // A relative rise of 1e-9 is far below one step, yet the period, left at 0.1 + step above, must
  // still shorten by one step, back to 0.1.
  const double higher = hz * (1 + 1e-9);
  double2vlfreq(&higher, &f);
  ASSERT_EQ(Device_setPulmInternalFrequencyJump(device, &f), 0);
  EXPECT_NEAR(pulm.period, 0.1, step / 100) << "one period step shorter";
}

// Setting the pulse width sends the pulm notification and state 8 0, while setting the period
// makes no hook call at all.
TEST_F(PulsemodTest, WidthSettersNotifyThePeriodSettersDoNot) {
  VlcontPulsemod_registerDeviceFunctions(1);
  hooks();
  const double v = 0.01;
  ASSERT_EQ(Device_setPulmInternalPeriod(device, &v), 0);
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(Device_setPulmInternalPulseWidth(device, &v), 0);
  EXPECT_EQ(calls, (Calls{"pulm note", "state 8 0"}));
}

// Enable notifies and then drives the board path for the current source. With the external source,
// enabling also drives normal polarity, while disabling always returns the board path to internal
// and clears pulm.enabled.
TEST_F(PulsemodTest, EnableAndDisableDriveTheBoardPath) {
  VlcontPulsemod_registerDeviceFunctions(1);
  hooks();
  ASSERT_EQ(Device_enablePulm(device), 0);
  EXPECT_EQ(calls, (Calls{"enable note", "state 8 1", "internal on board"}));
  EXPECT_TRUE(sim_tptDriver().state().running);

  calls.clear();
  ASSERT_EQ(Device_setPulmSourceExternal(device), 0);
  EXPECT_EQ(calls, (Calls{"external on board", "pulm note", "state 8 1"}));
  calls.clear();
  ASSERT_EQ(Device_enablePulm(device), 0);
  EXPECT_EQ(calls, (Calls{"enable note", "state 8 1", "external on board", "normal on board"}));

  calls.clear();
  ASSERT_EQ(Device_disablePulm(device), 0);
  EXPECT_EQ(calls, (Calls{"disable note", "state 8 0", "internal on board"}));
  EXPECT_EQ(pulm.enabled, 0u);

  // With the output protected the path stays external with normal polarity.
  pulm.outputProtection = 1;
  calls.clear();
  ASSERT_EQ(Device_disablePulm(device), 0);
  EXPECT_EQ(calls, (Calls{"disable note", "external on board", "normal on board"}));
  calls.clear();
  ASSERT_EQ(Device_setPulmSourceInternal(device), 0);
  ASSERT_EQ(Device_setPulmPolarityInverted(device), 0);
  EXPECT_EQ(calls, (Calls{"pulm note", "state 8 0"})) << "no board path while protected and off";
  EXPECT_EQ(pulm.polarity, 1u);
  EXPECT_EQ(Device_isPulmPolarityNormal(device), 0);
}

// Enabling protection visits each source index below the stub's count: it selects the source, then
// drives the external path with normal polarity. At the end it restores the source that was
// current before, here 1.
TEST_F(PulsemodTest, ProtectionIsSetForEverySource) {
  VlcontPulsemod_registerDeviceFunctions(1);
  hooks();
  sources();
  sourceNow = 1;
  sourceCount = 2;
  ASSERT_EQ(Device_enableOutputProtection(device), 0);
  EXPECT_EQ(calls, (Calls{"source 0", "external on board", "normal on board", "source 1", "external on board",
                          "normal on board", "source 1"}));
  EXPECT_EQ(Device_isOutputProtectionEnabled(device), 1);

  // Off again: the state's source and polarity go back to the board path.
  pulm.source = 2;
  pulm.polarity = 1;
  calls.clear();
  ASSERT_EQ(Device_disableOutputProtection(device), 0);
  EXPECT_EQ(calls, (Calls{"source 0", "internal on board", "pulm note", "state 8 0", "inverted on board",
                          "source 1", "internal on board", "pulm note", "state 8 0", "inverted on board",
                          "source 1"}));
  EXPECT_EQ(Device_isOutputProtectionEnabled(device), 0);

  // A stored source outside the known ones makes the disable return -200.
  pulm.source = 7;
  EXPECT_EQ(Device_disableOutputProtection(device), -200);

  calls.clear();
  sourceCount = 0;
  ASSERT_EQ(Device_enableOutputProtection(device), 0);
  EXPECT_EQ(calls, (Calls{"source 1"})) << "no source: only restored";

  sourceCount = 2;
  // When the board lookup fails after the first setSource, the call returns -113 and the original
  // source is not restored.
  overrides.set(Device_getVlcontPtr, &noBoard);
  calls.clear();
  EXPECT_EQ(Device_enableOutputProtection(device), -113);
  EXPECT_EQ(calls, (Calls{"source 0"})) << "not restored";
}

// The conflict check returns -221 when given the AM or PM enabled query, and 0 when given the
// pulse-modulation query itself.
TEST_F(PulsemodTest, AmAndPmConflict) {
  EXPECT_EQ(vlcont_pulsemod_checkConflict(device, &Device_isAmEnabled), -221);
  EXPECT_EQ(vlcont_pulsemod_checkConflict(device, &Device_isPmEnabled), -221);
  EXPECT_EQ(vlcont_pulsemod_checkConflict(device, &Device_isPulmEnabled), 0);
}

}  // namespace
