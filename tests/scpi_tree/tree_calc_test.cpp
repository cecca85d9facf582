// CALCulate through the executor with the daemon's own tree and scripted
// engine entries that record what reached them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device_fptrs.h"
#include "measure/core/measure_data.h"
#include "measure/core/measure_trace_copy.h"
#include "tests/scpi_tree/tree_link.h"
#include "tests/support/entry_overrides.h"

using Strings = std::vector<std::string>;

namespace {

// Names recorded by the scripted entries, in call order. Tests compare the whole list, so an entry
// that must not run shows up as an extra name. SetUp clears it, and so does each row before its
// command.
Strings calls;
// Every trace getter returns this vector's storage and its size in bytes, so three floats give 12.
// SetUp refills it with three values.
std::vector<float> trace;  // what every trace getter hands out
// The value the mode entry returns. SetUp sets 7, under which the FN rows pass; the gate test
// refuses 0, 1, 6 and 8.
int measurementMode = 0;
// The spot offset last accepted by a spot setter. spotNoise reads it, so a SPOT? with no number
// answers from the previous offset.
double spotHz = 1000;
// The return value shared by the spot setters, the waits, the test-set entry and the Allan entry.
// Zero is success; any other value is what the tests expect to find queued.
int entryResult = 0;
// SetUp does not reset this, so a test that changes it must put it back.
std::string testSetText = "-101.5000,-120.2500";

void record(const std::string& what) { calls.push_back(what); }

// The unregistered default of an entry's signature.
template <class R, class... A>
constexpr auto unregistered(R (*)(A...)) {
  // Deduces the entry's signature from the pointer passed in and returns the default that
  // device_fptrs_detail supplies for that signature. Installing it makes the entry count as
  // unregistered, which the tests expect to give -113 with no call.
  return &device_fptrs_detail::Unregistered<R(A...)>::call;
}

template <int Id>
int traceEntry(Device*, void** data) {
  // Id indexes this table, so each template argument used in SetUp must match the position of that
  // entry's name.
  static const char* const names[] = {"getAnSpectrumData", "getAnSpectrumImagData", "getAnSpectrumPowerData",
                                      "getAnSpectrumFreq", "getSpurData", "getSpurFreq",
                                      "getFnSpectrumData", "getFnSpectrumImagData", "getFnSpectrumPowerData",
                                      "getFnSpectrumFreq", "getPnSpectrumData", "getPnSpectrumImagData",
                                      "getPnSpectrumPowerData", "getPnSpectrumFreq",
                                      "getFunctionAVarianceSigma", "getFunctionAVarianceTau",
                                      "getSPECFrequency", "getVCOFrequency", "getISupply", "getKPush",
                                      "getKVCO", "getVCOPower", "getVoltage"};
  record(names[Id]);
  // A null data pointer still gets the byte count, just not the storage.
  if (data) *data = trace.data();
  // The size is in bytes, not points: three floats give 12.
  return int(trace.size() * sizeof(float));
}

template <int Id>
int countEntry(Device*) {
  static const char* const names[] = {"getPreliminaryAverageCount", "getPreliminaryCorrelationCount",
                                      "getVCOIteration", "getSPECIteration"};
  record(names[Id]);
  // 40 + Id gives 40, 41, 42 and 43, the answers the row table expects for AVER, CORR, VCO:ITER
  // and SPEC:ITER.
  return 40 + Id;
}

template <int Id>
double valueEntry(Device*) {
  static const char* const names[] = {"config_getFrequency", "config_getFrequencyRaw", "config_getPower",
                                      "config_getPowerRaw", "getFunctionIntegral", "getFunctionJitter"};
  record(names[Id]);
  // 1.5 + Id gives 1.5 for config_getFrequency up to 6.5 for getFunctionJitter. The row table
  // expects these with nine decimals, as in "1.500000000".
  return 1.5 + Id;
}

template <int Id>
int spotSetter(Device*, double hz) {
  static const char* const names[] = {"configAN_setSpotFrequency", "configFN_setSpotFrequency",
                                      "configPN_setSpotFrequency"};
  // hz is truncated to int for the record, so 1e4 is recorded as "10000".
  record(std::string(names[Id]) + " " + std::to_string(int(hz)));
  // Only a successful set moves the stored offset, which lets the refusal case check that the old
  // offset survives.
  if (entryResult == 0) spotHz = hz;
  return entryResult;
}

// The noise at the stored spot: -100 dB per decade above 1 Hz, as a stand-in.
template <int Id>
double spotNoise(Device*) {
  static const char* const names[] = {"getAnSpotSpectrumData", "getFnSpotSpectrumData", "getPnSpotSpectrumData"};
  record(names[Id]);
  // Returns -20 times log10 of the stored offset: 1000 Hz gives -60, 100 Hz gives -40 and 10000 Hz
  // gives -80, which are the answers in the row table.
  return -20.0 * std::log10(spotHz);
}

// Fixture that runs commands through TreeTest's send and errors. Every CALCulate entry is scripted
// to record its name and answer from the globals above.
class Calc : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The globals outlive each test, so they are reset here before the entries are installed.
    calls.clear();
    trace = {1.0f, -2.5f, 3.25f};
    measurementMode = 7;
    spotHz = 1000;
    entryResult = 0;
    registerTraceCopyFunctions();
    entries.set(Automeasure_getAnSpectrumData, traceEntry<0>);
    entries.set(Automeasure_getAnSpectrumImagData, traceEntry<1>);
    entries.set(Automeasure_getAnSpectrumPowerData, traceEntry<2>);
    entries.set(Automeasure_getAnSpectrumFreq, traceEntry<3>);
    entries.set(Automeasure_getSpurData, traceEntry<4>);
    entries.set(Automeasure_getSpurFreq, traceEntry<5>);
    entries.set(Automeasure_getFnSpectrumData, traceEntry<6>);
    entries.set(Automeasure_getFnSpectrumImagData, traceEntry<7>);
    entries.set(Automeasure_getFnSpectrumPowerData, traceEntry<8>);
    entries.set(Automeasure_getFnSpectrumFreq, traceEntry<9>);
    entries.set(Automeasure_getPnSpectrumData, traceEntry<10>);
    entries.set(Automeasure_getPnSpectrumImagData, traceEntry<11>);
    entries.set(Automeasure_getPnSpectrumPowerData, traceEntry<12>);
    entries.set(Automeasure_getPnSpectrumFreq, traceEntry<13>);
    entries.set(Automeasure_getFunctionAVarianceSigma, traceEntry<14>);
    entries.set(Automeasure_getFunctionAVarianceTau, traceEntry<15>);
    entries.set(Automeasure_getSPECFrequency, traceEntry<16>);
    entries.set(Automeasure_getVCOFrequency, traceEntry<17>);
    entries.set(Automeasure_getISupply, traceEntry<18>);
    entries.set(Automeasure_getKPush, traceEntry<19>);
    entries.set(Automeasure_getKVCO, traceEntry<20>);
    entries.set(Automeasure_getVCOPower, traceEntry<21>);
    entries.set(Automeasure_getVoltage, traceEntry<22>);
    // The SPEC spectrum getter takes a buffer number first; the SPEC:TRAC:SPEC? row expects it to
    // be called with 0.
    entries.set(Automeasure_getSPECSpectrum, +[](Device*, int buffer, void** data) {
      record("getSPECSpectrum " + std::to_string(buffer));
      *data = trace.data();
      return int(trace.size() * sizeof(float));
    });
    entries.set(Automeasure_getVcoPnOffset, +[](Device*, void** data, int n) {
      record("getVcoPnOffset " + std::to_string(n));
      *data = trace.data();
      // Offsets 0 to 7 return the trace; 8 and above return 0 bytes.
      return n < 8 ? int(trace.size() * sizeof(float)) : 0;
    });
    entries.set(Automeasure_getPreliminaryAverageCount, countEntry<0>);
    entries.set(Automeasure_getPreliminaryCorrelationCount, countEntry<1>);
    entries.set(Automeasure_getVCOIteration, countEntry<2>);
    entries.set(Automeasure_getSPECIteration, countEntry<3>);
    entries.set(Automeasure_config_getFrequency, valueEntry<0>);
    entries.set(Automeasure_config_getFrequencyRaw, valueEntry<1>);
    entries.set(Automeasure_config_getPower, valueEntry<2>);
    entries.set(Automeasure_config_getPowerRaw, valueEntry<3>);
    entries.set(Automeasure_getFunctionIntegral, valueEntry<4>);
    entries.set(Automeasure_getFunctionJitter, valueEntry<5>);
    entries.set(Automeasure_configAN_setSpotFrequency, spotSetter<0>);
    entries.set(Automeasure_configFN_setSpotFrequency, spotSetter<1>);
    entries.set(Automeasure_configPN_setSpotFrequency, spotSetter<2>);
    entries.set(Automeasure_getAnSpotSpectrumData, spotNoise<0>);
    entries.set(Automeasure_getFnSpotSpectrumData, spotNoise<1>);
    entries.set(Automeasure_getPnSpotSpectrumData, spotNoise<2>);
    // The mode getter records nothing, so reading it for the FN gate never appears in calls.
    entries.set(Automeasure_config_getMeasurementMode, +[](Device*) { return measurementMode; });
    entries.set(Automeasure_config_selectConfiguration, +[](Device*, int n) {
      record("config_selectConfiguration " + std::to_string(n));
      return 0;
    });
    entries.set(Automeasure_getTestSet, +[](Device*, char* text, int size) {
      record("getTestSet");
      // Returns -400 when the text and its terminator do not fit, whatever entryResult holds; a
      // 3000-character text triggers this.
      if (int(testSetText.size()) >= size) return -400;
      std::strcpy(text, testSetText.c_str());
      return entryResult;
    });
    entries.set(Automeasure_calculateAVariance, +[](Device*) {
      record("calculateAVariance");
      return entryResult;
    });
    // all and count are recorded in order, so the ALL form shows as "waitForMeasurement 1 0".
    entries.set(Automeasure_waitForMeasurement, +[](Device*, int all, int count) {
      record("waitForMeasurement " + std::to_string(all) + " " + std::to_string(count));
      return entryResult;
    });
    entries.set(Automeasure_timedWaitForMeasurement, +[](Device*, int all, int count, int ms) {
      record("timedWaitForMeasurement " + std::to_string(all) + " " + std::to_string(count) + " " +
             std::to_string(ms));
      return entryResult;
    });
    entries.set(Automeasure_waitForSPECMeasurement, +[](Device*, int all) {
      record("waitForSPECMeasurement " + std::to_string(all));
      return entryResult;
    });
    entries.set(Automeasure_timedWaitForSPECMeasurement, +[](Device*, int all, int ms) {
      record("timedWaitForSPECMeasurement " + std::to_string(all) + " " + std::to_string(ms));
      return entryResult;
    });
    entries.set(Automeasure_waitForVCOMeasurement, +[](Device*, int all) {
      record("waitForVCOMeasurement " + std::to_string(all));
      return entryResult;
    });
    entries.set(Automeasure_timedWaitForVCOMeasurement, +[](Device*, int all, int ms) {
      record("timedWaitForVCOMeasurement " + std::to_string(all) + " " + std::to_string(ms));
      return entryResult;
    });
  }
  void TearDown() override {
    // Puts back every entry replaced through entries, including any a test swapped for its
    // unregistered default, before the base fixture tears down.
    entries.restoreAll();
    TreeTest::TearDown();
  }

  // Builds the expected definite-length block: "#", the digit count of the byte count, the byte
  // count, then the raw floats. Three floats are 12 bytes, giving "#212" followed by the 12 bytes.
  static std::string block(const std::vector<float>& values) {
    const std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    const std::string count = std::to_string(bytes.size());
    return "#" + std::to_string(count.size()) + count + bytes;
  }

  EntryOverrides entries;
};

