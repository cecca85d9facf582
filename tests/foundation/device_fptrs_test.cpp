/*
 * Checks the device function-pointer table built from foundation/device_fptrs.def, expanding the
 * same .def here again into kEntries and into one call per entry, so the test follows the table
 * without restating it. DEVICE_FPTR entries start at a default that counts each call in
 * Device_unregisteredFunctionCalls and returns a value-initialised result; DEVICE_FPTR_NULL
 * entries start null. DEVICE_REGISTERED treats both starting values as unregistered until
 * something assigns a function. Device_registerMandatoryFunctions fills only entries that are
 * still unregistered.
 */
#include "foundation/device_fptrs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/printd.h"

namespace {

// One row per .def line; startsNull records which of the two macros declared it.
struct EntryName {
  std::string_view name;
  bool startsNull;
};

// With both macros defined before the include, each .def row becomes one EntryName, so the array
// holds exactly the .def's entries in their order.
constexpr EntryName kEntries[] = {
#define DEVICE_FPTR(name, result, params) {#name, false},
#define DEVICE_FPTR_NULL(name, result, params) {#name, true},
#include "foundation/device_fptrs.def"
#undef DEVICE_FPTR
#undef DEVICE_FPTR_NULL
};

// The table holds the device's entries and the measurement engine's, nothing
// else: a line of another name is a slip of the list.
constexpr bool allNamedAsEntries() {
  // substr(0, n) at position 0 is valid for any length, so a short name simply fails both
  // comparisons.
  for (const EntryName& e : kEntries)
    if (e.name.substr(0, 7) != "Device_" && e.name.substr(0, 12) != "Automeasure_") return false;
  return true;
}
// Runs at compile time, so a misnamed .def line stops the build.
static_assert(allNamedAsEntries());

// The entries that start as null, as the table's definition lists them.
const std::set<std::string> kNullEntries = {
    "Device_getAlcControllerSensitivityMax", "Device_getAlcControllerSensitivity", "Device_variateHoldPower",
    "Automeasure_configVCO_setPnOffsets", "Device_isAlcControllerExternal", "Device_getAlcControllerCenter",
    "Device_setAlcDat", "Device_measureDutFrequency", "Device_setAlcControlValue16", "Device_getChirpFrequencyStop",
    "Device_setChirpFrequencyStop", "Device_isChirpMultichannelEnabled", "Device_setAlcControllerCenter",
    "Device_getAlcControlValue", "Device_getVvaSensitivity", "Device_fpgaCommandsImmediate",
    "Device_getAlcControllerSensitivityMin", "Device_setAlcControlValue", "Device_isVvaSensitivyLow",
    "Device_setDetectorCoupler", "Device_enableAlcLownoise", "Device_getFlatnessAbsolutePath", "Device_getAlcSlope",
    "Device_disableChirpMultichannel", "Device_setAlcControllerInternal", "Device_setChirpFrequencyStart",
    "Device_setAlcHoldDelay", "Device_getChirpFrequencyStart", "Device_getCrestFactorCorrection",
    "Device_setAlcMargin", "Device_setVvaSensitivity", "Device_disableAlcLownoise",
    "Device_setAlcControllerExternal", "Device_getAlcControllerCenterMax", "Device_getAlcControllerCenterMin",
    "Device_enableChirpMultichannel", "Device_getAlcMargin", "Device_setCrestFactorCorrection",
    "Device_setAlcControllerSensitivity", "Device_setFpgaBytes", "Device_isAlcLownoiseEnabled",
    "Device_isAlcControllerInternal"};

// The set collapses repeated names, so a size below the array's means a duplicate in the .def.
TEST(DeviceFptrs, NullEntriesAreExactlyTheListedOnes) {
  std::set<std::string> nulls;
  std::set<std::string> all;
  for (const EntryName& e : kEntries) {
    all.insert(std::string(e.name));
    if (e.startsNull) nulls.insert(std::string(e.name));
  }
  EXPECT_EQ(all.size(), std::size(kEntries)) << "an entry is listed twice";
  EXPECT_EQ(nulls, kNullEntries);
}

// Calls an entry's initial value as a careless caller would and checks that it
// behaves as the unregistered function: counted once, value-initialised result.
template <class R, class... A>
void expectUnregisteredDefault(const char* name, R (*entry)(A...), bool startsNull) {
  SCOPED_TRACE(name);
  EXPECT_FALSE(DEVICE_REGISTERED(entry));
  if (startsNull) {
    EXPECT_EQ(entry, nullptr);
    return;
  }
  // Stops a non-null entry that came out null before it is called.
  ASSERT_NE(entry, nullptr);
  const int before = Device_unregisteredFunctionCalls;
  // if constexpr keeps the void case from holding a result; A{}... passes value-initialised
  // arguments, such as nullptr for Device* and 0 for an int.
  if constexpr (std::is_void_v<R>) {
    entry(A{}...);
  } else {
    const R r = entry(A{}...);
    EXPECT_EQ(r, R{});
  }
  EXPECT_EQ(Device_unregisteredFunctionCalls, before + 1);
}

TEST(DeviceFptrs, EveryEntryStartsUnregisteredAndItsDefaultIsCallable) {
  // Debug output off, so the many default calls print nothing.
  debugEnabled = 0;
// Third expansion of the .def, into one call per entry with its signature deduced by the template;
// with 42 names in kNullEntries, the counter must end at the .def's size less 42.
#define DEVICE_FPTR(name, result, params) expectUnregisteredDefault(#name, name, false);
#define DEVICE_FPTR_NULL(name, result, params) expectUnregisteredDefault(#name, name, true);
#include "foundation/device_fptrs.def"
#undef DEVICE_FPTR
#undef DEVICE_FPTR_NULL
  // Each default counted its own call once, and nothing else counted.
  EXPECT_EQ(Device_unregisteredFunctionCalls, static_cast<int>(std::size(kEntries) - kNullEntries.size()));
}

// With debug on and target 0, each default call prints one FATAL line to stdout; with debug off it
// prints nothing but still counts, so the counter reads 2 and then 3.
TEST(DeviceFptrs, DefaultPrintsTheFatalLineWhenDebugIsOn) {
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Device_getFtw(nullptr), 0u);
  EXPECT_EQ(Device_getPdFrequency(nullptr), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FATAL: Calling an unregistered device function!\n"
            "FATAL: Calling an unregistered device function!\n");
  EXPECT_EQ(Device_unregisteredFunctionCalls, 2);

