// The DIAGnostic root and its measurement service groups, with every table
// entry the commands name replaced by a recording stub, or left as a build
// without the implementation leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/device_fptrs.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/scpi_tree/source_stubs.h"
#include "tests/scpi_tree/tree_fakes.h"

// Declared here because no included header declares it; ThisBuildsRegistrationsKeepTheMarks calls
// it to install the real device registrations.
void registerDeviceFunctions(void);

namespace {

// What a stub answers as an int: true for predicates, limits by their name,
// 3 for other getters, 0 (success) for the rest.
int diagInt(const std::string& name) {
  // Predicates answer 1, so predicate queries report their true word or state, such as "1\n" for
  // PREAMP?.
  if (startsWord(name, "is")) return 1;
  // Limits differ from the value so that clamping shows. With min 2 and max 9, FD:STAG 5 reaches
  // setFdStages unchanged, STAG 50 reaches it as 9, and STAG? MIN answers "2\n". A plain getter
  // such as getTotalStepAttenuation answers 3.
  if (startsWord(name, "get")) return endsWith(name, "Min") ? 2 : endsWith(name, "Max") ? 9 : 3;
  return 0;
}
using DiagAnswers = PlainAnswers<diagInt>;
// Short name for the table only; it is undefined right after, so later code cannot pick it up.
#define S(entry) STUB_ANSWERED(DiagAnswers, entry)

// Every entry the rows name, those no code registers included.
const StubEntry kStubs[] = {
    S(Automeasure_configAN_setANIFFrequencyA),
    S(Automeasure_configAN_setANIFFrequencyB),
    S(Automeasure_configAN_setCompressionBackoff),
    S(Automeasure_configAN_setIFDitherMode),
    S(Automeasure_configAN_setMeasurementMethod),
    S(Automeasure_configAN_setTuneVoltageA),
    S(Automeasure_configAN_setTuneVoltageB),
    S(Automeasure_configFN_setANIFFrequencyA),
    S(Automeasure_configFN_setANIFFrequencyB),
    S(Automeasure_configFN_setCompressionBackoff),
    S(Automeasure_configFN_setIFDitherMode),
    S(Automeasure_configFN_setMeasurementMethod),
    S(Automeasure_configFN_setTuneVoltageA),
    S(Automeasure_configFN_setTuneVoltageB),
    S(Automeasure_configSPEC_disableCalMode),
    S(Automeasure_configSPEC_enableCalMode),
    S(Automeasure_configSPEC_getDutPath),
    S(Automeasure_configSPEC_getFreqLOMeas1),
    S(Automeasure_configSPEC_getFreqLOMeas2),
    S(Automeasure_configSPEC_isCalMode),
    S(Automeasure_configVCO_getTuneDelay),
    S(Automeasure_configVCO_setTuneDelay),
    S(Automeasure_getLastMeasurementTimeMs),
    S(Automeasure_getLockTimeMs),
    S(Automeasure_plotTimeData),
    S(Device_applyVcoConfiguration),
    S(Device_captureFvstSamples),
    S(Device_cntrDisableDDC),
    S(Device_cntrDisableInputFilter),
    S(Device_cntrEnableDDC),
    S(Device_cntrEnableInputFilter),
    S(Device_cntrStartContinuousCounting),
    S(Device_cntrStopContinuousCounting),
    S(Device_complete),
    S(Device_createVcoCalibration),
    S(Device_disableContinousCapture),
    S(Device_disableDemodMono),
    S(Device_disablePreamplifier),
    S(Device_disableReadConfMode),
    S(Device_disableTransientACCoupling),
    S(Device_enableContinousCapture),
    S(Device_enableDemodMonoB),
    S(Device_enablePreamplifier),
    S(Device_enableReadConfMode),
    S(Device_enableTransientACCoupling),
    S(Device_fvstAGetHBytes),
    S(Device_fvstBGetHBytes),
    S(Device_getCntrAvailableBytes),
    S(Device_getCntrDDCPhaseIncrement),
    S(Device_getCntrGateTime),
    S(Device_getFdCorrelations),
    S(Device_getFdSamplesCount),
    S(Device_getFdStages),
    S(Device_getFdStagesMax),
    S(Device_getFdStagesMin),
    S(Device_getFvstADivider),
    S(Device_getFvstASamplesCount),
    S(Device_getFvstBDivider),
    S(Device_getFvstBSamplesCount),
    S(Device_getIF),
    S(Device_getIsTuneVoltage),
    S(Device_getMixerToCalibrate),
    S(Device_getPdFrequency),
    S(Device_getPnLoopMode),
    S(Device_getRfVcoPower),
    S(Device_getSynBand),
    S(Device_getSynBias),
    S(Device_getSynCore),
    S(Device_getTotalStepAttenuation),
    S(Device_getTriggerHysteresis),
    S(Device_getTriggerLevel),
    S(Device_getTriggerLevelHigh),
    S(Device_getTriggerLevelLow),
    S(Device_getTriggerOffsetA),
    S(Device_getTriggerOffsetB),
    S(Device_getVco1000MSensitivity),
    S(Device_getVco100MSensitivity),
    S(Device_getVco10MSensitivity),
    S(Device_getVcoAdc),
    S(Device_getVcoCalibrationCompletion),
    S(Device_getVcoFrequency),
    S(Device_getVcoSensitivity),
    S(Device_isContinousCaptureEnabled),
    S(Device_isDemodAAM),
    S(Device_isDemodAFM),
    S(Device_isDemodBAM),
    S(Device_isDemodBFM),
    S(Device_isDemodMonoEnabled),
    S(Device_isFdChannelAOnly),
    S(Device_isFdChannelBOnly),
    S(Device_isFdChannelCrosscorrelation),
    S(Device_isPreamplifierEnabled),
    S(Device_isTriggerModeIn),
    S(Device_isTriggerModeNegative),
    S(Device_isTriggerModeOut),
    S(Device_isTriggerModePositive),
    S(Device_isTriggerSourceA),
    S(Device_isTriggerSourceB),
    S(Device_isTriggerSourceExternal),
    S(Device_isTriggerSourceImmediate),
    S(Device_isVcoCalibrationRunning),
    S(Device_isVcoCalibrationSuccessful),
    S(Device_readSynConfiguration),
    S(Device_selectLoopC),
    S(Device_selectPnLoopMode),
    S(Device_setCntrDDCPhaseIncrement),
    S(Device_setCntrGateTime),
    S(Device_setDemodAAM),
    S(Device_setDemodAFM),
    S(Device_setDemodBAM),
    S(Device_setDemodBFM),
    S(Device_setFastLockFactor),
    S(Device_setFdChannelAOnly),
    S(Device_setFdChannelBOnly),
    S(Device_setFdChannelCrosscorrelation),
    S(Device_setFdCorrelations),
    S(Device_setFdSamplesCount),
    S(Device_setFdStages),
    S(Device_setFvstADivider),
    S(Device_setFvstASamplesCount),
    S(Device_setFvstBDivider),
    S(Device_setFvstBSamplesCount),
    S(Device_setIF),
    S(Device_setISFrequencyOffset),
    S(Device_setLockWaitTime),
    S(Device_setRefSensitivity),
    S(Device_setResistance),
    S(Device_setRfVcoPower),
    S(Device_setSynBand),
    S(Device_setSynBias),
    S(Device_setSynCore),
    S(Device_setTotalStepAttenuation),
    S(Device_setTriggerHysteresis),
    S(Device_setTriggerLevel),
    S(Device_setTriggerLevelHigh),
    S(Device_setTriggerLevelLow),
    S(Device_setTriggerModeIn),
    S(Device_setTriggerModeNegative),
    S(Device_setTriggerModeOut),
    S(Device_setTriggerModePositive),
    S(Device_setTriggerOffsetA),
    S(Device_setTriggerOffsetB),
    S(Device_setTriggerSourceA),
    S(Device_setTriggerSourceB),
    S(Device_setTriggerSourceExternal),
    S(Device_setTriggerSourceImmediate),
    S(Device_setVco1000MSensitivity),
    S(Device_setVco100MSensitivity),
    S(Device_setVco10MSensitivity),
    S(Device_setVcoFrequency),
    S(Device_setVcoSensitivity),
    S(Device_stopVcoCalibration),
    S(Device_testTuneHigh),
    S(Device_vcoPowerDown),
    S(Device_vcoPowerUp),
};
#undef S

// The spectrum buffers: 32,768 bytes each, every byte telling its buffer.
std::vector<char> spectrum[3];

// Fixture for the measurement groups. The spectrum buffers are refilled on every test; stubAll is
// left for each test to call, so a test that skips it sees every entry unregistered.
class Diag : public RecordingTree {
 protected:
  void SetUp() override {
    RecordingTree::SetUp();
    // Only buffers 1 and 2 are filled, and the getter indexes by the buffer number directly, so
    // index 0 stays empty. Byte i of buffer b is b*16 + i%7: buffer 1 holds 16..22 and buffer 2
    // holds 32..38, so swapping the buffers changes the answered block.
    for (int b = 1; b <= 2; ++b) {
      spectrum[b].assign(32768, 0);
      for (size_t i = 0; i < spectrum[b].size(); ++i) spectrum[b][i] = char(b * 16 + i % 7);
    }
  }
  // The generic table first, then hand-written entries for the forms it does not take: text
  // buffers with a size, pointer outputs and block handlers. Each records its name so that the
  // rows can check the calls in order.
  void stubAll() {
    stub(kStubs);
    entries.set(Device_getLoopCListStr, +[](Device*, char* text, size_t size) {
      calls.push_back("getLoopCListStr");
      // snprintf keeps the text inside the size the tree gives; the row expects the text plus one
      // newline.
      std::snprintf(text, size, "1e-08,4.7e-08");
      return 0;
    });
    entries.set(Automeasure_printPnMeasInfo, +[](Device*, char* text, size_t size) {
      calls.push_back("printPnMeasInfo");
      // The length returned is nonzero, yet the row succeeds. The text's own newline and the
      // appended one give the answer " fC:1000\n\n".
      return std::snprintf(text, size, " fC:1000\n");
    });
    entries.set(Automeasure_printTimes, +[](Device*, char* text, size_t size) {
      calls.push_back("printTimes");
      std::snprintf(text, size, "1.0,2.0");
      return 0;
    });
    // The buffer number becomes the index into spectrum, and its 32768-byte size is the result;
    // the answer is that buffer as a definite block.
    entries.set(Automeasure_getSPECSpectrum, +[](Device*, int buffer, void** data) {
      calls.push_back("getSPECSpectrum " + std::to_string(buffer));
      *data = spectrum[buffer].data();
      return int(spectrum[buffer].size());
    });
    // 64 available bytes make DIAG:CNTR:READ? a 64-byte block; the FVST counts 40 and 12 size
    // their blocks the same way.
    entries.set(Device_getCntrAvailableBytes, +[](Device*) { return calls.push_back("getCntrAvailableBytes"), 64; });
    entries.set(Device_fvstAGetHBytes, +[](Device*) { return calls.push_back("fvstAGetHBytes"), 40; });
    entries.set(Device_fvstBGetHBytes, +[](Device*) { return calls.push_back("fvstBGetHBytes"), 12; });
    // The handler fills letters by absolute offset, so a block split into chunks still matches
    // letters('a', count) only if the offsets run without gaps.
    entries.set(Device_cntrBlockDataHandler, +[](Device*, unsigned count, unsigned offset, void* data) {
      calls.push_back("cntrBlockDataHandler");
      for (unsigned i = 0; i < count; ++i) static_cast<char*>(data)[i] = char('a' + (offset + i) % 26);
      return int(count);
    });
    // Letters by absolute offset, starting at 'A', so the A block equals letters('A', 40).
    entries.set(Device_fvstAHandler, +[](Device*, int count, int offset, char* data) {
      calls.push_back("fvstAHandler");
      for (int i = 0; i < count; ++i) data[i] = char('A' + (offset + i) % 26);
      return count;
    });
    // The offset is ignored; every byte is 'b', giving the twelve-byte B block.
    entries.set(Device_fvstBHandler, +[](Device*, int count, int, char* data) {
      calls.push_back("fvstBHandler");
      std::memset(data, 'b', size_t(count));
      return count;
    });
  }
};

// Definite-length block: '#', the count of length digits, the length, then the bytes. For 32768
// bytes the header is "#532768".
std::string ieeeBlock(const std::vector<char>& bytes) {
  const std::string count = std::to_string(bytes.size());
  return "#" + std::to_string(count.size()) + count + std::string(bytes.begin(), bytes.end());
}

// Little-endian 32-bit word, low byte first: 64 becomes the bytes 0x40, 0, 0, 0.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// A block without the IEEE header: the engine's binary framing, no header
// bytes of its own.
std::string rawBlock(const std::string& bytes) { return le32(0) + le32(uint32_t(bytes.size())) + bytes; }

// Repeats the alphabet from the given letter: letters('a', 64) is two runs of a to z followed by a
// to l.
std::string letters(char first, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(first + i % 26);
  return s;
}

}  // namespace