// ---- Every row of the subtree reaches its entry -----------------------------

struct RowCase {
  // The command text, sent with a newline appended.
  const char* unit;
  // The entry names expected in calls, in order; any other entry call fails the row.
  Strings calls;
  std::string answer;  // "" when a block answers (checked elsewhere) or nothing
  // When true, the answer must equal block(trace) and the answer field is ignored.
  bool block;
};

// One row per leaf form. The query and setting forms of a trace leaf answer the same block.
const RowCase kRowCases[] = {
    {"CALCulate:AN:PRELiminary:AVERage?", {"getPreliminaryAverageCount"}, "40", false},
    {"CALC:AN:PREL:CORR?", {"getPreliminaryCorrelationCount"}, "41", false},
    {"CALC:AN:TRAC:NOIS?", {"getAnSpectrumData"}, "", true},
    {"CALC:AN:TRAC:NOIS", {"getAnSpectrumData"}, "", true},
    {"CALC:AN:TRAC:IMAG?", {"getAnSpectrumImagData"}, "", true},
    {"CALC:AN:TRAC:POW", {"getAnSpectrumPowerData"}, "", true},
    {"CALC:AN:TRAC:FREQ?", {"getAnSpectrumFreq"}, "", true},
    {"CALC:AN:TRAC:SPOT?", {"getAnSpotSpectrumData"}, "-60.000000000", false},
    {"CALC:AN:TRAC:SPOT? 100", {"configAN_setSpotFrequency 100", "getAnSpotSpectrumData"}, "-40.000000000",
     false},
    {"CALC:AN:TRAC:SPUR:POW?", {"getSpurData"}, "", true},
    {"CALC:AN:TRAC:SPUR:FREQ", {"getSpurFreq"}, "", true},
    {"CALC:FN:PREL:AVER?", {"getPreliminaryAverageCount"}, "40", false},
    {"CALC:FN:PREL:CORR?", {"getPreliminaryCorrelationCount"}, "41", false},
    {"CALC:FN:TRAC:NOIS", {"getFnSpectrumData"}, "", true},
    {"CALC:FN:TRAC:IMAG?", {"getFnSpectrumImagData"}, "", true},
    {"CALC:FN:TRAC:POW?", {"getFnSpectrumPowerData"}, "", true},
    {"CALC:FN:TRAC:FREQ?", {"getFnSpectrumFreq"}, "", true},
    {"CALC:FN:TRAC:SPOT? 1e4", {"configFN_setSpotFrequency 10000", "getFnSpotSpectrumData"}, "-80.000000000",
     false},
    {"CALC:FN:TRAC:SPUR:POW?", {"getSpurData"}, "", true},
    {"CALC:FN:TRAC:SPUR:FREQ?", {"getSpurFreq"}, "", true},
    {"CALC:FREQ?", {"config_selectConfiguration 0", "config_getFrequency"}, "1.500000000", false},
    {"CALC:FREQ:RAW?", {"config_selectConfiguration 0", "config_getFrequencyRaw"}, "2.500000000", false},
    {"CALC:POW?", {"config_selectConfiguration 0", "config_getPower"}, "3.500000000", false},
    {"CALC:POW:RAW?", {"config_selectConfiguration 0", "config_getPowerRaw"}, "4.500000000", false},
    {"CALC:PN:PREL:AVER?", {"getPreliminaryAverageCount"}, "40", false},
    {"CALC:PN:PREL:CORR?", {"getPreliminaryCorrelationCount"}, "41", false},
    {"CALC:PN:TEST?", {"getTestSet"}, "-101.5000,-120.2500", false},
    {"CALC:PN:TRAC:NOIS", {"getPnSpectrumData"}, "", true},
    {"CALC:PN:TRAC:IMAG?", {"getPnSpectrumImagData"}, "", true},
    {"CALC:PN:TRAC:POW", {"getPnSpectrumPowerData"}, "", true},
    {"CALC:PN:TRAC:FREQ?", {"getPnSpectrumFreq"}, "", true},
    {"CALC:PN:TRAC:SPOT? 10000", {"configPN_setSpotFrequency 10000", "getPnSpotSpectrumData"},
     "-80.000000000", false},
    {"CALC:PN:TRAC:SPUR:POW?", {"getSpurData"}, "", true},
    {"CALC:PN:TRAC:SPUR:FREQ?", {"getSpurFreq"}, "", true},
    {"CALC:PN:TRAC:FUNC:INT?", {"getFunctionIntegral"}, "5.500000000", false},
    {"CALC:PN:TRAC:FUNC:AVAR", {"calculateAVariance"}, "", false},
    {"CALC:PN:TRAC:FUNC:AVAR:SIGM?", {"getFunctionAVarianceSigma"}, "", true},
    {"CALC:PN:TRAC:FUNC:AVAR:TAU?", {"getFunctionAVarianceTau"}, "", true},
    {"CALC:SPEC:ITER?", {"getSPECIteration"}, "43", false},
    {"CALC:SPEC:TRAC:FREQ?", {"getSPECFrequency"}, "", true},
    {"CALC:SPEC:TRAC:SPEC?", {"getSPECSpectrum 0"}, "", true},
    {"CALC:SPEC:WAIT ALL", {"waitForSPECMeasurement 1"}, "", false},
    {"CALC:VCO:ITER?", {"getVCOIteration"}, "42", false},
    {"CALC:VCO:TRAC:FREQ?", {"getVCOFrequency"}, "", true},
    {"CALC:VCO:TRAC:ISUP?", {"getISupply"}, "", true},
    {"CALC:VCO:TRAC:KPUS?", {"getKPush"}, "", true},
    {"CALC:VCO:TRAC:KVCO?", {"getKVCO"}, "", true},
    {"CALC:VCO:TRAC:PN? 3", {"getVcoPnOffset 3"}, "", true},
    {"CALC:VCO:TRAC:POW?", {"getVCOPower"}, "", true},
    {"CALC:VCO:TRAC:VOLT?", {"getVoltage"}, "", true},
    {"CALC:VCO:WAIT NEXT", {"waitForVCOMeasurement 0"}, "", false},
    {"CALC:WAIT:AVER ALL", {"waitForMeasurement 1 0"}, "", false},
};

