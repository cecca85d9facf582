/*
 * Exercises the function output and its low-frequency generator through the Device entries that
 * Funcout_init registers, checking both the stored settings and what the simulated controller
 * model shows. FuncoutTest starts the fixture and runs Funcout_init; switchOnLfg then selects the
 * generator and enables the output, and only then do the stored settings reach the generator chip.
 * The model records each written shift-register image in its history, and path pulls bits 15, 1
 * and 0 out of an image so output-path patterns can be compared. Entry overrides add or remove the
 * trigger-line hook and the board or system record, which decides which sources are accepted.
 */
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "boards/controller/VLCONT_funcout.h"
#include "boards/controller/funcout.h"
#include "foundation/device_global.h"
#include "foundation/vlmath.h"
#include "tests/boards_controller/controller_fixture.h"

namespace {

// Turns a vlfreq into hertz as whole plus frac taken as a fraction of 2^64, so {400, 2^63} gives
// 400.5.
double hz(const vlfreq* f) { return double(f->whole) + double(f->frac) / 18446744073709551616.0; }

// Trigger-line hook that accepts every call; the trigger source can only be selected while some
// hook is registered.
int lineTriggerOk(Device*) { return 0; }

class FuncoutTest : public ControllerTest {
 protected:
  // The device start-up's last steps for the function output.
  void startUp(const std::string& sn = kDefaultFixtureSerial) {
    start(sn);
    // Funcout_init stores the defaults and registers the entries without writing the generator
    // chip, as the first test shows.
    ASSERT_EQ(Funcout_init(device), 0);
  }
  void switchOnLfg() {
    ASSERT_EQ(Device_setFuncoutSourceLfg(device), 0);
    ASSERT_EQ(Device_enableFuncout(device), 0);
  }
  // (bit 15, bit 1, bit 0) of an image.
  static std::tuple<bool, bool, bool> path(uint32_t image) {
    return {(image >> 15) & 1, (image >> 1) & 1, image & 1};
  }
};

TEST_F(FuncoutTest, StartUpStoresTheDefaultsWithTheGeneratorDown) {
  startUp();
  EXPECT_EQ(Device_isFuncoutEnabled(device), 0);
  EXPECT_EQ(Device_isFuncoutSourceLfg(device), 1);
  EXPECT_EQ(Device_isLfgShapeSine(device), 1);
  EXPECT_DOUBLE_EQ(Device_getLfgAmplitude(device), 1.0);
  EXPECT_DOUBLE_EQ(hz(Device_getLfgFrequency(device)), 400.0);
  EXPECT_DOUBLE_EQ(hz(Device_getLfgFrequencyMin(device)), 10.0);
  EXPECT_DOUBLE_EQ(hz(Device_getLfgFrequencyMax(device)), 5e6);

  // Only stored: the chips still hold their own start-up values.
  const VlcontLfgState lfg = model->lfg();
  EXPECT_TRUE(lfg.off);
  EXPECT_FALSE(lfg.dacOn);
  EXPECT_FALSE(lfg.running);
  // The generator still shows its own 5 MHz power-up frequency, not the stored 400 Hz.
  EXPECT_NEAR(lfg.frequency, 5e6, 1.0);
  EXPECT_EQ(lfg.code, 0u);
  const VlcontLines l = model->lines();
  EXPECT_FALSE(l.funcoutPath || l.funcoutDac || l.lfgSquare);
}

TEST_F(FuncoutTest, SwitchingOnWritesTheStoredSettingsAndLaterChangesFollow) {
  startUp();
  switchOnLfg();
  VlcontLfgState lfg = model->lfg();
  EXPECT_TRUE(lfg.running);
  EXPECT_EQ(lfg.shape, 0);
  EXPECT_NEAR(lfg.frequency, 400.0, 0.6);  // 10 MHz / 2^24 resolution
  // 1.0 V times 1023 over 2.25 is 454.67, and the code keeps 454, so the fraction is dropped.
  EXPECT_EQ(lfg.code, 454u);               // 1.0 V x 1023 / 2.25
  EXPECT_TRUE(model->lines().funcoutPath);
  EXPECT_FALSE(model->lines().lfgSquare);

  // Each setting written while the generator runs strobes it once, so frequency plus shape gives
  // two strobes, and the strobe line is low again afterwards.
  const int strobes = lfg.strobes;
  const vlfreq f{12345, 0};
  ASSERT_EQ(Device_setLfgFrequency(device, &f), 0);
  ASSERT_EQ(Device_setLfgShapeTriangle(device), 0);
  lfg = model->lfg();
  EXPECT_NEAR(lfg.frequency, 12345.0, 0.6);
  EXPECT_EQ(lfg.shape, 1);
  EXPECT_EQ(lfg.strobes, strobes + 2);
  EXPECT_FALSE(model->lines().lfgStrobe);

  ASSERT_EQ(Device_setLfgShapeSquare(device), 0);
  EXPECT_EQ(model->lfg().shape, 2);
  EXPECT_TRUE(model->lines().lfgSquare);
  // Choosing the square shape makes the amplitude read back as 2.5, whatever was set before.
  EXPECT_DOUBLE_EQ(Device_getLfgAmplitude(device), 2.5);

  // Off again, then on: the generator comes back with the square shape.
  ASSERT_EQ(Device_disableFuncout(device), 0);
  EXPECT_FALSE(model->lfg().running);
  EXPECT_TRUE(model->lfg().off);
  EXPECT_FALSE(model->lines().funcoutPath || model->lines().lfgSquare);
  ASSERT_EQ(Device_enableFuncout(device), 0);
  EXPECT_TRUE(model->lfg().running);
  EXPECT_EQ(model->lfg().shape, 2);
  EXPECT_TRUE(model->lines().lfgSquare);
}

TEST_F(FuncoutTest, AmplitudeIsLimitedToTheDacRange) {
  struct Case {
    double set, stored;
    unsigned code;
  };
  // Amplitudes above 1.8 are stored as 1.8 and those below zero as 0; codes use the 1023/2.25
  // scale with the fraction dropped, so 1.8 gives 818.4, kept as 818, and 0.5 gives 227.3, kept as
  // 227.
  const Case cases[] = {
      {2.0, 1.8, 818}, {1.8, 1.8, 818}, {0.5, 0.5, 227},
      {-0.5, 0.0, 0},  // no negative code reaches the DAC
      {0.0, 0.0, 0},   {1.0, 1.0, 454},
  };
  startUp();
  switchOnLfg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(Device_setLfgAmplitude(device, c.set), 0);
    EXPECT_NEAR(Device_getLfgAmplitude(device), c.stored, 1e-6);
    EXPECT_EQ(model->lfg().code, c.code);
  }
}

