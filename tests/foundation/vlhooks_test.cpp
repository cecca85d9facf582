// Upward hooks: unset they answer as a missing part, set they forward, and
// a setter hands back the hook it replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vlhooks.h"

namespace {

// Counts calls to countingIoupdate. It starts at 0, so the first forwarded Device_ioupdate returns
// 1.
int g_calls = 0;
// Holds the last message recordingHandler received, so the test can check that the string passed
// through unchanged.
std::string g_message;

// Pre-increments, so successive forwarded calls return 1, 2, and so on. That shows each call
// reached this function exactly once.
int countingIoupdate(void) { return ++g_calls; }
// Returns code minus 1000 so the forwarded answer differs from the unset one, which echoes the
// code. For example, -200 becomes -1200.
int recordingHandler(int code, const char* message) {
  g_message = message;
  return code - 1000;
}

// Expects no hook to be installed. Device_ioupdate then answers -1, and globalErrorHandler hands
// its code back unchanged.
TEST(VlHooks, UnsetHooksAnswerAsAMissingPart) {
  EXPECT_EQ(Device_ioupdate(), -1);
  EXPECT_EQ(globalErrorHandler(-240, "no handler"), -240);
}

TEST(VlHooks, SetHooksForwardAndSettersReturnThePreviousOne) {
  // Each setter returns the hook it replaced, so nullptr here shows the slot was empty before this
  // install.
  EXPECT_EQ(vlhooks_setIoupdate(countingIoupdate), nullptr);
  EXPECT_EQ(Device_ioupdate(), 1);
  EXPECT_EQ(Device_ioupdate(), 2);
  // Setting nullptr both removes the hook and returns it. This leaves the slot empty, so the next
  // call gets the unset answer -1 again.
  EXPECT_EQ(vlhooks_setIoupdate(nullptr), countingIoupdate);
  EXPECT_EQ(Device_ioupdate(), -1);

  EXPECT_EQ(vlhooks_setErrorHandler(recordingHandler), nullptr);
  EXPECT_EQ(globalErrorHandler(-200, "flash busy"), -1200);
  EXPECT_EQ(g_message, "flash busy");
  // Empties the handler slot again so other tests see the unset answer.
  EXPECT_EQ(vlhooks_setErrorHandler(nullptr), recordingHandler);
}

}  // namespace

// ---- Every other upward hook: unset answer, forwarding, restore ------------