TEST_F(Calc, EveryRowReachesExactlyItsEntry) {
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(c.unit);
    calls.clear();
    // Reset for each row so that a SPOT? with no number answers -60 from 1000 Hz, not from the
    // offset the previous row left.
    spotHz = 1000;
    const std::string got = send(std::string(c.unit) + "\n");
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(Codes{}, errors());
    // Rows with an empty answer expect no reply at all; the others expect the answer followed by a
    // newline.
    if (c.block)
      EXPECT_EQ(block(trace), got);
    else
      EXPECT_EQ(c.answer.empty() ? "" : c.answer + "\n", got);
  }
}

// Checks only the call and that some answer came back, not the text the 6.5 from the entry turns
// into.
TEST_F(Calc, JitterAnswersInSeconds) {
  const std::string got = send("CALC:PN:TRAC:FUNC:JITT?\n");
  EXPECT_EQ(Strings{"getFunctionJitter"}, calls);
  EXPECT_EQ(Codes{}, errors());
  EXPECT_FALSE(got.empty());
}

// ---- Gates ------------------------------------------------------------------

TEST_F(Calc, FnCommandsOutsideFnModeAreRefusedWhateverFollows) {
  // Mode 7 is left out because it is the mode the FN rows pass in.
  for (int mode : {0, 1, 6, 8}) {
    measurementMode = mode;
    // These include an undefined leaf and a count query. The gate answers -191 before the header
    // is resolved or any entry runs.
    for (const char* unit : {"CALC:FN:TRAC:NOIS?\n", "CALC:FN:XYZ?\n", "CALC:FN:PREL:AVER?\n"}) {
      SCOPED_TRACE(std::to_string(mode) + " " + unit);
      calls.clear();
      EXPECT_EQ("", send(unit));
      EXPECT_EQ(Codes{-191}, errors());
      EXPECT_EQ(Strings{}, calls);
    }
  }
  // With the mode getter unregistered, the same command gives -113 instead of -191.
  entries.set(Automeasure_config_getMeasurementMode, unregistered(Automeasure_config_getMeasurementMode));
  EXPECT_EQ("", send("CALC:FN:TRAC:NOIS?\n"));
  EXPECT_EQ(Codes{-113}, errors());
}

