// The DIAGnostic board and chip access rows, every entry they name replaced
// by a recording stub, or left as a build without the implementation leaves
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/vlhooks.h"
#include "tests/scpi_tree/source_stubs.h"

// Called only by ThisBuildsRegistrationsKeepTheMarks, which then expects the rows it lists to keep
// answering -113 and the six board entries checked there through DEVICE_REGISTERED to be set.
void registerDeviceFunctions(void);

namespace {

// Entries handed to the shared recording stubs by stubAll. The expected call strings in the tests
// show how a call is recorded: the name without its Device_ prefix, then the arguments, as in
// "setAmpDac 300" or "setAttenuationIndex 3 10".
const StubEntry kStubs[] = {
    STUB(Device_setDebugOffset),
    STUB(Device_diagAlgAdc1),
    STUB(Device_getAmpAdc),
    STUB(Device_getAutoAmpDac),
    STUB(Device_selectHP),
    STUB(Device_setAmpCurrent),
    STUB(Device_setAmpDac),
    STUB(Device_getTotalStepAttenuation),
    STUB(Device_setTotalStepAttenuation),
    STUB(Device_getTotalStepAttenuationMin),
    STUB(Device_getTotalStepAttenuationMax),
    STUB(Device_getAttenuationIndex),
    STUB(Device_setAttenuationIndex),
    STUB(Device_setFilterBand),
    STUB(Device_getDdsClockCross),
    STUB(Device_getDdsClockCrossMin),
    STUB(Device_getDdsClockCrossMax),
    STUB(Device_setDdsClockCross),
    STUB(Device_getDdsClockPhase),
    STUB(Device_getDdsClockPhaseMin),
    STUB(Device_getDdsClockPhaseMax),
    STUB(Device_setDdsClockPhase),
    STUB(Device_getDdsOutFrequency),
    STUB(Device_setDdsOutFrequency),
    STUB(Device_setDdsTuningLow),
    STUB(Device_setDdsTuningHigh),
    STUB(Device_setDdsTuningNormal),
    STUB(Device_getEattLine),
    STUB(Device_setEattLine),
    STUB(Device_getEattStage),
    STUB(Device_setEattStage),
    STUB(Device_forceBand),
    STUB(Device_getFilterPath),
    STUB(Device_setFilterPathFixed),
    STUB(Device_isFMDiscriminatorEnabled),
    STUB(Device_enableFMDiscriminator),
    STUB(Device_disableFMDiscriminator),
    STUB(Device_setFpgaBytes),
    STUB(Device_fpgaCommandsImmediate),
    STUB(Device_resetFpga),
    STUB(Device_getResetCount),
    STUB(Device_getGainstage),
    STUB(Device_getGainstageMinimum),
    STUB(Device_getGainstageMaximum),
    STUB(Device_setGainstage),
    STUB(Device_setIFPath),
    STUB(Device_getIFPath),
    STUB(Device_selectIFDirectPath),
    STUB(Device_selectCNTDirectPath),
    STUB(Device_setISFrequency),
    STUB(Device_setRfPllChargePumpCurrent),
    STUB(Device_setLoopFilterValue),
    STUB(Device_getRfPllIntegerDivider),
    STUB(Device_setRfPllIntegerDivider),
    STUB(Device_getPllN1Divider),
    STUB(Device_getPllN2Divider),
    STUB(Device_getPllRDivider),
    STUB(Device_isPreamplifierEnabled),
    STUB(Device_enablePreamplifier),
    STUB(Device_disablePreamplifier),
    STUB(Device_isPreamplifierIndexEnabled),
    STUB(Device_enablePreamplifierIndex),
    STUB(Device_disablePreamplifierIndex),
    STUB(Device_getDivThresFrequency),
    STUB(Device_setDivThresFrequency),
    STUB(Device_getAbsoluteRoscTuning),
    STUB(Device_setAbsoluteRoscTuning),
    STUB(Device_getSupplyOutputCurrentAdc),
    STUB(Device_setSupplyOutputVoltageDac),
    STUB(Device_getNoiseCalTemperature),
    STUB(Device_setVoutPos),
    STUB(Device_setVoutNeg),
    STUB(Device_setVoutIntPosVoltage),
    STUB(Device_setVoutIntNegVoltage),
    STUB(Device_setB3b4Vva),
    STUB(Device_setInputVva),
    STUB(Device_getVvaLimit),
    STUB(Device_setVvaLimit),
    STUB(Device_getVvaSensitivity),
    STUB(Device_setVvaSensitivity),
    STUB(Device_setMuxDivider),
};

// Formats with std::to_string so the whole unsigned 64-bit range prints, up to
// 18446744073709551615, for the tuning-word entries the shared stubs do not print.
std::string u64(uint64_t v) { return std::to_string(v); }

// Counts calls of the I/O update hook. It is at file scope because the hook and the entries are
// captureless lambdas turned into function pointers with unary plus, which can reach no local
// state.
int ioupdates = 0;
// The last word given to Device_setFtw, which Device_getFtw hands back, so a query after a setting
// answers the word just written.
uint64_t ftw = 0;

// Board-row fixture: it puts its own I/O update hook and entry replacements on top of
// SourceGroups, and on teardown puts back what it replaced.
class DiagBoard : public SourceGroups {
 protected:
  // Both counters are reset on every start, so a count checked in one test holds only that test's
  // calls.
  void SetUp() override {
    SourceGroups::SetUp();
    ioupdates = 0;
    ftw = 0;
    // The hook counts each latch and returns -1, a failure. EveryRowReachesItsNamedEntries expects
    // one count and no error, so DIAG:IOUP does not report it. The hook it replaces is kept for
    // TearDown.
    previousIoupdate = vlhooks_setIoupdate(+[] { return ++ioupdates, -1; });
  }
  // The hook and every entry are put back before the base teardown, so no replacement from this
  // test is in place for the next.
  void TearDown() override {
    vlhooks_setIoupdate(previousIoupdate);
    entries.restoreAll();
    SourceGroups::TearDown();
  }
  // The recording stubs go in first; the entries set after them override any the stubs list.
  void stubAll() {
    stub(kStubs);
    // Entries whose types the shared stubs do not print.
    entries.set(Device_setFtw, +[](Device*, uint64_t v) { return calls.push_back("setFtw " + u64(v)), ftw = v, 0; });
    // Returns the stored word, so the query after "DIAG:DDS:FTW 281474976710656" answers that same
    // number.
    entries.set(Device_getFtw, +[](Device*) { return calls.push_back("getFtw"), ftw; });
    // The step is signed and recorded only; the stored word does not change.
    entries.set(Device_setFtwStep, +[](Device*, int64_t v) {
      return calls.push_back("setFtwStep " + std::to_string(v)), 0;
    });
    // Both DIAG:DDS:REF and DIAG:DDS:REF:FTW reach this entry, as 42 and 43 show in
    // EveryRowReachesItsNamedEntries.
    entries.set(Device_setReferenceDdsFtw, +[](Device*, uint64_t v) {
      return calls.push_back("setReferenceDdsFtw " + u64(v)), 0;
    });
    // DIAG:TEMP? and DIAG:TEMP:CONT? both print this 41.5 with nine decimals, as "41.500000000".
    entries.set(Device_getContTemperature, +[](Device*) { return calls.push_back("getContTemperature"), 41.5f; });
    // Printed the same way, as "55.250000000".
    entries.set(Device_getTAVOFPGATemp, +[](Device*) { return calls.push_back("getTAVOFPGATemp"), 55.25f; });
    // The float is widened before show prints it, so 2.5 is recorded as "2.5".
    entries.set(Device_setLockhelperVoltage, +[](Device*, float v) {
      return calls.push_back("setLockhelperVoltage " + show(double(v))), 0;
    });
    // Records the room and the incoming count. The expected "getFrequencyBands 100 0" shows the
    // row offers room for 100 bands with the count set to 0, and only the two bands returned here
    // are answered.
    entries.set(Device_getFrequencyBands, +[](Device*, vlfreq* b, int capacity, int* count) {
      calls.push_back("getFrequencyBands " + std::to_string(capacity) + " " + std::to_string(*count));
      b[0] = vlfreq{1300000000, 1ull << 63};  // the fraction is not printed
      // With the first band this gives the answer "1300000000,4500000000".
      b[1] = vlfreq{4500000000, 0};
      *count = 2;
      return 0;
    });
    // A negative integer part is printed with its sign, as "-5".
    entries.set(Device_getAlcFrequencyBands, +[](Device*, vlfreq* b, int, int* count) {
      calls.push_back("getAlcFrequencyBands");
      b[0] = vlfreq{-5, 0};
      *count = 1;
      return 0;
    });
    // The row offers room for 100. The list answer prints six decimals, "20.500000,-3.250000",
    // while the single-temperature rows print nine.
    entries.set(Device_getTemperatures, +[](Device*, float* t, int capacity, int* count) {
      calls.push_back("getTemperatures " + std::to_string(capacity));
      t[0] = 20.5f;
      t[1] = -3.25f;
      *count = 2;
      return 0;
    });
    // Index 2 gives nullptr, so DIAG:FREQ:BAND:LIST? asks for 0, 1 and 2 and answers two bands.
    // The array is static so the pointer is still valid after the call.
    entries.set(Device_getListFrequencyBand, +[](Device*, int i) -> vlfreq* {
      calls.push_back("getListFrequencyBand " + std::to_string(i));
      static vlfreq f[2] = {{100000000, 0}, {2000000000, 0}};
      return i < 2 ? &f[i] : nullptr;
    });
  }
  // Null until SetUp stores the hook it replaced.
  VlIoupdateHook previousIoupdate = nullptr;
};

// One form of every row, transcribed from the command tables: each reaches
// exactly its named entries with the named codes, numbers and indexes.
TEST_F(DiagBoard, EveryRowReachesItsNamedEntries) {
  stubAll();
  // Each row gives the command and the calls it must record, in order, then its answer and error
  // codes when they are not empty. Rows with no calls listed, like DIAG:IOUP and the SPI rows,
  // reach none of the stubbed entries.
  run({
      {"DIAG:OFFS 1.5", {"setDebugOffset 1.5"}},
      {"DIAG:ALG:ADC1?", {"diagAlgAdc1"}},
      {"DIAG:AMP:ADC?", {"getAmpAdc"}, "7\n"},
      {"DIAG:AMP:AUTO?", {"getAutoAmpDac"}, "7\n"},
      {"DIAG:AMP:COUP 2", {"selectHP 2"}},
      {"DIAG:AMP:CURR 0.5", {"setAmpCurrent 0.5"}},
      {"DIAG:AMP:DAC 300", {"setAmpDac 300"}},
      // The limits exist here, so they clamp.
      {"DIAG:ATT 12", {"getTotalStepAttenuationMin", "getTotalStepAttenuationMax", "setTotalStepAttenuation 12"}},
      {"DIAG:ATT?", {"getTotalStepAttenuation"}, "0\n"},
      {"DIAG:ATT2?", {"getAttenuationIndex 2"}, "0\n"},
      {"DIAG:ATTENUATION3 10", {"setAttenuationIndex 3 10"}},
      {"DIAG:BAND -2", {"setFilterBand -2"}},
      {"DIAG:DDS:CLOC:CROS 5", {"getDdsClockCrossMin", "getDdsClockCrossMax", "setDdsClockCross 5"}},
      {"DIAG:DDS:CLOC:PHAS?", {"getDdsClockPhase"}, "7\n"},
      {"DIAG:DDS:FTW 281474976710656", {"setFtw 281474976710656"}},
      {"DIAG:DDS:FTW?", {"getFtw"}, "281474976710656\n"},
      {"DIAG:DDS:FTW:STEP -5", {"setFtwStep -5"}},
      {"DIAG:DDS:OUTP 10 MHz", {"setDdsOutFrequency 1e+07"}},
      {"DIAG:DDS:OUTP?", {"getDdsOutFrequency"}, "1000000.00000000000000000000\n"},
      {"DIAG:DDS:REF 42", {"setReferenceDdsFtw 42"}},
      {"DIAG:DDS:REF:FTW 43", {"setReferenceDdsFtw 43"}},
      {"DIAG:DDS:TUNE NORM", {"setDdsTuningNormal"}},
      {"DIAG:EATT:LINE 4", {"setEattLine 4"}},
      {"DIAG:EATT 3", {"setEattStage 3"}},
      {"DIAG:EATT:STA?", {"getEattStage"}, "7\n"},
      {"DIAG:FBAN 3,-4", {"forceBand 3 -4"}},
      {"DIAG:FILT?", {"getFilterPath"}, "0\n"},
      {"DIAG:FILT 2", {"setFilterPathFixed 2"}},
      {"DIAG:FM:DISC ON", {"enableFMDiscriminator"}},
      {"DIAG:FM:DISC?", {"isFMDiscriminatorEnabled"}, "1\n"},
      // No FS backend in this test: the layer's refusal is the error.
      {"DIAG:FPGA:ADCL 65535,256", {}, "", {-200}},
      {"DIAG:FPGA:BYT 512", {"setFpgaBytes 512"}},
      {"DIAG:FPGA:COMM:IMM  sweep 1,2 ab", {"fpgaCommandsImmediate 'sweep 1,2 ab'"}},
      {"DIAG:FPGA:RES", {"resetFpga"}},
      {"DIAG:FPGA:RES:COUN?", {"getResetCount"}, "0\n"},
      {"DIAG:FREQ:BAND?", {"getFrequencyBands 100 0"}, "1300000000,4500000000\n"},
      {"DIAG:FREQ:BANDS:ALC?", {"getAlcFrequencyBands"}, "-5\n"},
      {"DIAG:FREQ:BAND:LIST?",
       {"getListFrequencyBand 0", "getListFrequencyBand 1", "getListFrequencyBand 2"},
       "100000000.00000000000000000000,2000000000.00000000000000000000\n"},
      {"DIAG:GS 2,9", {"setGainstage 2 9"}},
      {"DIAG:IF:PATH BP20M", {"setIFPath 3"}},
      {"DIAG:IF:SEL CDIR", {"selectCNTDirectPath"}},
      {"DIAG:IOUP", {}},
      {"DIAG:IS:FREQ 1 GHz", {"setISFrequency 1e+09"}},
      {"DIAG:PLL:CP 3", {"setRfPllChargePumpCurrent 3"}},
      {"DIAG:PLL:FREQ?", {"getDdsOutFrequency"}, "1000000.00000000000000000000\n"},
      {"DIAG:PLL:LOOP 6", {"setLoopFilterValue 6"}},
      {"DIAG:PLL:IDIV 40", {"setRfPllIntegerDivider 40"}},
      {"DIAG:PLL:NDIV?", {"getPllN1Divider"}, "7\n"},
      {"DIAG:PLL:MDIV?", {"getPllN2Divider"}, "7\n"},
      {"DIAG:PLL:RDIV?", {"getPllRDivider"}, "7\n"},
      {"DIAG:PREA OFF", {"disablePreamplifier"}},
      {"DIAG:PREA?", {"isPreamplifierEnabled"}, "1\n"},
      {"DIAG:PREA2 ON", {"enablePreamplifierIndex 2"}},
      {"DIAG:PREA1?", {"isPreamplifierIndexEnabled 1"}, "1\n"},
      {"DIAG:PRET 4000000", {"setDivThresFrequency 4000000"}},
      {"DIAG:PRET?", {"getDivThresFrequency"}, "0\n"},
      {"DIAG:ROSC:TUNE 77", {"setAbsoluteRoscTuning 77"}},
      {"DIAG:SPI1:CSD 300", {}},
      {"DIAG:SPI1:DIV 0", {}},
      {"DIAG:SUPP2:CURR:ADC?", {"getSupplyOutputCurrentAdc 2"}, "2.500000\n"},
      {"DIAG:SUPP3:VOLT:DAC 1000", {"setSupplyOutputVoltageDac 3 1000"}},
      {"DIAG:TEMP?", {"getContTemperature"}, "41.500000000\n"},
      {"DIAG:TEMP:CONT?", {"getContTemperature"}, "41.500000000\n"},
      {"DIAG:TEMP:FPGA?", {"getTAVOFPGATemp"}, "55.250000000\n"},
      {"DIAG:TEMP:ALL?", {"getTemperatures 100"}, "20.500000,-3.250000\n"},
      {"DIAG:TEMP:NCAL?", {"getNoiseCalTemperature"}, "2.500000000\n"},
      {"DIAG:VOUT:POS 5", {"setVoutPos 5"}},
      {"DIAG:VOUT:NEG -5", {"setVoutNeg -5"}},
      {"DIAG:VOUT:VPOS 4.5", {"setVoutIntPosVoltage 4.5"}},
      {"DIAG:VOUT:VNEG -4.5", {"setVoutIntNegVoltage -4.5"}},
      {"DIAG:VVA:B3B4 10", {"setB3b4Vva 10"}},
      {"DIAG:VVA:IN 11", {"setInputVva 11"}},
      {"DIAG:VVA:LIM?", {"getVvaLimit"}, "7\n"},
      {"DIAG:VVA:SENS 12", {"setVvaSensitivity 12"}},
      {"DIAG:LOCK:VOLT 2.5", {"setLockhelperVoltage 2.5"}},
      {"DIAG:MUX:DIV 8", {"setMuxDivider 8"}},
  });
  // DIAG:IOUP appears once in the rows, so one latch is counted.
  EXPECT_EQ(1, ioupdates) << "DIAG:IOUPdate latches through the hook, its failure not reported";
}

// A build without the implementations: -113 everywhere, except the rows
// marked called or no error.
TEST_F(DiagBoard, UnregisteredEntriesKeepTheirMarks) {
  // stubAll is not called here, so the entries stay as a build without them leaves them. A row
  // expected with no error and no calls is one that skips a missing entry quietly. "DIAG:FBAN 1"
  // fails with -109 for the missing second parameter rather than with -113.
  run({
      {"DIAG:BAND 1", {}},
      {"DIAG:PLL:LOOP 1", {}},
      {"DIAG:VOUT:POS 1", {}},
      {"DIAG:VOUT:NEG 1", {}},
      {"DIAG:IF:SEL DIR", {}},
      {"DIAG:IF:SEL XYZ", {}},
      {"DIAG:DDS:REF 5", {}},
      {"DIAG:FBAN 1,2", {}},
      {"DIAG:FBAN 1", {}, "", {-109}},
      {"DIAG:AMP:ADC?", {}, "", {-113}},
      {"DIAG:AMP:COUP 1", {}, "", {-113}},
      {"DIAG:ATT?", {}, "", {-113}},
      {"DIAG:ATT2 1", {}, "", {-113}},
      {"DIAG:DDS:FTW 1", {}, "", {-113}},
      {"DIAG:DDS:FTW?", {}, "", {-113}},
      {"DIAG:DDS:TUNE LOW", {}, "", {-113}},
      {"DIAG:DDS:OUTP?", {}, "", {-113}},
      {"DIAG:FPGA:COMM:IMM x", {}, "", {-113}},
      {"DIAG:FREQ:BAND?", {}, "", {-113}},
      {"DIAG:FREQ:BAND:ALC?", {}, "", {-113}},
      {"DIAG:TEMP:ALL?", {}, "", {-113}},
      {"DIAG:GS 1,2", {}, "", {-113}},
      {"DIAG:GS? 1", {}, "", {-113}},
      {"DIAG:IF:PATH?", {}, "", {-113}},
      {"DIAG:SUPP1:CURR:ADC?", {}, "", {-113}},
      {"DIAG:VVA:SENS?", {}, "", {-113}},
      {"DIAG:MUX:DIV 2", {}, "", {-113}},
  });
  // The I/O update never fails the command.
  run({{"DIAG:IOUP", {}}});
}

// With this build's registrations the rows whose entries are marked unregistered stay
// so, and the board rows it relies on are served.
TEST_F(DiagBoard, ThisBuildsRegistrationsKeepTheMarks) {
  // Only this build's registration runs here, with no stubs, so every row listed depends on what
  // it registers.
  registerDeviceFunctions();
  // A row that answers -113 after the registration has an entry the registration does not set.
  run({
      {"DIAG:FREQ:BAND?", {}, "", {-113}},
      {"DIAG:TEMP:ALL?", {}, "", {-113}},
      {"DIAG:GS? 1,MAX", {}, "", {-113}},
      {"DIAG:AMP:AUTO?", {}, "", {-113}},
      {"DIAG:PLL:RDIV?", {}, "", {-113}},
      {"DIAG:VVA:LIM 3", {}, "", {-113}},
      {"DIAG:FBAN 1,2", {}},
  });
  // The rows that DiagBoardOnDevice sends to the simulated instrument must have their entries set
  // by this registration.
  EXPECT_TRUE(DEVICE_REGISTERED(Device_getFtw) && DEVICE_REGISTERED(Device_setFtw) &&
              DEVICE_REGISTERED(Device_resetFpga) && DEVICE_REGISTERED(Device_getResetCount) &&
              DEVICE_REGISTERED(Device_getContTemperature) && DEVICE_REGISTERED(Device_getIFPath))
      << "the board rows of this analyzer have their implementations";
}

// The three tuning-word settings read the rest of the unit themselves.
TEST_F(DiagBoard, TuningWordsAtTheir64BitEdges) {
  // Recording stubs, so each row shows the number the parser hands on after its clamping and its
  // cut at the first character that is not a digit.
  stubAll();
  // Beyond the 64-bit range the word holds at the largest value and the step at the signed limits.
  // A missing, non-numeric or negative word becomes 0, and "12abc" or "7, 8" keep only the leading
  // number, all without an error.
  run({
      {"DIAG:DDS:FTW 18446744073709551615", {"setFtw 18446744073709551615"}},
      {"DIAG:DDS:FTW?", {"getFtw"}, "18446744073709551615\n"},
      // Beyond 64 bits the word holds at the largest, never wraps.
      {"DIAG:DDS:FTW 18446744073709551616", {"setFtw 18446744073709551615"}},
      {"DIAG:DDS:FTW 0", {"setFtw 0"}},
      {"DIAG:DDS:FTW 12abc", {"setFtw 12"}},
      {"DIAG:DDS:FTW 7, 8", {"setFtw 7"}},
      {"DIAG:DDS:FTW", {"setFtw 0"}},
      {"DIAG:DDS:FTW XYZ", {"setFtw 0"}},
      {"DIAG:DDS:FTW -3", {"setFtw 0"}},
      {"DIAG:DDS:FTW:STEP 9223372036854775807", {"setFtwStep 9223372036854775807"}},
      {"DIAG:DDS:FTW:STEP -9223372036854775808", {"setFtwStep -9223372036854775808"}},
      {"DIAG:DDS:FTW:STEP -9223372036854775809", {"setFtwStep -9223372036854775808"}},
      {"DIAG:DDS:FTW:STEP 99999999999999999999", {"setFtwStep 9223372036854775807"}},
      {"DIAG:DDS:FTW:STEP 12 ms", {"setFtwStep 12"}},
      {"DIAG:DDS:REF:FTW 18446744073709551615", {"setReferenceDdsFtw 18446744073709551615"}},
  });
  // Unlike setIFPath in IfPathWordsAndNumbers, a failing setFtw is reported, here as -222.
  entries.set(Device_setFtw, +[](Device*, uint64_t) { return -222; });
  run({{"DIAG:DDS:FTW 5", {}, "", {-222}}});
}

// Words or a number for the path; the setter's failure is not reported and
// a path the table does not know answers nothing.
TEST_F(DiagBoard, IfPathWordsAndNumbers) {
  stubAll();
  // Static, so the captureless setter and getter share the path just set.
  static int path;
  // The setter stores the path yet returns -240; the rows expect no error, so that failure is not
  // reported.
  entries.set(Device_setIFPath, +[](Device*, int p) { return calls.push_back("setIFPath " + show(p)), path = p, -240; });
  // Not recorded, so the query rows below list no calls.
  entries.set(Device_getIFPath, +[](Device*) { return path; });
  // 3 is BP20M, so the query after "DIAG:IF:PATH 3" answers that word. 9 is passed on as it
  // stands, and then the query answers nothing because no word exists for it. An unknown word is
  // -224, no parameter -109, one too many -108.
  run({
      {"DIAG:IF:PATH DC", {"setIFPath 1"}},
      {"DIAG:IF:PATH BP5M", {"setIFPath 2"}},
      {"DIAG:IF:PATH bp50m", {"setIFPath 4"}},
      {"DIAG:IF:PATH BP100M", {"setIFPath 5"}},
      {"DIAG:IF:PATH 3", {"setIFPath 3"}},
      {"DIAG:IF:PATH?", {}, "BP20M\n"},
      {"DIAG:IF:PATH 9", {"setIFPath 9"}},
      {"DIAG:IF:PATH?", {}, "", {}},
      {"DIAG:IF:PATH XYZ", {}, "", {-224}},
      {"DIAG:IF:PATH", {}, "", {-109}},
      {"DIAG:IF:PATH DC,2", {}, "", {-108}},
      {"DIAG:IF:PATH? 1", {}, "", {-108}},
  });
}

// The plain keyword is the total; only a suffix reaches an attenuator, and
// the unit must end after it.
TEST_F(DiagBoard, TotalAttenuationAgainstIndexedAttenuators) {
  stubAll();
  // A suffix picks one attenuator and the plain keyword the total. A keyword after the suffix, as
  // in ATT2:XYZ?, is -113. PREA follows the same split.
  run({
      {"DIAG:ATT?", {"getTotalStepAttenuation"}, "0\n"},
      {"DIAG:ATT1?", {"getAttenuationIndex 1"}, "0\n"},
      {"DIAG:ATT4 20", {"setAttenuationIndex 4 20"}},
      {"DIAG:ATT2:XYZ?", {}, "", {-113}},
      {"DIAG:PREA3 OFF", {"disablePreamplifierIndex 3"}},
      {"DIAG:PREA ON", {"enablePreamplifier"}},
  });
}

// Setting: stage and value. Query: one stage, or a stage and MIN/MAX; any
// other second word answers nothing and leaves no error.
TEST_F(DiagBoard, GainStageForms) {
  stubAll();
  // Negative and positive canned values show that the query prints signed numbers for the stage,
  // the minimum and the maximum.
  entries.set(Device_getGainstage, +[](Device*, uint32_t s) { return calls.push_back("getGainstage " + show(s)), -7; });
  entries.set(Device_getGainstageMinimum, +[](Device*, uint32_t s) { return calls.push_back("min " + show(s)), -30; });
  entries.set(Device_getGainstageMaximum, +[](Device*, uint32_t s) { return calls.push_back("max " + show(s)), 31; });
  // Any second word other than MIN or MAX answers nothing and records no call. A third parameter
  // is -108; a setting without its value and a query without a stage are -109.
  run({
      {"DIAG:GS 1,200", {"setGainstage 1 200"}},
      {"DIAG:GS? 2", {"getGainstage 2"}, "-7\n"},
      {"DIAG:GS? 2,MIN", {"min 2"}, "-30\n"},
      {"DIAG:GS? 3,MAXIMUM", {"max 3"}, "31\n"},
      {"DIAG:GS? 3,MIDDLE", {}},
      {"DIAG:GS? 1,MIN,3", {}, "", {-108}},
      {"DIAG:GS?", {}, "", {-109}},
      {"DIAG:GS 1", {}, "", {-109}},
      {"DIAG:GS 1,2,3", {}, "", {-108}},
  });
}

// Each value goes only into the room left; one that does not fit ends the
// list and the answer never overruns.
TEST_F(DiagBoard, ListsWithASmallAnswerRoom) {
  // The room is filled to capacity with values that grow, so the answer would run past 64 bytes if
  // it were not cut short.
  stubAll();
  entries.set(Device_getTemperatures, +[](Device*, float* t, int capacity, int* count) {
    for (int i = 0; i < capacity; ++i) t[i] = 100.0f + float(i);
    *count = capacity;
    return 0;
  });
  entries.set(Device_getFrequencyBands, +[](Device*, vlfreq* b, int capacity, int* count) {
    for (int i = 0; i < capacity; ++i) b[i] = vlfreq{1000000000000 + i, 0};
    *count = capacity + 50;  // a count beyond the room given is not trusted
    return 0;
  });
  // The 64 the size checks below test against is the answer room set here.
  open(nullptr, 64);
  // No error is expected, so cutting the list short is not reported.
  const std::string temps = send("DIAG:TEMP:ALL?\n");
  EXPECT_EQ(Codes{}, errors());
  ASSERT_FALSE(temps.empty());
  EXPECT_EQ('\n', temps.back());
  // The answer starts from the first value, in order.
  EXPECT_EQ(0u, temps.rfind("100.000000,101.000000,", 0)) << temps;
  EXPECT_LT(temps.size(), 64u);
  // Whole values only: the answer ends on a complete one.
  const std::string body = temps.substr(0, temps.size() - 1);
  // Each value here prints as ten characters, "100.000000" for example, so ten after the last
  // comma shows that the last value is whole.
  EXPECT_EQ(10u, body.size() - body.rfind(',') - 1) << body;
  // Thirteen-digit bands with the same room: they start in order and stay under the 64 bytes.
  const std::string bands = send("DIAG:FREQ:BAND?\n");
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ(0u, bands.rfind("1000000000000,1000000000001,", 0)) << bands;
  EXPECT_LT(bands.size(), 64u);
}

// Kinds and parameters of the hand-written rows.
TEST_F(DiagBoard, KindsAndParameters) {
  stubAll();
  // Settings without parameters reject one with -108, a query form they lack is -113, and
  // hand-written settings missing a value are -109. "DIAG:SUPP1:VOLT:DAC? 7" still calls the
  // setter, and SUPP with no suffix means supply 1.
  run({
      {"DIAG:FPGA:RES 1", {}, "", {-108}},
      {"DIAG:FPGA:RES?", {}, "", {-113}},
      {"DIAG:FPGA:RES:COUN? 1", {}, "", {-108}},
      {"DIAG:FREQ:BAND:LIST 5", {}, "", {-113}},
      {"DIAG:FREQ:BAND 5", {}, "", {-113}},
      {"DIAG:FPGA:ADCL 1", {}, "", {-109}},
      {"DIAG:FPGA:ADCL 1,2,3", {}, "", {-108}},
      {"DIAG:SUPP1:VOLT:DAC", {}, "", {-109}},
      {"DIAG:SUPP1:VOLT:DAC? 7", {"setSupplyOutputVoltageDac 1 7"}},
      {"DIAG:SUPP:CURR:ADC?", {"getSupplyOutputCurrentAdc 1"}, "2.500000\n"},
      {"DIAG:VOUT:VPOS", {}, "", {-109}},
      {"DIAG:SPI1:DIV", {}, "", {-109}},
      {"DIAG:TEMP:CONT 3", {}, "", {-113}},
      {"DIAG:DDS:TUNE XYZ", {}},
  });
  // These failing entries show which rows report their setter's failure: resetFpga's -240 and the
  // supply DAC's -222 are reported, while the mux divider's and the coupling's -240 are not.
  entries.set(Device_resetFpga, +[](Device*) { return -240; });
  entries.set(Device_setMuxDivider, +[](Device*, int) { return -240; });
  entries.set(Device_selectHP, +[](Device*, int) { return -240; });
  entries.set(Device_setSupplyOutputVoltageDac, +[](Device*, int, uint32_t) { return -222; });
  run({
      {"DIAG:FPGA:RES", {}, "", {-240}},
      {"DIAG:MUX:DIV 3", {}},
      {"DIAG:AMP:COUP 1", {}},
      {"DIAG:SUPP2:VOLT:DAC 5", {}, "", {-222}},
  });
}

}  // namespace