namespace {

// The answer for a double getter: 2.5 with nine decimals and the newline.
const char* const k25 = "2.500000000\n";

// One form of every row of the groups, in the order of the command tables,
// each reaching exactly its named entries with the named codes and numbers.
TEST_F(Diag, EveryRowReachesItsNamedEntries) {
  // Every row below expects its named calls, so all stubs are needed.
  stubAll();
  // Values reach the entries converted: FREQ:OFFS 1234.9 becomes 1234, with 1 as the first
  // argument; 10 ms becomes 0.01 and 50 ms becomes 0.05 seconds. MODE QUAD is code 3, and
  // getPnLoopMode's stub value 3 answers "QUAD". MIX? fails with -200 because the stub's 3 has no
  // word.
  run({
      // PN
      {"DIAG:PN:ASET 12", {"setTotalStepAttenuation 12"}},
      {"DIAGNOSTIC:PN:ASET?", {"getTotalStepAttenuation"}, "3\n"},
      {"DIAG:PN:PREA ON", {"enablePreamplifier"}},
      {"DIAG:PN:PREAMP?", {"isPreamplifierEnabled"}, "1\n"},
      {"DIAG:PN:FD:CHAN XCOR", {"setFdChannelCrosscorrelation"}},
      {"DIAG:PN:FD:CHANNEL B", {"setFdChannelBOnly"}},
      {"DIAG:PN:FD:CHAN?", {"isFdChannelAOnly"}, "A\n"},
      {"DIAG:PN:FD:STAG 5", {"getFdStagesMin", "getFdStagesMax", "setFdStages 5"}},
      {"DIAG:PN:FD:STAG 50", {"getFdStagesMin", "getFdStagesMax", "setFdStages 9"}},
      {"DIAG:PN:FD:STAG? MIN", {"getFdStagesMin"}, "2\n"},
      {"DIAG:PN:FD3:CORR 40", {"setFdCorrelations 3 40"}},
      {"DIAG:PN:FD8:CORRELATIONS?", {"getFdCorrelations 8"}, "3\n"},
      {"DIAG:PN:FD3:SAMP?", {"getFdSamplesCount 3"}, "7\n"},
      {"DIAG:PN:FD0:SAMP 1024", {"setFdSamplesCount 0 1024"}},
      {"DIAG:PN:IF 21.4e6", {"setIF 2.14e+07"}},
      {"DIAG:PN:IF?", {"getIF"}, k25},
      {"DIAG:PN:LOCK:TIME 10,20", {"setLockWaitTime 10 20"}},
      {"DIAG:PN:LOOP:CORR:K1 1.5", {"setFastLockFactor 1 1.5"}},
      {"DIAG:PN:LOOP:CORRECTION:K2 0.25", {"setFastLockFactor 2 0.25"}},
      {"DIAG:PN:LOOP:CAP 2", {"selectLoopC 2"}},
      {"DIAG:PN:LOOP:CAP:LIST?", {"getLoopCListStr"}, "1e-08,4.7e-08\n"},
      {"DIAG:PN:LOOP:C 1", {"selectLoopC 1"}},
      {"DIAG:PN:LOOP:R1 1000", {"setResistance 1 1000"}},
      {"DIAG:PN:LOOP:R2 2000", {"setResistance 2 2000"}},
      {"DIAG:PN:LOOP:R3 3000", {"setResistance 3 3000"}},
      {"DIAG:PN:MEAS:INFO?", {"printPnMeasInfo"}, " fC:1000\n\n"},
      {"DIAG:PN:MEAS:FTIM?", {"printTimes"}, "1.0,2.0\n"},
      {"DIAG:PN:MEAS:TIME?", {"getLastMeasurementTimeMs"}, "3\n"},
      {"DIAG:PN:MEAS:LTIM?", {"getLockTimeMs"}, "3\n"},
      {"DIAG:PN:MIX?", {"getMixerToCalibrate"}, "", {-200}},
      {"DIAG:PN:MODE QUAD", {"selectPnLoopMode 3"}},
      {"DIAG:PN:MODE?", {"getPnLoopMode"}, "QUAD\n"},
      {"DIAG:PN:PD?", {"getPdFrequency"}, k25},
      {"DIAG:PN:PLOT", {"plotTimeData"}},
      {"DIAG:PN:SENS 5", {"setRefSensitivity 5"}},
      {"DIAG:PN:VCO:HIGH:SENS 2", {"setVco1000MSensitivity 2"}},
      {"DIAG:PN:VCO:LOWN:SENS?", {"getVco10MSensitivity"}, k25},
      {"DIAG:PN:VCO:NORM:SENS 3", {"setVco100MSensitivity 3"}},
      {"DIAG:PN:VCO:SENS?", {"getVcoSensitivity"}, k25},
      {"DIAG:PN:VTUN?", {"getIsTuneVoltage"}, k25},
      // AN, FN
      {"DIAG:AN:AMPL:CBAK 3", {"configAN_setCompressionBackoff 3"}},
      {"DIAG:AN:IF:DITH RAND", {"configAN_setIFDitherMode 2"}},
      {"DIAG:AN:IF:FREQ:A 1e6", {"configAN_setANIFFrequencyA 1e+06"}},
      {"DIAG:AN:IF:FREQ:B 2e6", {"configAN_setANIFFrequencyB 2e+06"}},
      {"DIAG:AN:IF:VTUN:A 1.5", {"configAN_setTuneVoltageA 1.5"}},
      {"DIAG:AN:IF:VTUN:B 2.5", {"configAN_setTuneVoltageB 2.5"}},
      {"DIAG:AN:METH CC", {"configAN_setMeasurementMethod 2"}},
      {"DIAG:FN:AMPL:CBAK 4", {"configFN_setCompressionBackoff 4"}},
      {"DIAG:FN:IF:DITH FIX", {"configFN_setIFDitherMode 1"}},
      {"DIAG:FN:IF:FREQ:A 3e6", {"configFN_setANIFFrequencyA 3e+06"}},
      {"DIAG:FN:IF:FREQ:B 4e6", {"configFN_setANIFFrequencyB 4e+06"}},
      {"DIAG:FN:IF:VTUN:A 0.5", {"configFN_setTuneVoltageA 0.5"}},
      {"DIAG:FN:IF:VTUN:B 0.75", {"configFN_setTuneVoltageB 0.75"}},
      {"DIAG:FN:METHOD SINGLE", {"configFN_setMeasurementMethod 0"}},
      // VCO
      {"DIAG:VCO:CAL?", {"isVcoCalibrationRunning"}, "1\n"},
      {"DIAG:VCO:CAL 7", {"createVcoCalibration"}},
      {"DIAG:VCO:CAL:COMP?", {"getVcoCalibrationCompletion"}, k25},
      {"DIAG:VCO:CAL:STOP?", {"stopVcoCalibration"}},
      {"DIAG:VCO:CAL:SUCC?", {"isVcoCalibrationSuccessful"}, "1\n"},
      {"DIAG:VCO:CONF", {"readSynConfiguration"}},
      {"DIAG:VCO:CONF:ADC?", {"getVcoAdc"}, "7\n"},
      {"DIAG:VCO:CONF:APP", {"applyVcoConfiguration"}},
      {"DIAG:VCO:CONF:BAND 4", {"setSynBand 4"}},
      {"DIAG:VCO:CONF:BIAS?", {"getSynBias"}, "7\n"},
      {"DIAG:VCO:CONF:CORE 2", {"setSynCore 2"}},
      {"DIAG:VCO:CONF:FREQ 2 GHz", {"setVcoFrequency 2e+09"}},
      {"DIAG:VCO:CONF:POW ON", {"vcoPowerUp"}},
      {"DIAG:VCO:CONF:READ OFF", {"disableReadConfMode"}},
      {"DIAG:VCO:POW -3", {"setRfVcoPower -3"}},
      {"DIAG:VCO:TEST:HIGH", {"testTuneHigh"}},
      {"DIAG:VCO:TUNE:DEL 10 ms", {"configVCO_setTuneDelay 0.01"}},
      // SPEC, TRAN
      {"DIAG:SPEC:BUF1?", {"getSPECSpectrum 1"}, ieeeBlock(spectrum[1])},
      {"DIAG:SPEC:BUF2?", {"getSPECSpectrum 2"}, ieeeBlock(spectrum[2])},
      {"DIAG:SPEC:CAL ON", {"configSPEC_enableCalMode"}},
      {"DIAG:SPEC:FREQ:OFFS 1234.9", {"setISFrequencyOffset 1 1234"}},
      {"DIAG:SPEC:FLO1?", {"configSPEC_getFreqLOMeas1"}, k25},
      {"DIAG:SPEC:FLO2?", {"configSPEC_getFreqLOMeas2"}, k25},
      {"DIAG:SPEC:PATH?", {"configSPEC_getDutPath"}, "3\n"},
      {"DIAG:TRAN:COUP ON", {"enableTransientACCoupling"}},
      // CNTR
      {"DIAG:CNTR:BYTE?", {"getCntrAvailableBytes"}, "64\n"},
      {"DIAG:CNTR:DDC:STAT ON", {"cntrEnableDDC"}},
      {"DIAG:CNTR:DDC:PINC 837", {"setCntrDDCPhaseIncrement 837"}},
      {"DIAG:CNTR:DDC:PINC?", {"getCntrDDCPhaseIncrement"}, "3\n"},
      {"DIAG:CNTR:FILT OFF", {"cntrDisableInputFilter"}},
      {"DIAG:CNTR:GATE 0.01", {"setCntrGateTime 0.01"}},
      {"DIAG:CNTR:STAR", {"cntrStartContinuousCounting"}},
      {"DIAG:CNTR:STOP", {"cntrStopContinuousCounting"}},
      {"DIAG:CNTR:READ?", {"getCntrAvailableBytes", "cntrBlockDataHandler"}, rawBlock(letters('a', 64))},
      // FVST
      {"DIAG:FVST:CAPT", {"captureFvstSamples"}},
      {"DIAG:FVST:CONT?", {"isContinousCaptureEnabled"}, "1\n"},
      {"DIAG:FVST:DIV:A 4", {"setFvstADivider 4"}},
      {"DIAG:FVST:DIV:B?", {"getFvstBDivider"}, "7\n"},
      {"DIAG:FVST:HYST 0.1", {"setTriggerHysteresis 0.1"}},
      {"DIAG:FVST:LEV 0.2", {"setTriggerLevel 0.2"}},
      {"DIAG:FVST:LEV:HIGH?", {"getTriggerLevelHigh"}, k25},
      {"DIAG:FVST:LEV:LOW 0.1", {"setTriggerLevelLow 0.1"}},
      {"DIAG:FVST:MODE OUT", {"setTriggerModeOut"}},
      {"DIAG:FVST:MODE?", {"isTriggerModeNegative"}, "NEG\n"},
      {"DIAG:FVST:OFFS:A 100", {"setTriggerOffsetA 100"}},
      {"DIAG:FVST:OFFS:B?", {"getTriggerOffsetB"}, "7\n"},
      {"DIAG:FVST:SAMP:A 2048", {"setFvstASamplesCount 2048"}},
      {"DIAG:FVST:SAMP:B?", {"getFvstBSamplesCount"}, "7\n"},
      {"DIAG:FVST:DEMOD:A AM", {"setDemodAAM"}},
      {"DIAG:FVST:DEMOD:B?", {"isDemodBFM"}, "FM\n"},
      {"DIAG:FVST:DEMOD:MONO ON", {"enableDemodMonoB"}},
      {"DIAG:FVST:TRIG EXT", {"setTriggerSourceExternal"}},
      {"DIAG:FVST:TRIG?", {"isTriggerSourceImmediate"}, "IMM\n"},
      {"DIAG:FVST:READ:A?", {"fvstAGetHBytes", "fvstAHandler"}, rawBlock(letters('A', 40))},
      {"DIAG:FVST:READ:B?", {"fvstBGetHBytes", "fvstBHandler"}, rawBlock(std::string(12, 'b'))},
      // COMPlete
      {"DIAG:COMP? 50 ms", {"complete 0.05"}, "0\n"},
  });
}

// PN:FD and PN:FD[n] are two nodes: the plain one never falls through to
// the suffixed one, and the suffix reaches the entries as given (the board
// refuses a stage it does not have).
TEST_F(Diag, FrequencyDomainStagesPassTheirSuffix) {
  // Without stubs every row here would be -113, so the failures below show nodes refusing the
  // command, not a missing entry.
  stubAll();
  // The plain FD node takes CHAN and STAG; FD[n] takes CORR and SAMP. A suffix of 8, 9 or 12
  // reaches the entry as written, with no range check in the tree. A CHAN with no word, an unknown
  // word or two words is -113.
  run({
      {"DIAG:PN:FD:SAMP?", {}, "", {-113}},
      {"DIAG:PN:FD:CORR 5", {}, "", {-113}},
      {"DIAG:PN:FD3:STAG?", {}, "", {-113}},
      {"DIAG:PN:FD8:SAMP 64", {"setFdSamplesCount 8 64"}},
      {"DIAG:PN:FD9:SAMP 64", {"setFdSamplesCount 9 64"}},
      {"DIAG:PN:FD12:CORR 5", {"setFdCorrelations 12 5"}},
      {"DIAG:PN:FD:CHAN", {}, "", {-113}},
      {"DIAG:PN:FD:CHAN XYZ", {}, "", {-113}},
      {"DIAG:PN:FD:CHAN A,B", {}, "", {-113}},
      {"DIAG:PN:FD:CHAN A", {"setFdChannelAOnly"}},
  });
  // With the A-only and B-only predicates both false, the query falls through to the
  // cross-correlation predicate and answers XCOR.
  entries.set(Device_isFdChannelAOnly, +[](Device*) { return 0; });
  entries.set(Device_isFdChannelBOnly, +[](Device*) { return 0; });
  run({{"DIAG:PN:FD:CHAN?", {"isFdChannelCrosscorrelation"}, "XCOR\n"}});
}

// Words or a number for the loop mode; words only for the noise settings,
// whose every refusal is -113; the codes the Part names.
TEST_F(Diag, LoopModeAndNoiseMethodsWithWordsAndNumbers) {
  // Stubs are installed so that the refusals below come from the rows' word lists, not from
  // missing entries.
  stubAll();
  // The loop mode takes words or a bare number passed through unchecked, 7 included; it is -109
  // with nothing and -108 with two parameters. The method and dither settings take words only, and
  // every refusal is -113: a number, an unknown word, none, two, or a query.
  run({
      {"DIAG:PN:MODE OPENLOOP", {"selectPnLoopMode 1"}},
      {"DIAG:PN:MODE EXTO", {"selectPnLoopMode 5"}},
      {"DIAG:PN:MODE PLL", {"selectPnLoopMode 2"}},
      {"DIAG:PN:MODE HELPER", {"selectPnLoopMode 4"}},
      {"DIAG:PN:MODE 7", {"selectPnLoopMode 7"}},
      {"DIAG:PN:MODE 2", {"selectPnLoopMode 2"}},
      {"DIAG:PN:MODE", {}, "", {-109}},
      {"DIAG:PN:MODE PLL,2", {}, "", {-108}},
      {"DIAG:AN:METH SING", {"configAN_setMeasurementMethod 0"}},
      {"DIAG:AN:METH 2", {}, "", {-113}},
      {"DIAG:AN:METH XYZ", {}, "", {-113}},
      {"DIAG:FN:METH", {}, "", {-113}},
      {"DIAG:FN:METH CC,SING", {}, "", {-113}},
      {"DIAG:AN:IF:DITH OFF", {"configAN_setIFDitherMode 0"}},
      {"DIAG:FN:IF:DITH RAND", {"configFN_setIFDitherMode 2"}},
      {"DIAG:FN:IF:DITH 1", {}, "", {-113}},
      {"DIAG:AN:IF:DITH", {}, "", {-113}},
      {"DIAG:AN:METH?", {}, "", {-113}},
  });
  // One case of a code read back: the code the stub returns, the expected answer, and the expected
  // errors.
  struct Mode {
    int code;
    const char* answer;
    Codes codes;
  };
  // Static so that the captureless lambdas can read the code set by each loop pass; both getters
  // return it.
  static int code;
  entries.set(Device_getPnLoopMode, +[](Device*) { return code; });
  entries.set(Device_getMixerToCalibrate, +[](Device*) { return code; });
  // Codes 1, 5 and 4 answer their short words OPEN, EXTO and HELP; 0 and 7 have no word and fail
  // with -200, answering nothing.
  for (const Mode& m : {Mode{1, "OPEN\n", {}}, Mode{5, "EXTO\n", {}}, Mode{4, "HELP\n", {}}, Mode{0, "", {-200}},
                        Mode{7, "", {-200}}}) {
    code = m.code;
    EXPECT_EQ(m.answer, send("DIAG:PN:MODE?\n")) << m.code;
    EXPECT_EQ(m.codes, errors()) << m.code;
  }
  // The mixer query knows only 1 and 2, LOW and HIGH; 0 is -200 with nothing answered.
  for (const Mode& m : {Mode{1, "LOW\n", {}}, Mode{2, "HIGH\n", {}}, Mode{0, "", {-200}}}) {
    code = m.code;
    EXPECT_EQ(m.answer, send("DIAG:PN:MIX?\n")) << m.code;
    EXPECT_EQ(m.codes, errors()) << m.code;
  }
}

// Which failures are reported: the rows marked so drop their entry's
// result, the others pass it on; kinds and parameter counts are checked.
TEST_F(Diag, ResultsReportedOrDroppedAsTheRowsSay) {
  // The overrides return failures so that each row shows whether its result is reported or
  // dropped.
  stubAll();
  entries.set(Device_selectLoopC, +[](Device*, int) { return calls.push_back("selectLoopC"), -240; });
  entries.set(Device_setResistance, +[](Device*, int, int) { return calls.push_back("setResistance"), -240; });
  entries.set(Device_selectPnLoopMode, +[](Device*, int) { return calls.push_back("selectPnLoopMode"), -240; });
  entries.set(Device_setISFrequencyOffset, +[](Device*, int, int) { return calls.push_back("offset"), -240; });
  entries.set(Device_cntrStartContinuousCounting, +[](Device*) { return calls.push_back("start"), -240; });
  entries.set(Device_cntrStopContinuousCounting, +[](Device*) { return calls.push_back("stop"), -240; });
  entries.set(Automeasure_plotTimeData, +[](Device*) { return calls.push_back("plot"), -221; });
  entries.set(Automeasure_configAN_setIFDitherMode, +[](Device*, int) { return calls.push_back("dither"), -222; });
  entries.set(Device_setLockWaitTime, +[](Device*, uint32_t, uint32_t) { return calls.push_back("lock"), -222; });
  // The first six rows drop -240 and succeed, the query forms of OFFS and STAR still setting.
  // PLOT, DITH and LOCK:TIME pass on their codes. LOOP:CAP reports the same selectLoopC failure
  // that LOOP:C drops. An offset of 3e12 reaches the entry with no range error.
  run({
      {"DIAG:PN:LOOP:C 1", {"selectLoopC"}},
      {"DIAG:PN:LOOP:R2 5", {"setResistance"}},
      {"DIAG:PN:MODE 9", {"selectPnLoopMode"}},
      {"DIAG:SPEC:FREQ:OFFS? 5", {"offset"}},
      {"DIAG:CNTR:STAR?", {"start"}},
      {"DIAG:CNTR:STOP", {"stop"}},
      {"DIAG:PN:PLOT", {"plot"}, "", {-221}},
      {"DIAG:AN:IF:DITH FIX", {"dither"}, "", {-222}},
      {"DIAG:PN:LOCK:TIME 1,2", {"lock"}, "", {-222}},
      // The loop capacitor through the uint32 handler does report.
      {"DIAG:PN:LOOP:CAP 3", {"selectLoopC"}, "", {-240}},
      // Parameters of the hand-written leaves.
      {"DIAG:PN:LOCK:TIME 10", {}, "", {-109}},
      {"DIAG:PN:LOCK:TIME 10,20,30", {}, "", {-108}},
      {"DIAG:PN:LOOP:R1", {}, "", {-109}},
      {"DIAG:SPEC:FREQ:OFFS", {}, "", {-109}},
      {"DIAG:PN:PLOT 1", {}, "", {-108}},
      // Kinds: a query to a setting row and a setting to a query row.
      {"DIAG:PN:LOOP:R1?", {}, "", {-113}},
      {"DIAG:PN:PD 5", {}, "", {-113}},
      {"DIAG:PN:LOCK:TIME? 1,2", {}, "", {-113}},
      {"DIAG:FVST:CAPT?", {}, "", {-113}},
      // The root itself answers only the options report's query (tested
      // with the report), and an unknown child fails.
      {"DIAG", {}, "", {-113}},
      {"DIAG:XYZ 1", {}, "", {-113}},
      {"DIAG:PN:LOOP:CAP:XYZ 3", {}, "", {-113}},
      // The misspelling is the keyword; the right spelling is unknown.
      {"DIAG:SPEC:FREQUENCY:OFFS 5", {}, "", {-113}},
      {"DIAG:SPEC:FREQ:OFFS 3e12", {"offset"}},
  });
}

// A build without the implementations: every row fails with -113 except
// those marked no error (parameters still checked) and called.
TEST_F(Diag, UnregisteredEntriesKeepTheirMarks) {
  // No stubs are installed. Rows marked with no error still check their parameters, giving -109
  // and -224; every other row is -113 whatever its parameters.
  run({
      {"DIAG:PN:LOCK:TIME 10,20", {}},
      {"DIAG:PN:LOCK:TIME 10", {}, "", {-109}},
      {"DIAG:PN:LOCK:TIME 10,X", {}, "", {-224}},
      {"DIAG:PN:LOOP:CORR:K1 1.5", {}},
      {"DIAG:PN:LOOP:CORR:K2", {}, "", {-109}},
      {"DIAG:SPEC:FREQ:OFFS 100", {}},
      {"DIAG:SPEC:FREQ:OFFS", {}, "", {-109}},
      {"DIAG:PN:SENS 5", {}},
      {"DIAG:VCO:TEST:HIGH", {}},
      {"DIAG:VCO:CAL?", {}, "", {-113}},
      {"DIAG:VCO:CAL", {}, "", {-113}},
      {"DIAG:VCO:CONF:FREQ?", {}, "", {-113}},
      {"DIAG:PN:IF?", {}, "", {-113}},
      {"DIAG:PN:ASET 3", {}, "", {-113}},
      {"DIAG:PN:FD:STAG?", {}, "", {-113}},
      {"DIAG:PN:FD3:CORR?", {}, "", {-113}},
      {"DIAG:PN:MODE 3", {}, "", {-113}},
      {"DIAG:PN:MODE?", {}, "", {-113}},
      {"DIAG:PN:MIX?", {}, "", {-113}},
      {"DIAG:PN:LOOP:C 1", {}, "", {-113}},
      {"DIAG:PN:LOOP:CAP:LIST?", {}, "", {-113}},
      {"DIAG:PN:MEAS:INFO?", {}, "", {-113}},
      {"DIAG:PN:MEAS:TIME?", {}, "", {-113}},
      {"DIAG:AN:IF:DITH", {}, "", {-113}},
      {"DIAG:AN:METH SING", {}, "", {-113}},
      {"DIAG:SPEC:BUF1?", {}, "", {-113}},
      {"DIAG:CNTR:READ?", {}, "", {-113}},
      {"DIAG:CNTR:STAR", {}, "", {-113}},
      {"DIAG:FVST:READ:B?", {}, "", {-113}},
      {"DIAG:COMP? 1", {}, "", {-113}},
  });
}

// The rows whose entries the Part names as never registered stay so with
// the device layer's real registrations.
TEST_F(Diag, ThisBuildsRegistrationsKeepTheMarks) {
  // The real registrations are installed; the rows below check which entries stay unregistered and
  // which rows succeed without one.
  registerDeviceFunctions();
  run({
      {"DIAG:PN:LOCK:TIME 10,20", {}},
      {"DIAG:PN:LOOP:CORR:K2 3", {}},
      {"DIAG:PN:SENS 5", {}},
      {"DIAG:VCO:TEST:HIGH", {}},
      {"DIAG:VCO:CAL?", {}, "", {-113}},
      {"DIAG:VCO:CONF", {}, "", {-113}},
      {"DIAG:VCO:POW?", {}, "", {-113}},
      {"DIAG:VCO:CONF:BAND 2", {}, "", {-113}},
      {"DIAG:TRAN:COUP ON", {}, "", {-113}},
      {"DIAG:FVST:DEMOD:MONO ON", {}, "", {-113}},
  });
  // These entries are ones that the real registration does install, so the -113 rows above fail
  // for their own entries, not because registration did nothing.
  EXPECT_TRUE(DEVICE_REGISTERED(Device_getFdStages) && DEVICE_REGISTERED(Device_complete) &&
              DEVICE_REGISTERED(Device_getLoopCListStr) && DEVICE_REGISTERED(Device_cntrBlockDataHandler))
      << "the rows of the other entries have their implementations";
}

// Text answers get the whole answer room and no more; one that does not
// fit is -400 with nothing answered, the room never overrun.
TEST_F(Diag, TextAnswersBoundedByTheAnswerRoom) {
  // The print entry is replaced below; stubAll provides the rest of the tree's entries.
  stubAll();
  static size_t given;
  static size_t length;
  // Records the room it is given and fills every byte of it. It returns at most size - 1
  // characters, so the row's outcome depends only on whether the text plus the appended newline
  // fits.
  entries.set(Automeasure_printPnMeasInfo, +[](Device*, char* text, size_t size) {
    given = size;
    std::memset(text, 'x', size);
    const size_t n = std::min(length, size - 1);
    text[n] = '\0';
    return int(n);
  });
  // After reopening with 64, the room handed to the entry must be above 20 bytes and below the
  // 200-character text for the cases below to hold.
  open(nullptr, 64);
  // 200 characters are cut to given - 1 by the stub, which leaves no byte for the newline: -400
  // and an empty answer.
  length = 200;
  EXPECT_EQ("", send("DIAG:PN:MEAS:INFO?\n"));
  EXPECT_EQ(Codes{-400}, errors());
  ASSERT_GT(given, 20u);
  length = given - 2;  // the longest text the room holds
  EXPECT_EQ(std::string(length, 'x') + "\n", send("DIAG:PN:MEAS:INFO?\n"));
  EXPECT_EQ(Codes{}, errors());
  // One character more than the longest fit fills the room exactly, with no byte for the newline,
  // so it fails like the long text.
  length = given - 1;
  EXPECT_EQ("", send("DIAG:PN:MEAS:INFO?\n"));
  EXPECT_EQ(Codes{-400}, errors());
  // A failing list getter passes its own code, -241, with nothing answered.
  entries.set(Device_getLoopCListStr, +[](Device*, char*, size_t) { return -241; });
  EXPECT_EQ("", send("DIAG:PN:LOOP:CAP:LIST?\n"));
  EXPECT_EQ(Codes{-241}, errors());
}

// Through the copying getter the spectrum leaves from a snapshot, freed
// after the send; the getter it is given asks the row's buffer.
TEST_F(Diag, SpectrumBuffersLeaveFromASnapshot) {
  stubAll();
  // The copy entry calls the getter the row hands it, copies the live buffer into memory from
  // malloc and returns its size. The tree is then expected to free that copy after sending; the
  // calls show copyTrace first and then the row's buffer.
  entries.set(Automeasure_copyTrace, +[](Device* d, int (*getter)(Device*, void**), void** out) {
    calls.push_back("copyTrace");
    void* live = nullptr;
    const int bytes = getter(d, &live);
    *out = std::malloc(size_t(bytes));
    std::memcpy(*out, live, size_t(bytes));
    return bytes;
  });
  run({{"DIAG:SPEC:BUF2?", {"copyTrace", "getSPECSpectrum 2"}, ieeeBlock(spectrum[2])}});
  // A negative result from the copy is reported as -200, with no getter call and nothing answered.
  entries.set(Automeasure_copyTrace, +[](Device*, int (*)(Device*, void**), void**) { return -1; });
  run({{"DIAG:SPEC:BUF1?", {}, "", {-200}}});
}

}  // namespace