TEST_F(Calc, AnAndBbBranchesNeedTheAnTraceEntry) {
  // While the AN entry is registered, the BB branch answers -190 for queries and settings alike.
  for (const char* unit : {"CALC:BB:PREL:AVER?\n", "CALC:BB:PREL:AVER 3\n", "CALC:BB:TRAC:FREQ\n",
                           "CALC:BB:TRAC:NOIS?\n"}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-190}, errors());
  }
  // Every AN and BB leaf needs getAnSpectrumData, even the count query whose own entry is
  // registered. Without it they give -113 and reach no entry.
  entries.set(Automeasure_getAnSpectrumData, unregistered(Automeasure_getAnSpectrumData));
  for (const char* unit : {"CALC:AN:TRAC:FREQ?\n", "CALC:AN:PREL:AVER?\n", "CALC:BB:TRAC:NOIS?\n"}) {
    SCOPED_TRACE(unit);
    calls.clear();
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-113}, errors());
    EXPECT_EQ(Strings{}, calls);
  }
}

TEST_F(Calc, UnregisteredEntriesLeaveUndefinedHeaderAndSendNothing) {
  entries.set(Automeasure_getPnSpectrumData, unregistered(Automeasure_getPnSpectrumData));
  entries.set(Automeasure_getVCOFrequency, unregistered(Automeasure_getVCOFrequency));
  entries.set(Automeasure_getPnSpotSpectrumData, unregistered(Automeasure_getPnSpotSpectrumData));
  // For SPOT? 100 the spot setter is still registered yet is not called, so the getter's
  // registration is checked before the offset is set.
  for (const char* unit : {"CALC:PN:TRAC:NOIS?\n", "CALC:VCO:TRAC:FREQ?\n", "CALC:PN:TRAC:SPOT? 100\n"}) {
    SCOPED_TRACE(unit);
    calls.clear();
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-113}, errors());
    EXPECT_EQ(Strings{}, calls);
  }
}

