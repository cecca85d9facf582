// CONFigure and MEASure: with every named entry replaced by a recording stub
// (or left unregistered), and the H-mode stream on a started device record
// with the simulated sampling board.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "device/device.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "platform/rtdm.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_td.h"
#include "tests/device/device_fixture.h"
#include "tests/scpi_tree/source_stubs.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/support/fixture_serials.h"

namespace {

// What a stub answers, by the entry's short name; others answer by type,
// the engine's limits by their getMax form.
std::map<std::string, double> answers;

// The fallback integer answer: names containing getMax give 1000, names startsWord takes as
// beginning with "is" give 1, and the rest give 0. This is why CONF:MEAS:ITER 5 reads the limits 0
// and 1000 and then sets 5.
int confInt(const std::string& name) {
  if (name.find("getMax") != std::string::npos) return 1000;
  return startsWord(name, "is") ? 1 : 0;
}
// The answer policy for the stubs: a value stored in answers wins, otherwise PlainAnswers<confInt>
// answers by type.
struct ConfAnswers {
  template <class R>
  static R result(const std::string& name) {
    if (auto it = answers.find(name); it != answers.end()) {
      // Pointer results are built from the stored number by freqAnswer<2>; every other type gets
      // the number cast to it.
      if constexpr (std::is_pointer_v<R>)
        return freqAnswer<2>(it->second);
      else
        return static_cast<R>(it->second);
    }
    return PlainAnswers<confInt>::result<R>(name);
  }
};
// Shorthand for a stub entry that answers through ConfAnswers; it is undefined right after the
// table.
#define S(entry) STUB_ANSWERED(ConfAnswers, entry)

// Every entry the commands name, and the getters and limits of the settings
// that the setter-only leaves must not touch.
const StubEntry kStubs[] = {
    S(Device_isPhaseNoiseAlgBoardASelected),
    S(Device_isPhaseNoiseAlgBoardBSelected),
    S(Device_selectPhaseNoiseAlgBoardA),
    S(Device_selectPhaseNoiseAlgBoardB),
    S(Device_getPhaseNoiseChannels),
    S(Device_setPhaseNoiseChannels),
    S(Device_enableSscClock),
    S(Device_disableSscClock),
    S(Device_getPhaseNoiseDelay),
    S(Device_setPhaseNoiseDelay),
    S(Device_getPhaseNoiseDivider),
    S(Device_setPhaseNoiseDivider),
    S(Device_getPhaseNoiseFilter),
    S(Device_setPhaseNoiseFilter),
    S(Device_getLnaGain),
    S(Device_setLnaGain),
    S(Device_getPhaseNoiseSamples),
    S(Device_setPhaseNoiseSamples),
    S(Device_getBaseSampleFrequency),
    S(Device_isPhaseNoiseVersion1A),
    S(Device_isPhaseNoiseVersion1B),
    S(Device_setPhaseNoiseVersion1A),
    S(Device_setPhaseNoiseVersion1B),
    S(Device_measureDutFrequency),
    S(Device_startPhaseNoiseSampling),
    S(Device_capturePhaseNoiseFdSamples),
    S(Device_getFilteredSamples),
    S(Device_getPhaseNoiseValidSamplesCount),
    S(Device_measureSupplyOutputCurrent),
    S(Device_getSupplyOutputCurrent),
    S(Automeasure_configPN_getIterations),
    S(Automeasure_config_getMinIterations),
    S(Automeasure_config_getMaxIterations),
    S(Automeasure_configPN_setIterations),
    S(Automeasure_configPN_getPointsPerDecade),
    S(Automeasure_config_getMinPointsPerDecade),
    S(Automeasure_config_getMaxPointsPerDecade),
    S(Automeasure_configPN_setPointsPerDecade),
    S(Automeasure_configPN_setMeasurementMethod),
    S(Automeasure_configPN_setLoopBandwidth),
    S(Automeasure_configPN_getLoopBandwidth),
    S(Automeasure_config_getMinLoopBandwidth),
    S(Automeasure_config_getMaxLoopBandwidth),
    S(Automeasure_configPN_isAutoLoopBW),
    S(Automeasure_configPN_enableAutoLoopBW),
    S(Automeasure_configPN_disableAutoLoopBW),
    S(Automeasure_config_setFrequency),
    S(Automeasure_config_getFrequency),
    S(Automeasure_config_getMinFrequency),
    S(Automeasure_config_getMaxFrequency),
    S(Automeasure_config_isAutoFrequency),
    S(Automeasure_config_enableAutoFrequency),
    S(Automeasure_config_disableAutoFrequency),
    S(Automeasure_configPN_setOffsetMin),
    S(Automeasure_configPN_getOffsetMin),
    S(Automeasure_configPN_setOffsetMax),
    S(Automeasure_configPN_getOffsetMax),
    S(Automeasure_configPN_setSpotFrequency),
    S(Automeasure_configPN_getSpotFrequency),
    S(Automeasure_configPN_setAttenuation),
    S(Automeasure_configPN_getAttenuation),
    S(Automeasure_config_getMinAttenuation),
    S(Automeasure_config_getMaxAttenuation),
    S(Automeasure_configPN_isAutoAttenuation),
    S(Automeasure_configPN_enableAutoAttenuation),
    S(Automeasure_configPN_disableAutoAttenuation),
    S(Automeasure_config_setMeasurementMode),
    S(Automeasure_config_getMeasurementMode),
};
#undef S

// The H-mode run of a stub board: a block of kStreamBytes bytes, byte i
// being 'a' + i, handed out at most kStreamPiece at a time.
constexpr unsigned kStreamBytes = 10;
// Together with kStreamBytes, this makes the handler run at offsets 0, 4 and 8, which is why the
// rows expect three handler calls.
constexpr unsigned kStreamPiece = 4;

// Stubs come only from stubAll, so a test that does not call it runs against the entries as
// RecordingTree leaves them.
class Conf : public RecordingTree {
 protected:
  void SetUp() override {
    RecordingTree::SetUp();
    // answers is global and would otherwise carry one test's values into the next.
    answers.clear();
  }
  void stubAll() {
    stub(kStubs);
    // Copies fixed text and returns answers["getLnaGainList"] when one is set, otherwise 0. A
    // failing result queues the error and drops the list.
    entries.set(Device_getLnaGainList, +[](Device*, char* text) {
      calls.push_back("getLnaGainList");
      std::strcpy(text, "0,12,20,32,56");
      return static_cast<int>(answers.count("getLnaGainList") ? answers["getLnaGainList"] : 0);
    });
    // The comma expression records the call, then returns 0.
    entries.set(Device_phaseNoiseSampling_startHMode, +[](Device*) { return calls.push_back("startHMode"), 0; });
    entries.set(Device_phaseNoiseSampling_getHBytes, +[](Device*) {
      calls.push_back("getHBytes");
      return static_cast<int>(kStreamBytes);
    });
    entries.set(Device_phaseNoiseSampling_handler, +[](Device*, unsigned count, unsigned offset, void* to) {
      calls.push_back("handler " + show(offset));
      // Copies at most the requested count, kStreamPiece and what is left: offsets 0, 4 and 8
      // yield "abcd", "efgh" and "ij".
      const unsigned n = std::min({count, kStreamPiece, kStreamBytes - offset});
      for (unsigned i = 0; i < n; ++i) static_cast<char*>(to)[i] = char('a' + offset + i);
      return static_cast<int>(n);
    });
    entries.set(Device_phaseNoiseSampling_endHMode, +[](Device*) { return calls.push_back("endHMode"), 0; });
  }
};

// A definite-length block: "#", the digit count, the length, the data.
std::string block(const std::string& data) {
  // "abcdefghij" is 10 bytes, so the block is "#210abcdefghij".
  const std::string n = std::to_string(data.size());
  return "#" + std::to_string(n.size()) + n + data;
}

// The frequency answer carries 20 decimals, unlike the nine of the other floating answers.
const std::string kHz = "1000000.00000000000000000000\n";

// Every row once, in the order the commands are listed, each form reaching
// just its named entries.
TEST_F(Conf, EveryRowReachesItsNamedEntries) {
  stubAll();
  // Each row gives the command, the expected calls, the answer and, where present, the expected
  // error codes.
  run({
      {"CONF:NOIS:BOAR?", {"isPhaseNoiseAlgBoardASelected"}, "A\n"},
      {"CONF:NOIS:BOAR B", {"selectPhaseNoiseAlgBoardB"}},
      {"CONF:NOIS:CHAN 2", {"setPhaseNoiseChannels 2"}},
      {"CONF:NOIS:CHAN?", {"getPhaseNoiseChannels"}, "7\n"},
      {"CONF:NOIS:CLOC ON", {"enableSscClock"}},
      {"CONF:NOIS:DEL 3", {"setPhaseNoiseDelay 3"}},
      {"CONF:NOIS:DIV?", {"getPhaseNoiseDivider"}, "7\n"},
      {"CONF:NOIS:FILT 4", {"setPhaseNoiseFilter 4"}},
      {"CONF:NOIS:GAIN 20", {"setLnaGain 20"}},
      {"CONF:NOIS:GAIN:LIST?", {"getLnaGainList"}, "0,12,20,32,56\n"},
      {"CONF:NOIS:SAMP 1024", {"setPhaseNoiseSamples 1024"}},
      {"CONF:NOIS:FS?", {"getBaseSampleFrequency"}, "7\n"},
      {"CONF:NOIS:VERS 1B", {"setPhaseNoiseVersion1B"}},
      {"CONF:MEAS:ITER 5",
       {"config_getMinIterations", "config_getMaxIterations", "configPN_setIterations 5"}},
      {"CONF:MEAS:PPD?", {"configPN_getPointsPerDecade"}, "0\n"},
      {"CONF:PN:METH DUT", {"configPN_setMeasurementMethod 1"}},
      {"CONF:PN:LOOP 1E5", {"configPN_setLoopBandwidth 100000"}},
      {"CONF:PN:LOOP:AUTO?", {"configPN_isAutoLoopBW"}, "1\n"},
      // No limits: a carrier far beyond any range is set as given.
      {"CONF:FREQ 1E12", {"config_setFrequency 1e+12"}},
      {"CONF:FREQ:AUTO OFF", {"config_disableAutoFrequency"}},
      {"CONF:FREQ:STAR 10", {"configPN_setOffsetMin 10"}},
      {"CONF:FREQ:STOP 1E6", {"configPN_setOffsetMax 1e+06"}},
      {"CONF:FREQ:SPOT 1E4", {"configPN_setSpotFrequency 10000"}},
      {"CONF:ATT 20", {"configPN_setAttenuation 20"}},
      {"CONF:ATT:AUTO ON", {"configPN_enableAutoAttenuation"}},
      {"CONF:MODE BB", {"config_setMeasurementMode 2"}},
      {"MEAS:FREQ?", {"measureDutFrequency"}, kHz},
      {"MEAS:NOIS", {"startPhaseNoiseSampling"}},
      {"MEAS:NOIS?", {"startHMode", "getHBytes", "handler 0", "handler 4", "handler 8", "endHMode"},
       block("abcdefghij")},
      {"MEAS:NOIS:FD", {"capturePhaseNoiseFdSamples"}},
      {"MEAS:NOIS:FILT 64", {"getFilteredSamples 64"}},
      {"MEAS:NOIS:VAL?", {"getPhaseNoiseValidSamplesCount"}, "0\n"},
      {"MEAS:SUPP2:CURR?", {"measureSupplyOutputCurrent 2"}, "2.500000000\n"},
  });
}

TEST_F(Conf, WordsCodesAndSuffixes) {
  stubAll();
  // With board A and version 1A answering 0, the queries go on to the B getters and answer B and
  // 1B.
  answers["isPhaseNoiseAlgBoardASelected"] = 0;
  answers["isPhaseNoiseVersion1A"] = 0;
  run({
      {"CONF:NOIS:BOAR?", {"isPhaseNoiseAlgBoardASelected", "isPhaseNoiseAlgBoardBSelected"}, "B\n"},
      {"CONF:NOIS:BOAR A", {"selectPhaseNoiseAlgBoardA"}},
      {"CONF:NOIS:BOAR C", {}, "", {-113}},
      {"CONF:NOIS:VERS?", {"isPhaseNoiseVersion1A", "isPhaseNoiseVersion1B"}, "1B\n"},
      {"CONF:NOIS:VERS 1A", {"setPhaseNoiseVersion1A"}},
      {"CONF:NOIS:VERS 2A", {}, "", {-113}},
      {"CONF:PN:METH SING", {"configPN_setMeasurementMethod 0"}},
      {"CONF:PN:METH single", {"configPN_setMeasurementMethod 0"}},
      {"CONF:PN:METH CC", {"configPN_setMeasurementMethod 2"}},
      {"CONF:PN:METH XC", {}, "", {-113}},
      {"CONF:MODE PN", {"config_setMeasurementMode 0"}},
      {"CONF:MODE bb", {"config_setMeasurementMode 2"}},
      {"CONF:MODE TRAN", {"config_setMeasurementMode 5"}},
      // SENSe's modes are not CONFigure's.
      {"CONF:MODE VCO", {}, "", {-113}},
      {"CONF:MODE BN", {}, "", {-113}},
      {"CONF:MODE", {}, "", {-109}},
      {"CONF:MODE PN,BB", {}, "", {-108}},
      {"MEAS:SUPP:CURR?", {"measureSupplyOutputCurrent 2147483647"}, "2.500000000\n"},
      {"MEAS:SUPPLY1:CURR?", {"measureSupplyOutputCurrent 1"}, "2.500000000\n"},
      {"CONF:FREQ:AUTO 1;STAR 5", {"config_enableAutoFrequency", "configPN_setOffsetMin 5"}},
      {"CONF:PN:LOOP:AUTO OFF", {"configPN_disableAutoLoopBW"}},
      {"CONF:ATT:AUTO 0", {"configPN_disableAutoAttenuation"}},
      {"CONF:NOIS:CLOC OFF", {"disableSscClock"}},
  });
}

// Setter-only leaves have no query; a header that goes on past a leaf with
// children reaches nothing.
TEST_F(Conf, SetterOnlyLeavesRefuseTheQuery) {
  // Every row here must answer nothing, call nothing and queue -113.
  stubAll();
  run({
      {"CONF:FREQ?", {}, "", {-113}},
      {"CONF:FREQ:STAR?", {}, "", {-113}},
      {"CONF:FREQ:STOP?", {}, "", {-113}},
      {"CONF:FREQ:SPOT?", {}, "", {-113}},
      {"CONF:FREQ:AUTO?", {}, "", {-113}},
      {"CONF:ATT?", {}, "", {-113}},
      {"CONF:ATT:AUTO?", {}, "", {-113}},
      {"CONF:PN:LOOP?", {}, "", {-113}},
      {"CONF:PN:METH?", {}, "", {-113}},
      {"CONF:MODE?", {}, "", {-113}},
      {"CONF:NOIS:CLOC?", {}, "", {-113}},
      {"MEAS:NOIS:FD?", {}, "", {-113}},
      {"MEAS:NOIS:FILT?", {}, "", {-113}},
      {"MEAS:FREQ 1", {}, "", {-113}},
      {"MEAS:SUPP2:CURR 1", {}, "", {-113}},
      {"CONF:NOIS:GAIN:LIST 5", {}, "", {-113}},
      {"CONF:FREQ:CENT 5", {}, "", {-113}},
      {"CONF:PN:LOOP:BW 5", {}, "", {-113}},
      {"MEAS:NOIS:XYZ?", {}, "", {-113}},
  });
}

// Conversion and count errors stop the hand-written leaves before any entry.
TEST_F(Conf, HandWrittenLeavesPassParameterErrorsAndCallNothing) {
  stubAll();
  // A writable array because scpi_str2uint takes a char pointer.
  char bad[] = "12x";
  unsigned ignored = 0;
  // The code the converter reports for "12x" becomes the expected error, so the rows do not fix a
  // number. The assert requires it to be an error.
  const int conversion = scpi_str2uint(bad, &ignored);
  ASSERT_NE(0, conversion);
  run({
      {"CONF:NOIS:CHAN 12x", {}, "", {conversion}},
      {"CONF:NOIS:DIV", {}, "", {-109}},
      {"CONF:NOIS:SAMP 1,2", {}, "", {-108}},
      {"CONF:NOIS:DEL?  5", {}, "", {-108}},
      {"CONF:NOIS:GAIN 12x", {}, "", {conversion}},
      {"CONF:NOIS:GAIN? 1", {}, "", {-108}},
      {"CONF:NOIS:FS? 1", {}, "", {-108}},
      {"CONF:NOIS:CLOC MAYBE", {}, "", {conversion}},
      {"MEAS:NOIS:FD 12x", {}, "", {conversion}},
      {"MEAS:NOIS:FD 12", {"capturePhaseNoiseFdSamples"}},
      {"MEAS:NOIS:FD 1,2", {}, "", {-108}},
      {"MEAS:NOIS:FILT 12x", {}, "", {conversion}},
      {"MEAS:NOIS:FILT", {"getFilteredSamples 0"}},
      {"MEAS:NOIS 1", {}, "", {-108}},
      // The parameters of VALid are not looked at.
      {"MEAS:NOIS:VAL? 1", {"getPhaseNoiseValidSamplesCount"}, "0\n"},
  });
}

// The entries' failures are the error, except the gain setter's and the
// start of the setting form of MEASure:NOISe.
TEST_F(Conf, EntryResultsAreTheErrorWhereTheRowsSaySo) {
  stubAll();
  // Each of these entries returns -221. The rows show that only the gain setter's failure and that
  // of the start of MEAS:NOIS go unreported.
  for (const char* name : {"setPhaseNoiseChannels", "setPhaseNoiseDivider", "setLnaGain", "getLnaGainList",
                           "setPhaseNoiseVersion1A", "selectPhaseNoiseAlgBoardB", "configPN_setMeasurementMethod",
                           "config_setMeasurementMode", "config_setFrequency", "enableSscClock",
                           "startPhaseNoiseSampling", "capturePhaseNoiseFdSamples", "getFilteredSamples"})
    answers[name] = -221;
  run({
      {"CONF:NOIS:CHAN 1", {"setPhaseNoiseChannels 1"}, "", {-221}},
      {"CONF:NOIS:DIV 5", {"setPhaseNoiseDivider 5"}, "", {-221}},
      {"CONF:NOIS:GAIN 99", {"setLnaGain 99"}},
      {"CONF:NOIS:GAIN:LIST?", {"getLnaGainList"}, "", {-221}},
      {"CONF:NOIS:VERS 1A", {"setPhaseNoiseVersion1A"}, "", {-221}},
      {"CONF:NOIS:BOAR B", {"selectPhaseNoiseAlgBoardB"}, "", {-221}},
      {"CONF:PN:METH CC", {"configPN_setMeasurementMethod 2"}, "", {-221}},
      {"CONF:MODE TRAN", {"config_setMeasurementMode 5"}, "", {-221}},
      {"CONF:FREQ 5", {"config_setFrequency 5"}, "", {-221}},
      {"CONF:NOIS:CLOC 1", {"enableSscClock"}, "", {-221}},
      {"MEAS:NOIS", {"startPhaseNoiseSampling"}},
      {"MEAS:NOIS:FD", {"capturePhaseNoiseFdSamples"}, "", {-221}},
      {"MEAS:NOIS:FILT 2", {"getFilteredSamples 2"}, "", {-221}},
  });
}

// A parameter to the stream query is reported, and the run still goes out.
TEST_F(Conf, StreamQueryWithAParameterStillStreams) {
  // The -108 is queued, yet the whole run of calls and the block still go out.
  stubAll();
  run({
      {"MEAS:NOIS? 5", {"startHMode", "getHBytes", "handler 0", "handler 4", "handler 8", "endHMode"},
       block("abcdefghij"), {-108}},
  });
}

// A build without the implementations: the rows that test registration
// leave -113 and call nothing; the gain leaves and the start of MEASure:NOISe
// call the table regardless.
TEST_F(Conf, UnregisteredEntries) {
  // Without stubs, each of these answers nothing and queues -113.
  const std::vector<std::string> refused = {
      "CONF:NOIS:BOAR?", "CONF:NOIS:BOAR A", "CONF:NOIS:CHAN?", "CONF:NOIS:CHAN 1", "CONF:NOIS:CLOC ON",
      "CONF:NOIS:DEL?",  "CONF:NOIS:DEL 1",  "CONF:NOIS:DIV 1",  "CONF:NOIS:FILT?", "CONF:NOIS:FILT 1",
      "CONF:NOIS:SAMP?", "CONF:NOIS:FS?",    "CONF:NOIS:VERS?",  "CONF:NOIS:VERS 1A", "CONF:MEAS:ITER 3",
      "CONF:MEAS:PPD?",  "CONF:PN:METH DUT", "CONF:PN:LOOP 5",   "CONF:PN:LOOP:AUTO ON", "CONF:FREQ 1E9",
      "CONF:FREQ:AUTO ON", "CONF:FREQ:STAR 1", "CONF:ATT 3", "CONF:ATT:AUTO ON", "CONF:MODE PN",
      "MEAS:FREQ?", "MEAS:NOIS?", "MEAS:NOIS:FD", "MEAS:NOIS:FILT", "MEAS:NOIS:VAL?",
      "MEAS:SUPP1:CURR?",
  };
  for (const std::string& in : refused) {
    EXPECT_EQ("", send(in + "\n")) << in;
    EXPECT_EQ(Codes{-113}, errors()) << in;
  }
  // The unregistered defaults answer 0 and succeed.
  EXPECT_EQ("0\n", send("CONF:NOIS:GAIN?\n"));
  // The setting form of the gain leaf also succeeds through the default.
  EXPECT_EQ("", send("CONF:NOIS:GAIN 5\n"));
  EXPECT_EQ("", send("CONF:NOIS:GAIN:LIST?\n"));
  EXPECT_EQ(Codes{}, errors());
  // The setting form of MEASure:NOISe calls its entry without the test: the
  // default entry answers, and the unit reports its one unregistered call.
  debugEnabled = 1;
  debugTarget = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ("", send("MEAS:NOIS\n"));
  const std::string out = testing::internal::GetCapturedStdout();
  // Turned off again so that later tests do not print.
  debugEnabled = 0;
  EXPECT_EQ(Codes{}, errors());
  EXPECT_NE(std::string::npos, out.find("FATAL: Calling an unregistered device function!\n")) << out;
  EXPECT_NE(std::string::npos, out.find("scpi_parser(): 1 unregistered device function calls on command <MEAS:NOIS>"))
      << out;
  // Only the whole set of stream entries serves the query.
  stubAll();
  // Leaving only the end entry unregistered is enough to refuse the query. startHMode is not
  // called either, so the whole set is checked before the run starts.
  entries.set(Device_phaseNoiseSampling_endHMode, &device_fptrs_detail::Unregistered<int(Device*)>::call);
  calls.clear();
  EXPECT_EQ("", send("MEAS:NOIS?\n"));
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_EQ(Strings{}, calls);
}

// ---- On the simulated instrument ---------------------------------------------

constexpr double kDcA = 0.2;   // V on sampling channel A
constexpr double kDcB = -0.3;  // V on sampling channel B

// Counts calls into the end entry, made through the wrapper installed in begin.
int endHModeCalls = 0;
// The device's own end entry, saved so that the wrapper can forward to it.
int (*realEndHMode)(Device*) = nullptr;

class ConfOnDevice : public DeviceTest {
 protected:
  // Overrides are restored before the link and the device go, so the wrapper is not left
  // installed.
  void TearDown() override {
    entries.restoreAll();
    scpi_link_destroy(&link);
    DeviceTest::TearDown();
  }
  // Starts the device for the given build and sets DC levels on both sampling inputs. It then
  // initialises the links, parser and tree, and wraps the end-of-H-mode entry.
  void begin(const char* build) {
    d = start(fixtureSerialOf(build));
    platform_clock_advance(SamplingBoard::kSoftCoreNs);
    SamplingSignal a, b;
    a.dc = kDcA;
    b.dc = kDcB;
    sim_samplingBoard().setAnalogInput(0, sampling_testSignal(a));
    sim_samplingBoard().setAnalogInput(1, sampling_testSignal(b));
    context.device = d;
    scpi_link_initAll(&head);
    scpi_parser_init(&context);
    scpi_tree_init();
    ASSERT_EQ(0, scpi_link_init(&head, &link, 1024, 1024, "Test"));
    endHModeCalls = 0;
    // Saved before the override, so it holds the device's own entry rather than the wrapper.
    realEndHMode = Device_phaseNoiseSampling_endHMode;
    entries.set(Device_phaseNoiseSampling_endHMode, +[](Device* dev) { return ++endHModeCalls, realEndHMode(dev); });
  }
  // Writes the bytes and joins every answer collected within 1000.
  std::string send(const std::string& bytes) {
    linkPassWrite(&link, bytes);
    return linkPassCollect(&head, &link, 1000).joined();
  }
  std::vector<int> errors() { return drainErrorQueue(&context.errorQueue); }
  // The expected 32-bit word: channel A's code in the low 16 bits and channel B's in the high 16.
  static uint32_t word() {
    return uint32_t(sampling_adcCode(kDcA, false)) | uint32_t(sampling_adcCode(kDcB, false)) << 16;
  }