  debugEnabled = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Device_unregisteredFunction(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Device_unregisteredFunctionCalls, 3);
}

// Accepts only 46 and returns -224 otherwise, giving two distinct answers a registered call can
// pass through.
int fakeSetLnaGain(Device*, int gain) { return gain == 46 ? 0 : -224; }
int fakeSetFpgaBytes(Device*, int n) { return n; }
int fakeSourceIndexMax(Device*) { return 4; }

// A caller following the convention: refuse with -113 when the entry is absent.
int callSetLnaGain(int gain) { return DEVICE_REGISTERED(Device_setLnaGain) ? Device_setLnaGain(nullptr, gain) : -113; }

// While unregistered, the caller answers -113 without calling the default, so the counter stays 0;
// after assignment the fake's answers come through.
TEST(DeviceFptrs, CallerRefusesUnregisteredEntryAndCallsRegisteredOne) {
  EXPECT_EQ(callSetLnaGain(46), -113);
  EXPECT_EQ(Device_unregisteredFunctionCalls, 0);

  Device_setLnaGain = fakeSetLnaGain;
  EXPECT_TRUE(DEVICE_REGISTERED(Device_setLnaGain));
  EXPECT_EQ(callSetLnaGain(46), 0);
  EXPECT_EQ(callSetLnaGain(3), -224);
  EXPECT_EQ(Device_unregisteredFunctionCalls, 0);
}

// An entry that starts null counts as registered once assigned, like any other entry.
TEST(DeviceFptrs, RegisteringANullEntryMakesItRegistered) {
  ASSERT_EQ(Device_setFpgaBytes, nullptr);
  Device_setFpgaBytes = fakeSetFpgaBytes;
  EXPECT_TRUE(DEVICE_REGISTERED(Device_setFpgaBytes));
  EXPECT_EQ(Device_setFpgaBytes(nullptr, 7), 7);
}

// Only the unregistered source-index entries (default or null) get Device_default_getSourceIndex,
// which answers 1 whatever device it gets; the one assigned first keeps its function.
TEST(DeviceFptrs, MandatoryFunctionsFillOnlyWhatIsStillUnregistered) {
  Device_getSourceIndexMax = fakeSourceIndexMax;  // taken by a registrar first
  Device_getSourceIndexMin = nullptr;             // null counts as unregistered too
  Device_registerMandatoryFunctions();

  EXPECT_EQ(Device_getDefaultSourceIndex, &Device_default_getSourceIndex);
  EXPECT_EQ(Device_getSourceIndexMin, &Device_default_getSourceIndex);
  EXPECT_EQ(Device_getSourceIndexMax, &fakeSourceIndexMax);
  EXPECT_EQ(Device_getDefaultSourceIndex(nullptr), 1);
  EXPECT_EQ(Device_getSourceIndexMin(reinterpret_cast<Device*>(0x1234)), 1);
  EXPECT_EQ(Device_getSourceIndexMax(nullptr), 4);
  EXPECT_TRUE(DEVICE_REGISTERED(Device_getDefaultSourceIndex));

  // A second call finds all three registered and changes nothing.
  Device_registerMandatoryFunctions();  // again: nothing changes
  EXPECT_EQ(Device_getSourceIndexMax, &fakeSourceIndexMax);
  EXPECT_EQ(Device_unregisteredFunctionCalls, 0);
}

}  // namespace