// ---- Blocks -------------------------------------------------------------------

TEST_F(Calc, TraceBlockCarriesTheFloatsBehindTheirByteCount) {
  // 0, 1 and 2 digits of byte count up to 5 (2500 points: 10000 bytes).
  for (int points : {0, 1, 3, 801, 2500}) {
    SCOPED_TRACE(points);
    trace.resize(size_t(points));
    // Values step down by 0.01 from -60, and every seventh gets 1e-7 added, so exact comparison
    // catches any conversion of the floats. The byte counts 0, 4, 12, 3204 and 10000 have 1, 1, 2,
    // 4 and 5 digits.
    for (int i = 0; i < points; ++i) trace[size_t(i)] = -60.0f - 0.01f * float(i) + (i % 7 == 0 ? 1e-7f : 0);
    const std::string got = send("CALC:PN:TRAC:NOIS?\n");
    const std::string count = std::to_string(points * 4);
    // The length is asserted first so that substr and memcpy below stay inside the answer.
    ASSERT_GE(got.size(), 2 + count.size());
    EXPECT_EQ("#" + std::to_string(count.size()) + count, got.substr(0, 2 + count.size()));
    ASSERT_EQ(got.size(), 2 + count.size() + size_t(points) * 4);
    std::vector<float> back(static_cast<size_t>(points));
    // Skipped for zero points, where there is nothing to copy.
    if (points > 0) std::memcpy(back.data(), got.data() + 2 + count.size(), back.size() * 4);
    EXPECT_EQ(trace, back);
    // Little-endian on the wire.
    if (points > 0) {
      uint32_t bits;
      std::memcpy(&bits, &trace[0], 4);
      // The lowest byte of the first float's bit pattern must be the first data byte.
      EXPECT_EQ(char(bits & 0xff), got[2 + count.size()]);
    }
    EXPECT_EQ(Codes{}, errors());
  }
}