namespace {

// Only its address is used, as an opaque Device pointer. The test hooks compare it and never read
// through it.
int g_device;
Device* const kDevice = reinterpret_cast<Device*>(&g_device);
// Records which test hook ran and with what arguments. An empty string after a call shows that no
// hook was reached.
std::string g_seen;

// Lets g_seen show whether a hook received the exact device pointer its wrapper was called with.
std::string devTag(Device* d) { return d == kDevice ? "dev" : "other"; }
// Uses the comma operator: it assigns g_seen, then returns a value unique to this hook, so a
// forwarded result identifies the hook that produced it.
int measureInit(Device* d) { return g_seen = "init " + devTag(d), 11; }
int measureStop(Device* d) { return g_seen = "stop " + devTag(d), 12; }
int measureWait(Device* d) { return g_seen = "wait " + devTag(d), 13; }
int measureRunning(Device* d) { return g_seen = "running " + devTag(d), 1; }
int measurePnPulse(Device* d) { return g_seen = "pulse " + devTag(d), 1; }
int hasX3(void) { return g_seen = "x3", 1; }
// Writes all four arguments into g_seen so a dropped or reordered argument shows. f is truncated
// to an integer and p to int, so 2020020000.0 and -3.0 read as "2020020000 -3".
double readDac(double f, double p, int pre, int path) {
  g_seen = "dac " + std::to_string(static_cast<long long>(f)) + " " + std::to_string(static_cast<int>(p)) + " " +
           std::to_string(pre) + " " + std::to_string(path);
  return 4500.5;
}
int modulatorData(int imm) { return g_seen = "mod " + std::to_string(imm), 21; }
int phaseOffset(int imm) { return g_seen = "offset " + std::to_string(imm), 22; }
int phaseCorrection(int imm) { return g_seen = "correction " + std::to_string(imm), 23; }
// lo is printed as unsigned, so 0xFFFFFFFF appears as 4294967295 and sign extension or swapped
// halves would show in the text.
int phmemfactor(uint32_t lo, uint32_t hi) { return g_seen = "phmem " + std::to_string(lo) + " " + std::to_string(hi), 24; }
int armSysref(void) { return g_seen = "sysref", 25; }
int storeSettings(ScpiLink*, int n) { return g_seen = "store " + std::to_string(n), 31; }
int recallSettings(ScpiLink*, int n) { return g_seen = "recall " + std::to_string(n), 32; }
int deleteSettings(ScpiLink*, int n) { return g_seen = "delete " + std::to_string(n), 33; }
void stb(int value) { g_seen = "stb " + std::to_string(value); }
int prescalerGet(void) { return g_seen = "prescaler", 8; }
void prescalerSet(int divider) { g_seen = "prescaler " + std::to_string(divider); }
int preampGet(void) { return g_seen = "preamp", 1; }
void preampSet(int on) { g_seen = "preamp " + std::to_string(on); }
double carrierGet(void) { return g_seen = "carrier", 1e9; }
void carrierSet(double hz) { g_seen = "carrier " + std::to_string(static_cast<long long>(hz)); }

// Installs the row's hook (on) or removes it; true when the setter handed
// back what was there before: nothing, then the row's own hook.
template <class H>
bool swapHook(H (*setter)(H), H mine, bool on) {
  // Installs mine when on and nullptr when off. When off, the setter must hand back mine if the
  // earlier install took effect.
  H previous = setter(on ? mine : nullptr);
  return on ? previous == nullptr : previous == mine;
}

// One row per hook. It holds the name for the trace, the value the wrapper gives with no hook, the
// value it gives when forwarding, and the expected g_seen text. It also holds a call lambda that
// widens the result to double (void wrappers yield 0.0) and a set lambda wrapping swapHook.
struct HookRow {
  const char* name;
  double unset;
  double forwarded;
  const char* seen;
  double (*call)();
  bool (*set)(bool on);
};

// Unset answers vary by hook: -1 for the device and FPGA calls, -113 for settings storage, 16 for
// the search prescaler, and 0 elsewhere. Only the void setters and updateStb have equal unset and
// forwarded values (both 0); there only g_seen tells forwarding apart.
const HookRow kHooks[] = {
    {"measure_init", -1, 11, "init dev", [] { return double(measure_init(kDevice)); },
     [](bool on) { return swapHook(vlhooks_setMeasureInit, &measureInit, on); }},
    {"measure_stopMeasurement", -1, 12, "stop dev", [] { return double(measure_stopMeasurement(kDevice)); },
     [](bool on) { return swapHook(vlhooks_setMeasureStop, &measureStop, on); }},
    {"measure_WaitUntilMeasurementEnded", -1, 13, "wait dev",
     [] { return double(measure_WaitUntilMeasurementEnded(kDevice)); },
     [](bool on) { return swapHook(vlhooks_setMeasureWait, &measureWait, on); }},
    {"measure_getSearchPrescaler", 16, 8, "prescaler", [] { return double(measure_getSearchPrescaler()); },
     [](bool on) { return swapHook(vlhooks_setSearchPrescalerGet, &prescalerGet, on); }},
    {"measure_setSearchPrescaler", 0, 0, "prescaler 4", [] { return measure_setSearchPrescaler(4), 0.0; },
     [](bool on) { return swapHook(vlhooks_setSearchPrescalerSet, &prescalerSet, on); }},
    {"measure_getSearchPreamp", 0, 1, "preamp", [] { return double(measure_getSearchPreamp()); },
     [](bool on) { return swapHook(vlhooks_setSearchPreampGet, &preampGet, on); }},
    {"measure_setSearchPreamp", 0, 0, "preamp 1", [] { return measure_setSearchPreamp(1), 0.0; },
     [](bool on) { return swapHook(vlhooks_setSearchPreampSet, &preampSet, on); }},
    {"measure_getCarrierFrequency", 0.0, 1e9, "carrier", [] { return measure_getCarrierFrequency(); },
     [](bool on) { return swapHook(vlhooks_setCarrierFrequencyGet, &carrierGet, on); }},
    {"measure_setCarrierFrequency", 0, 0, "carrier 2500000", [] { return measure_setCarrierFrequency(2.5e6), 0.0; },
     [](bool on) { return swapHook(vlhooks_setCarrierFrequencySet, &carrierSet, on); }},
    {"measure_isRunning", 0, 1, "running dev", [] { return double(measure_isRunning(kDevice)); },
     [](bool on) { return swapHook(vlhooks_setMeasureRunning, &measureRunning, on); }},
    {"measure_getPnPulse", 0, 1, "pulse dev", [] { return double(measure_getPnPulse(kDevice)); },
     [](bool on) { return swapHook(vlhooks_setMeasurePnPulse, &measurePnPulse, on); }},
    {"calibration_tavo_hasPowerDetectorX3Calibration", 0, 1, "x3",
     [] { return double(calibration_tavo_hasPowerDetectorX3Calibration()); },
     [](bool on) { return swapHook(vlhooks_setCalHasPowerDetectorX3, &hasX3, on); }},
    {"calibration_tavo_readPowerCalDAC", 0.0, 4500.5, "dac 2020020000 -3 1 2",
     [] { return calibration_tavo_readPowerCalDAC(2020020000.0, -3.0, 1, 2); },
     [](bool on) { return swapHook(vlhooks_setCalReadPowerCalDAC, &readDac, on); }},
    {"FS_FPGA_SPI_sendModulatorData", -1, 21, "mod 1", [] { return double(FS_FPGA_SPI_sendModulatorData(1)); },
     [](bool on) { return swapHook(vlhooks_setFsSendModulatorData, &modulatorData, on); }},
    {"FS_FPGA_SPI_updatePhaseMemoryOffset", -1, 22, "offset 0",
     [] { return double(FS_FPGA_SPI_updatePhaseMemoryOffset(0)); },
     [](bool on) { return swapHook(vlhooks_setFsUpdatePhaseMemoryOffset, &phaseOffset, on); }},
    {"FS_FPGA_SPI_updatePhaseMemoryCorrection", -1, 23, "correction 1",
     [] { return double(FS_FPGA_SPI_updatePhaseMemoryCorrection(1)); },
     [](bool on) { return swapHook(vlhooks_setFsUpdatePhaseMemoryCorrection, &phaseCorrection, on); }},
    {"FS_FPGA_IF_setPhmemfactor", -1, 24, "phmem 4294967295 7",
     [] { return double(FS_FPGA_IF_setPhmemfactor(0xFFFFFFFFu, 7)); },
     [](bool on) { return swapHook(vlhooks_setFsSetPhmemfactor, &phmemfactor, on); }},
    {"FS_FPGA_IF_armSysref", -1, 25, "sysref", [] { return double(FS_FPGA_IF_armSysref()); },
     [](bool on) { return swapHook(vlhooks_setFsArmSysref, &armSysref, on); }},
    {"scpi_storeDeviceSettings", -113, 31, "store 5", [] { return double(scpi_storeDeviceSettings(nullptr, 5)); },
     [](bool on) { return swapHook(vlhooks_setStoreDeviceSettings, &storeSettings, on); }},
    {"scpi_recallDeviceSettings", -113, 32, "recall 0", [] { return double(scpi_recallDeviceSettings(nullptr, 0)); },
     [](bool on) { return swapHook(vlhooks_setRecallDeviceSettings, &recallSettings, on); }},
    {"scpi_deleteDeviceSettings", -113, 33, "delete 999",
     [] { return double(scpi_deleteDeviceSettings(nullptr, 999)); },
     [](bool on) { return swapHook(vlhooks_setDeleteDeviceSettings, &deleteSettings, on); }},
    {"updateStb", 0, 0, "stb 64", [] { return updateStb(64), 0.0; },
     [](bool on) { return swapHook(vlhooks_setUpdateStb, &stb, on); }},
};

// For each row, this calls the wrapper unset and expects no hook reached, installs the hook and
// expects forwarding, then removes it and expects the unset answer again. A failed setter check
// ends the whole test, since later rows would run with hook state unknown.
TEST(VlHooks, EveryHookAnswersUnsetForwardsAndRestores) {
  for (const HookRow& row : kHooks) {
    SCOPED_TRACE(row.name);
    // Cleared before each call so text left by the previous row cannot satisfy the check.
    g_seen.clear();
    EXPECT_EQ(row.call(), row.unset);
    EXPECT_EQ(g_seen, "") << "an unset hook reached something";
    ASSERT_TRUE(row.set(true));
    EXPECT_EQ(row.call(), row.forwarded);
    EXPECT_EQ(g_seen, row.seen);
    // Removing the hook here also returns the slot to empty for later rows and tests.
    ASSERT_TRUE(row.set(false));
    g_seen.clear();
    EXPECT_EQ(row.call(), row.unset);
    EXPECT_EQ(g_seen, "");
  }
}

// ---- The exit hook of a real-time thread -----------------------------------

int g_board;
// Cookies passed to the exit hooks, in call order.
std::vector<void*> g_exits;

// Records the cookie and leaves the slot set, so the hook stays stored after the call.
void abortBoard(void* cookie) { g_exits.push_back(cookie); }
// As a board's abort that ends its capture thread and so empties the slot.
void abortAndClear(void* cookie) {
  g_exits.push_back(cookie);
  // Empties the slot from inside the hook call itself.
  vlhooks_setRtThreadExit(nullptr, nullptr);
}

TEST(VlHooks, RtThreadExitSlotCallsTheStoredHookWithItsCookie) {
  g_exits.clear();
  // With the slot empty, the call returns 0 and invokes nothing. It returns 1 when a stored hook
  // ran.
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
  EXPECT_TRUE(g_exits.empty());

  // The hook is stored together with its cookie, and the call hands &g_board back to it.
  vlhooks_setRtThreadExit(abortBoard, &g_board);
  EXPECT_EQ(vlhooks_callRtThreadExit(), 1);
  ASSERT_EQ(g_exits.size(), 1u);
  EXPECT_EQ(g_exits[0], &g_board);

  // A null hook empties the slot whatever cookie comes with it.
  vlhooks_setRtThreadExit(nullptr, &g_board);
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
  // The size stays 1, which shows the earlier hook was not called again.
  EXPECT_EQ(g_exits.size(), 1u);
}

TEST(VlHooks, RtThreadExitHookMayEmptyTheSlotItself) {
  g_exits.clear();
  vlhooks_setRtThreadExit(abortAndClear, &g_board);
  EXPECT_EQ(vlhooks_callRtThreadExit(), 1);  // would deadlock if called under the slot's lock
  // The second call finds the slot emptied by the first hook and returns 0. g_exits then holds
  // exactly one entry.
  EXPECT_EQ(vlhooks_callRtThreadExit(), 0);
  EXPECT_EQ(g_exits, std::vector<void*>{&g_board});
}

}  // namespace