  Device* d = nullptr;
  ScpiContext context{};
  ScpiLink head{};
  ScpiLink link{};
  EntryOverrides entries;
};

TEST_F(ConfOnDevice, NoiseQueryStreamsTheBoardsBlockAndEndsTheRunOnce) {
  ASSERT_NO_FATAL_FAILURE(begin("TAVO20G_newest"));
  // 1000 samples on 2 channels make 1000 words of 4 bytes.
  EXPECT_EQ("", send("CONF:NOIS:SAMP 1000;CHAN 2\n"));
  EXPECT_EQ("1000\n", send("CONF:NOIS:SAMP?\n"));
  const std::string out = send("MEAS:NOIS?\n");
  ASSERT_EQ(4000, Device_phaseNoiseSampling_getHBytes(d)) << "both channels' words";
  EXPECT_EQ(Codes{}, errors());
  // 4000 bytes give a four-digit count, hence "#44000".
  const std::string header = "#44000";
  ASSERT_GE(out.size(), header.size() + 4000u);
  EXPECT_EQ(header, out.substr(0, header.size()));
  for (size_t i = 0; i < 1000; ++i) {
    uint32_t w = 0;
    std::memcpy(&w, out.data() + header.size() + 4 * i, 4);
    ASSERT_EQ(word(), w) << i;
  }
  EXPECT_EQ(out.size(), header.size() + 4000u) << "nothing after the block";
  // The run ends exactly once, and the driver is no longer open afterwards.
  EXPECT_EQ(1, endHModeCalls);
  EXPECT_EQ(0, rtdm_open_count("vl_ssc_adc_driver"));
  // The valid count reports the 4000 bytes of the run.
  EXPECT_EQ("4000\n", send("MEAS:NOIS:VAL?\n"));
}

TEST_F(ConfOnDevice, DeviceClearCancelsTheStreamAndLeavesTheLinkUsable) {
  ASSERT_NO_FATAL_FAILURE(begin("TAVO20G_newest"));
  // 8192 samples make 32768 bytes; with the 7-character header "#532768", a complete answer would
  // be 7 + 32768 characters.
  EXPECT_EQ("", send("CONF:NOIS:SAMP 8192;CHAN 2\n"));
  linkPassWrite(&link, "MEAS:NOIS?\n");
  // A wait of 0 collects only what has gone out so far.
  const LinkPassAnswers first = linkPassCollect(&head, &link, 0);
  ASSERT_FALSE(first.joined().empty());
  ASSERT_LT(first.joined().size(), 7u + 32768u) << "the block must still be running";
  EXPECT_EQ(0, endHModeCalls);
  // Clearing from another thread ends the H-mode run through the end entry exactly once and leaves
  // the driver closed.
  ASSERT_TRUE(linkPassClearFromThread(&head, &link));
  EXPECT_EQ(1, endHModeCalls);
  EXPECT_EQ(0, rtdm_open_count("vl_ssc_adc_driver"));
  // The link still answers, and the sample count and board setting survive the clear.
  EXPECT_EQ("8192\n", send("CONF:NOIS:SAMP?\n"));
  EXPECT_EQ("A\n", send("CONF:NOIS:BOAR?\n"));
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