TEST_F(Calc, TraceWithAParameterSendsNothing) {
  // Trace leaves take no parameter in either form; each of these gives -108 and sends nothing.
  for (const char* unit : {"CALC:PN:TRAC:NOIS? 1\n", "CALC:AN:TRAC:FREQ 5\n", "CALC:VCO:TRAC:KVCO? 2\n"}) {
    SCOPED_TRACE(unit);
    calls.clear();
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-108}, errors());
  }
}

TEST_F(Calc, VcoOffsetNumberThatIsNoneOrNoNumberSendsNothing) {
  // 9 is past the offsets the entry serves and "abc" is not a number; both give -224. A missing
  // number gives -109.
  for (const char* unit : {"CALC:VCO:TRAC:PN? 9\n", "CALC:VCO:TRAC:PN? abc\n"}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-224}, errors());
  }
  EXPECT_EQ("", send("CALC:VCO:TRAC:PN?\n"));
  EXPECT_EQ(Codes{-109}, errors());
}

// ---- Spot, single values, test set, Allan ---------------------------------------

TEST_F(Calc, SpotOffsetIsStoredAndKeptForTheNextQuery) {
  // 10000 Hz gives -80, and the setter stores 10000 in spotHz.
  EXPECT_EQ("-80.000000000\n", send("CALC:PN:TRAC:SPOT? 10000\n"));
  EXPECT_EQ(10000.0, spotHz);
  calls.clear();
  // Without a number only the getter runs, and it answers from the kept 10000 Hz.
  EXPECT_EQ("-80.000000000\n", send("CALC:PN:TRAC:SPOT?\n"));
  EXPECT_EQ(Strings{"getPnSpotSpectrumData"}, calls);
  // A refused offset answers nothing and keeps the stored one.
  entryResult = -222;
  // The setter is called but returns -222, which is queued unchanged.
  EXPECT_EQ("", send("CALC:PN:TRAC:SPOT? 1e9\n"));
  EXPECT_EQ(Codes{-222}, errors());
  EXPECT_EQ(10000.0, spotHz);
  // Restored so that the later commands see a setter that succeeds.
  entryResult = 0;
  EXPECT_EQ("", send("CALC:PN:TRAC:SPOT? 1,2\n"));
  EXPECT_EQ(Codes{-108}, errors());
  // SPOT has only a query form, so the setting form gives -113.
  EXPECT_EQ("", send("CALC:PN:TRAC:SPOT 100\n"));
  EXPECT_EQ(Codes{-113}, errors());
}