TEST_F(FuncoutTest, SourcesSetTheOutputPath) {
  struct Row {
    const char* name;
    int (**select)(Device*);
    bool on;
    std::tuple<bool, bool, bool> bits;  // 15, 1, 0
    bool generator;
  };
  // Only the generator source runs the chip; the DAC source sets bits 15 and 1, and with the
  // output off every path bit is clear whatever the source.
  const Row rows[] = {
      {"pulse modulator", &Device_setFuncoutSourcePulm, true, {false, false, true}, false},
      {"LF generator", &Device_setFuncoutSourceLfg, true, {false, true, false}, true},  // sine: bit 0 clear
      {"trigger", &Device_setFuncoutSourceTrigger, true, {false, false, false}, false},
      {"low", &Device_setFuncoutSourceLow, true, {false, false, false}, false},
      {"high", &Device_setFuncoutSourceHigh, true, {false, false, false}, false},
      {"DAC", &Device_setFuncoutSourceDac, true, {true, true, false}, false},
      {"DAC, output off", &Device_setFuncoutSourceDac, false, {false, false, false}, false},
  };
  startUp();
  // Selecting the trigger source fails with -200 unless a trigger-line hook is registered, so one
  // is installed for the whole table.
  overrides.set(Device_setTriggerOutputLineTrigger, &lineTriggerOk);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // From a source that drives every other bit pattern.
    ASSERT_EQ(Device_setFuncoutSourceLfg(device), 0);
    ASSERT_EQ(Device_enableFuncout(device), 0);
    ASSERT_EQ((*r.select)(device), 0);
    if (!r.on) {
      ASSERT_EQ(Device_disableFuncout(device), 0);
    }
    EXPECT_EQ(path(uint32_t(model->value64())), r.bits);
    EXPECT_EQ(model->lfg().running, r.generator);
    EXPECT_EQ(model->lines().lfgOff, !r.generator);
  }
}

TEST_F(FuncoutTest, PathBitsAreWrittenInTheOrder15Then1Then0) {
  startUp();
  ASSERT_EQ(Device_setFuncoutSourceDac(device), 0);
  ASSERT_EQ(Device_enableFuncout(device), 0);
  model->clearHistory();
  ASSERT_EQ(Device_setFuncoutSourcePulm(device), 0);
  std::vector<std::tuple<bool, bool, bool>> seen;
  // Runs of identical images are merged so that only the sequence of distinct path patterns is
  // compared.
  for (uint32_t image : model->history())
    if (seen.empty() || seen.back() != path(image)) seen.push_back(path(image));
  // From (1, 1, 0): bit 15 cleared first, then bit 1, then bit 0 set.
  const std::vector<std::tuple<bool, bool, bool>> expected = {
      {false, true, false}, {false, false, false}, {false, false, true}};
  EXPECT_EQ(seen, expected);
}