TEST_F(Calc, SingleValuesAnswerOnlyTheirQuery) {
  // Setting forms of single-value leaves, a parameter on a single-value query and a header that
  // goes past a leaf all give -113.
  for (const char* unit : {"CALC:FREQ 5\n", "CALC:POW:RAW 5\n", "CALC:PN:TRAC:FUNC:INT? MAX\n",
                           "CALC:SPEC:ITER 3\n", "CALC:FREQ:XYZ?\n"}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ("", send(unit));
    EXPECT_EQ(Codes{-113}, errors());
  }
}

TEST_F(Calc, EntryErrorsAreQueuedAndNothingAnswered) {
  // The test-set query and the AVAR event both pass the entry's -200 to the queue and answer
  // nothing.
  entryResult = -200;
  EXPECT_EQ("", send("CALC:PN:TEST?\n"));
  EXPECT_EQ("", send("CALC:PN:TRAC:FUNC:AVAR\n"));
  EXPECT_EQ((Codes{-200, -200}), errors());
  entryResult = 0;
  // Too long for the buffer the command hands the entry, so the stub's own -400 is queued.
  testSetText = std::string(3000, '1');
  EXPECT_EQ("", send("CALC:PN:TEST?\n"));
  EXPECT_EQ(Codes{-400}, errors());
  // Restored because SetUp does not reset it.
  testSetText = "-101.5000,-120.2500";
  // AVAR takes no parameter.
  EXPECT_EQ("", send("CALC:PN:TRAC:FUNC:AVAR 3\n"));
  EXPECT_EQ(Codes{-108}, errors());
}

// ---- Waits ------------------------------------------------------------------------

struct WaitCase {
  const char* unit;
  const char* call;  // nullptr: no wait at all
  // The expected code, used only when call is nullptr.
  int error;
};

// A time after the comma switches AVER to timedWaitForMeasurement with all, count and
// milliseconds, but a time of 0 keeps the untimed wait. SPEC and VCO take only ALL or NEXT, and
// any other word there gives -108.
const WaitCase kWaitCases[] = {
    {"CALC:WAIT:AVER", "waitForMeasurement 0 0", 0},
    {"CALC:WAIT:AVER?", "waitForMeasurement 0 0", 0},
    {"CALC:WAIT:AVER ALL", "waitForMeasurement 1 0", 0},
    {"CALC:WAIT:AVER NEXT", "waitForMeasurement 0 0", 0},
    {"CALC:WAIT:AVER 12", "waitForMeasurement 0 12", 0},
    {"CALC:WAIT:AVER ALL,5000", "timedWaitForMeasurement 1 0 5000", 0},
    {"CALC:WAIT:AVER? 12,250", "timedWaitForMeasurement 0 12 250", 0},
    {"CALC:WAIT:AVER NEXT,0", "waitForMeasurement 0 0", 0},
    {"CALC:WAIT:AVER ALL,5s", nullptr, -1},
    {"CALC:WAIT:AVER ALL,abc", nullptr, -1},
    {"CALC:WAIT:AVER ALL,-5", nullptr, -224},
    {"CALC:WAIT:AVER abc", nullptr, -1},
    {"CALC:WAIT:AVER ALL,5,6", nullptr, -108},
    {"CALC:WAIT:AVER:XYZ ALL", nullptr, -113},
    {"CALC:SPEC:WAIT", "waitForSPECMeasurement 0", 0},
    {"CALC:SPEC:WAIT? ALL,100", "timedWaitForSPECMeasurement 1 100", 0},
    {"CALC:SPEC:WAIT 5", nullptr, -108},
    {"CALC:SPEC:WAIT XYZ,100", nullptr, -108},
    {"CALC:SPEC:WAIT ALL,x", nullptr, -1},
    {"CALC:VCO:WAIT", "waitForVCOMeasurement 0", 0},
    {"CALC:VCO:WAIT ALL", "waitForVCOMeasurement 1", 0},
    {"CALC:VCO:WAIT NEXT,20", "timedWaitForVCOMeasurement 0 20", 0},
    {"CALC:VCO:WAIT FOO", nullptr, -108},
};

TEST_F(Calc, WaitFormsCallTheirEntryOrQueueTheErrorWithoutWaiting) {
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.unit);
    calls.clear();
    // Every wait form answers nothing, the query form included.
    EXPECT_EQ("", send(std::string(c.unit) + "\n"));
    const Codes codes = errors();
    if (c.call) {
      EXPECT_EQ(Strings{c.call}, calls);
      EXPECT_EQ(Codes{}, codes);
    } else {
      EXPECT_EQ(Strings{}, calls);
      // Each refused form queues exactly one code and makes no wait call.
      ASSERT_EQ(1u, codes.size());
      // -1: whatever the number converter reports, as long as it is an error.
      if (c.error == -1)
        EXPECT_LT(codes[0], -100);
      else
        EXPECT_EQ(c.error, codes[0]);
    }
  }
}

TEST_F(Calc, WaitResultIsQueued) {
  // The wait's own result, here a timeout, is queued as the error.
  entryResult = MEAS_WAIT_TIMEOUT;
  send("CALC:WAIT:AVER ALL,10\n");
  const Codes codes = errors();
  ASSERT_EQ(1u, codes.size());
  EXPECT_EQ(MEAS_WAIT_TIMEOUT, codes[0]);
}

// ---- One version of the trace per block -----------------------------------------

TEST_F(Calc, BlockNeverMixesTwoVersionsOfARewrittenTrace) {
  // 2000 floats make 8000 bytes, hence the header "#48000".
  constexpr int kPoints = 2000;
  // Static so that the captureless lambdas below can use it.
  static std::vector<float> live(kPoints, 0.0f);
  entries.set(Automeasure_getPnSpectrumData, +[](Device*, void** data) {
    // The getter takes the same results lock as the writer, so it never hands out the pointer
    // partway through a rewrite. The values behind the pointer keep changing after the unlock.
    pthread_mutex_lock(&meas_data.resultsLock);
    *data = live.data();
    pthread_mutex_unlock(&meas_data.resultsLock);
    return kPoints * 4;
  });
  open(nullptr, 64);  // the block leaves in many small passes
  std::atomic<bool> stop{false};
  // The destructor stops and joins the writer even when an ASSERT below ends the test early, so
  // the thread never outlives live or stop.
  struct Join {
    std::atomic<bool>& stop;
    std::thread thread;
    ~Join() {
      stop = true;
      thread.join();
    }
  } writer{stop, std::thread([&] {
    // Each pass writes one new version into every point under the lock, then yields so the command
    // side can take the lock between passes.
    for (float version = 1; !stop; ++version) {
      pthread_mutex_lock(&meas_data.resultsLock);
      for (float& v : live) v = version;
      pthread_mutex_unlock(&meas_data.resultsLock);
      std::this_thread::yield();
    }
  })};
  const std::string header = "#48000";
  int mixed = 0;
  for (int round = 0; round < 20; ++round) {
    linkPassWrite(link, "CALC:PN:TRAC:NOIS?\n");
    const std::string got = linkPassCollect(&head, link, 1000).joined();
    ASSERT_EQ(header.size() + kPoints * 4, got.size());
    ASSERT_EQ(header, got.substr(0, header.size()));
    std::vector<float> back(kPoints);
    std::memcpy(back.data(), got.data() + header.size(), kPoints * 4);
    // Counts points that differ from the first; any count above zero means the block came from two
    // versions of the trace.
    for (float v : back) mixed += v != back[0];
  }
  EXPECT_EQ(0, mixed);
}

}  // namespace