TEST_F(FuncoutTest, RepeatedLowSourceWritesOnce) {
  startUp();
  model->clearHistory();
  ASSERT_EQ(Device_setFuncoutSourceLow(device), 0);
  const size_t afterFirst = model->history().size();
  EXPECT_GT(afterFirst, 0u);
  // Selecting the source already in use writes nothing more to the board, so the history length
  // stays the same.
  ASSERT_EQ(Device_setFuncoutSourceLow(device), 0);
  EXPECT_EQ(model->history().size(), afterFirst);
  EXPECT_EQ(Device_isFuncoutSourceLow(device), 1);
}

TEST_F(FuncoutTest, TriggerSourceNeedsTheLineHook) {
  startUp();
  // Without a hook the trigger source fails and the generator source stays selected.
  EXPECT_EQ(Device_setFuncoutSourceTrigger(device), -200);
  EXPECT_EQ(Device_isFuncoutSourceLfg(device), 1);

  // Selected while a hook existed; switching on without it still works.
  {
    // The hook override exists only inside this block; after it, enabling the output with the
    // trigger source still succeeds and leaves the generator stopped.
    EntryOverrides hook;
    hook.set(Device_setTriggerOutputLineTrigger, &lineTriggerOk);
    ASSERT_EQ(Device_setFuncoutSourceTrigger(device), 0);
  }
  EXPECT_EQ(Device_enableFuncout(device), 0);
  EXPECT_EQ(Device_isFuncoutEnabled(device), 1);
  EXPECT_EQ(Device_isFuncoutSourceTrigger(device), 1);
  EXPECT_FALSE(model->lfg().running);
}

TEST_F(FuncoutTest, DacSourceNeedsBoard1E) {
  std::string sn = kDefaultFixtureSerial;
  // With this character set to '1', the DAC source is refused with -241 and shape 3 with -224, and
  // the generator source and sine shape stay.
  sn[5] = '1';  // controller 1D
  startUp(sn);
  EXPECT_EQ(Device_setFuncoutSourceDac(device), -241);
  EXPECT_EQ(Device_isFuncoutSourceLfg(device), 1);
  EXPECT_EQ(VLCONT_LFG_setShape(&vlcont_instance, 3), -224);
  EXPECT_EQ(Device_isLfgShapeSine(device), 1);
}

TEST_F(FuncoutTest, WithoutBoardTheSystemRecordIsUsed) {
  // Static so that the captureless lambda below, turned into a plain function pointer with +, can
  // return its address.
  static FUNCOUT system{};
  system = FUNCOUT{1, 5, {}, {}, {}};
  start();
  // The board pointer and frequency entries are overridden with null, so init must fall back to
  // the system record.
  overrides.set(Device_getFuncoutBoardPtr, static_cast<void* (*)(Device*, int)>(nullptr));
  overrides.set(Device_setLfgFrequency, static_cast<int (*)(Device*, const vlfreq*)>(nullptr));

  // Neither provider: nothing is registered.
  overrides.set(Device_getFuncoutSystemPtr, static_cast<void* (*)(Device*, int)>(nullptr));
  overrides.set(Device_isFuncoutEnabled, static_cast<int (*)(Device*)>(nullptr));
  // With neither a board nor a system record, init returns -241 and registers no entries.
  EXPECT_EQ(Funcout_init(device), -241);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_isFuncoutEnabled));

  overrides.set(Device_getFuncoutSystemPtr, +[](Device*, int) -> void* { return &system; });
  model->clearHistory();
  ASSERT_EQ(Funcout_init(device), 0);
  EXPECT_FALSE(DEVICE_REGISTERED(Device_setLfgFrequency));
  // Init clears the stored enable and writes the frequency limits into the system record, but
  // source 5 stays there.
  EXPECT_EQ(system.enabled, 0u);
  EXPECT_EQ(system.source, 5u);  // the trigger source is refused without a hook
  EXPECT_DOUBLE_EQ(hz(&system.lfgMinimum), 10.0);
  EXPECT_DOUBLE_EQ(hz(&system.lfgMaximum), 5e6);

  // With no board, the DAC source and the DAC value are refused with -241, while the high source
  // and enabling work on the record alone.
  EXPECT_EQ(Device_setFuncoutSourceDac(device), -241);
  ASSERT_EQ(Device_setFuncoutSourceHigh(device), 0);
  ASSERT_EQ(Device_enableFuncout(device), 0);
  EXPECT_EQ(Device_isFuncoutSourceHigh(device), 1);
  EXPECT_EQ(Device_isFuncoutEnabled(device), 1);
  EXPECT_EQ(Device_setFuncoutDac(device, 100), -241);
  EXPECT_TRUE(model->history().empty());  // the board is never touched
}

}  // namespace
