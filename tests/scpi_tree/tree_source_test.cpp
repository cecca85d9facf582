// The [SOURce[n]:] branch and the analyzer's source settings, with every
// table entry the commands name replaced by a recording stub (or left
// unregistered, as in a build without those implementations).
#include <gtest/gtest.h>

#include <string>

#include "foundation/device_fptrs.h"
#include "scpi_tree/scpi_tree.h"
#include "tests/scpi_tree/source_stubs.h"
#include "tests/scpi_tree/tree_fakes.h"

namespace {

// Shorthand for STUB so each table entry fits on one line. It is undefined right after the table,
// so the single letter cannot clash with anything later in the file.
#define S(entry) STUB(entry)

// Every entry the commands name; the source-index entry stays unregistered.
const StubEntry kStubs[] = {
    S(Automeasure_config_disableSupplyOutput),
    S(Automeasure_config_disableTuneDutVoltage),
    S(Automeasure_config_enableSupplyOutput),
    S(Automeasure_config_enableTuneDutVoltage),
    S(Automeasure_config_getSupplyVoltage),
    S(Automeasure_config_getSupplyVoltageMax),
    S(Automeasure_config_getSupplyVoltageMin),
    S(Automeasure_config_getTuneDutVoltage),
    S(Automeasure_config_getTuneExtRefMaxVoltage),
    S(Automeasure_config_getTuneExtRefMinVoltage),
    S(Automeasure_config_getTuneExtRefVoltage),
    S(Automeasure_config_getTuneIntRefVoltage),
    S(Automeasure_config_isSupplyOutputEnabled),
    S(Automeasure_config_isTuneDutVoltageEnabled),
    S(Automeasure_config_setSupplyVoltage),
    S(Automeasure_config_setTuneDutVoltage),
    S(Automeasure_config_setTuneExtRefMaxVoltage),
    S(Automeasure_config_setTuneExtRefMinVoltage),
    S(Automeasure_config_setTuneExtRefVoltage),
    S(Automeasure_config_setTuneIntRefVoltage),
    S(Device_checkReferencePhaselock),
    S(Device_disableAlc),
    S(Device_disableAlcBandwidthAuto),
    S(Device_disableAlcHold),
    S(Device_disableAlcHoldAuto),
    S(Device_disableAlcLownoise),
    S(Device_disableAutoAttenuation),
    S(Device_disableAutoPrescaler),
    S(Device_disableCwTrigger),
    S(Device_disableFcpAmplCtrl),
    S(Device_disableFcpFreqCtrl),
    S(Device_disableFcpListCtrl),
    S(Device_disableFrequencyModeAuto),
    S(Device_disableFrequencyRounding),
    S(Device_disableFuncout),
    S(Device_disableOCXO),
    S(Device_disableReferenceOutput),
    S(Device_disableSysClockOutput),
    S(Device_disableTAVOLO1),
    S(Device_disableTAVOLO2),
    S(Device_enableAlc),
    S(Device_enableAlcBandwidthAuto),
    S(Device_enableAlcHold),
    S(Device_enableAlcHoldAuto),
    S(Device_enableAlcLownoise),
    S(Device_enableAutoAttenuation),
    S(Device_enableAutoPrescaler),
    S(Device_enableCwTrigger),
    S(Device_enableFcpAmplCtrl),
    S(Device_enableFcpFreqCtrl),
    S(Device_enableFcpListCtrl),
    S(Device_enableFrequencyModeAuto),
    S(Device_enableFrequencyRounding),
    S(Device_enableFuncout),
    S(Device_enableOCXO),
    S(Device_enableReferenceOutput),
    S(Device_enableSysClockOutput),
    S(Device_enableTAVOLO1),
    S(Device_enableTAVOLO2),
    S(Device_getAlcControllerCenter),
    S(Device_getAlcControllerCenterMax),
    S(Device_getAlcControllerCenterMin),
    S(Device_getAlcControllerSensitivity),
    S(Device_getAlcControllerSensitivityMax),
    S(Device_getAlcControllerSensitivityMin),
    S(Device_getAlcHoldDelay),
    S(Device_getAlcHoldDelayMax),
    S(Device_getAlcHoldDelayMin),
    S(Device_getAttenuation),
    S(Device_getAttenuationLimit),
    S(Device_getAttenuationMax),
    S(Device_getAttenuationMin),
    S(Device_getAttenuationReferencePower),
    S(Device_getAvailableAttenuations),
    S(Device_getCounterMinimum),
    S(Device_getDefaultSourceIndex),
    S(Device_getFrequencyCenter),
    S(Device_getFrequencyExact),
    S(Device_getFrequencyFixed),
    S(Device_getFrequencyMax),
    S(Device_getFrequencyMin),
    S(Device_getFrequencySpan),
    S(Device_getFrequencySpanMax),
    S(Device_getFrequencySpanMin),
    S(Device_getFrequencyStart),
    S(Device_getFrequencyStep),
    S(Device_getFrequencyStop),
    S(Device_getInternalReferenceSelection),
    S(Device_getInternalReferenceTuning),
    S(Device_getInternalReferenceTuningMax),
    S(Device_getInternalReferenceTuningMin),
    S(Device_getLfgAmplitude),
    S(Device_getLfgFrequency),
    S(Device_getLfgFrequencyMax),
    S(Device_getLfgFrequencyMin),
    S(Device_getPowerFixed),
    S(Device_getPowerMax),
    S(Device_getPowerMin),
    S(Device_getPowerRaw),
    S(Device_getPowerStart),
    S(Device_getPowerStep),
    S(Device_getPowerStepMax),
    S(Device_getPowerStepMin),
    S(Device_getPowerStop),
    S(Device_getPrescaler),
    S(Device_getREFPower),
    S(Device_getReferenceFrequency),
    S(Device_getReferenceFrequencyHigher),
    S(Device_getReferenceFrequencyLower),
    S(Device_getReferenceFrequencyMax),
    S(Device_getReferenceFrequencyMin),
    S(Device_getReferenceFrequencyVariable),
    S(Device_getReferenceFrequencyVariableMax),
    S(Device_getReferenceFrequencyVariableMin),
    S(Device_getReferenceOutputFrequency),
    S(Device_getReferenceOutputFrequencyMax),
    S(Device_getReferenceOutputFrequencyMin),
    S(Device_getSourceIndexMax),
    S(Device_getSourceIndexMin),
    S(Device_getSupplyOutputCurrent),
    S(Device_getSupplyOutputCurrentMax),
    S(Device_getSupplyOutputCurrentMin),
    S(Device_getTAVOLO1Frequency),
    S(Device_getTAVOLO1FrequencyMax),
    S(Device_getTAVOLO1FrequencyMin),
    S(Device_getTAVOLO2Frequency),
    S(Device_getTAVOLO2FrequencyMax),
    S(Device_getTAVOLO2FrequencyMin),
    S(Device_isAlcBandwidthAuto),
    S(Device_isAlcBandwidthLow),
    S(Device_isAlcControllerExternal),
    S(Device_isAlcControllerInternal),
    S(Device_isAlcEnabled),
    S(Device_isAlcHoldAutoEnabled),
    S(Device_isAlcHoldEnabled),
    S(Device_isAlcLownoiseEnabled),
    S(Device_isAutoAttenuationEnabled),
    S(Device_isAutoPrescaler),
    S(Device_isCwTriggerEnabled),
    S(Device_isDirectCNT),
    S(Device_isDirectIF),
    S(Device_isExternalAttenuatorCrossing),
    S(Device_isFcpAmplCtrlEnabled),
    S(Device_isFcpFreqCtrlEnabled),
    S(Device_isFcpListCtrlEnabled),
    S(Device_isFcpMode16bits),
    S(Device_isFcpMode8bits),
    S(Device_isFrequencyModeAuto),
    S(Device_isFrequencyModeChirp),
    S(Device_isFrequencyModeFixed),
    S(Device_isFrequencyModeList),
    S(Device_isFrequencyModeSweep),
    S(Device_isFrequencyResolutionHigh),
    S(Device_isFrequencyResolutionLow),
    S(Device_isFrequencyRoundingEnabled),
    S(Device_isFuncoutEnabled),
    S(Device_isFuncoutSourceDac),
    S(Device_isFuncoutSourceHigh),
    S(Device_isFuncoutSourceLfg),
    S(Device_isFuncoutSourceLow),
    S(Device_isFuncoutSourcePulm),
    S(Device_isFuncoutSourceTrigger),
    S(Device_isInternalReferenceReady),
    S(Device_isLfgShapeSine),
    S(Device_isLfgShapeSquare),
    S(Device_isLfgShapeTriangle),
    S(Device_isPowerModeFixed),
    S(Device_isPowerModeList),
    S(Device_isPowerModeSweep),
    S(Device_isReferenceOutputEnabled),
    S(Device_isReferencePhaselocked),
    S(Device_isReferenceSourceExternal),
    S(Device_isReferenceSourceExternalAmpAtt),
    S(Device_isReferenceSourceExternalSysClock),
    S(Device_isReferenceSourceExternalVariable),
    S(Device_isReferenceSourceFreeRun),
    S(Device_isReferenceSourceInternal),
    S(Device_isReferenceSourceSlave),
    S(Device_isSysClockOutputEnabled),
    S(Device_isTAVOLO1Enabled),
    S(Device_isTAVOLO2Enabled),
    S(Device_measureFrequency),
    S(Device_setAlcBandwidthHigh),
    S(Device_setAlcBandwidthLow),
    S(Device_setAlcControllerCenter),
    S(Device_setAlcControllerExternal),
    S(Device_setAlcControllerInternal),
    S(Device_setAlcControllerSensitivity),
    S(Device_setAlcHoldDelay),
    S(Device_setAttenuation),
    S(Device_setAttenuationLimit),
    S(Device_setAttenuationReferencePower),
    S(Device_setCPPolarity),
    S(Device_setCounterMinimum),
    S(Device_setDefaultSourceIndex),
    S(Device_setDirectCNT),
    S(Device_setDirectIF),
    S(Device_setFcpMode16bits),
    S(Device_setFcpMode8bits),
    S(Device_setFrequencyCenter),
    S(Device_setFrequencyFixed),
    S(Device_setFrequencyModeChirp),
    S(Device_setFrequencyModeFixed),
    S(Device_setFrequencyModeList),
    S(Device_setFrequencyModeSweep),
    S(Device_setFrequencyResolutionHigh),
    S(Device_setFrequencyResolutionLow),
    S(Device_setFrequencySpan),
    S(Device_setFrequencyStart),
    S(Device_setFrequencyStep),
    S(Device_setFrequencyStop),
    S(Device_setFuncoutDac),
    S(Device_setFuncoutSourceDac),
    S(Device_setFuncoutSourceHigh),
    S(Device_setFuncoutSourceLfg),
    S(Device_setFuncoutSourceLow),
    S(Device_setFuncoutSourcePulm),
    S(Device_setFuncoutSourceTrigger),
    S(Device_setInternalReferenceSelection),
    S(Device_setInternalReferenceTuning),
    S(Device_setLfgAmplitude),
    S(Device_setLfgFrequency),
    S(Device_setLfgShapeSine),
    S(Device_setLfgShapeSquare),
    S(Device_setLfgShapeTriangle),
    S(Device_setPowerFixed),
    S(Device_setPowerModeFixed),
    S(Device_setPowerModeList),
    S(Device_setPowerModeSweep),
    S(Device_setPowerStart),
    S(Device_setPowerStop),
    S(Device_setPrescaler),
    S(Device_setReferenceFrequency),
    S(Device_setReferenceFrequencyJump),
    S(Device_setReferenceFrequencyVariable),
    S(Device_setReferenceOutputFrequency),
    S(Device_setReferenceSourceExternal),
    S(Device_setReferenceSourceExternalAmpAtt),
    S(Device_setReferenceSourceExternalSysClock),
    S(Device_setReferenceSourceExternalVariable),
    S(Device_setReferenceSourceFreeRun),
    S(Device_setReferenceSourceInternal),
    S(Device_setReferenceSourceSlave),
    S(Device_setSupplyOutputCurrent),
    S(Device_setTAVOLO1Frequency),
    S(Device_setTAVOLO2Frequency),
    S(Device_variateHoldPower),
};
#undef S

// Fixture for the source branch. It adds panel-line capture to RecordingTree and a helper that
// registers the stub table. Tests that never call stubAll run with nothing registered, or with
// only the entries they set themselves, as UnregisteredEntries and
// AttenuationListEndsWhereTheAnswerRoomEnds do.
class Source : public RecordingTree {
 protected:
  // The base SetUp runs first, so its own preparation is finished before the panel log is
  // redirected to this fixture's vector.
  void SetUp() override {
    RecordingTree::SetUp();
    // Emptied here so that each test starts with no panel lines recorded.
    panelLines.clear();
    // From here on, pushed panel lines are recorded in panelLines. The rows that list bracketed
    // names such as "<freq>" in their last field are checked against these lines.
    pushLog = &panelLines;
  }
  // Registers every kStubs entry, then replaces the attenuation-list getter with one that writes
  // values and a count through its pointer arguments. This gives POW:ATT:LIST? two known values to
  // print.
  void stubAll() {
    stub(kStubs);
    // The unary plus turns the captureless lambda into a plain function pointer, which is the form
    // handed to entries.set. Having no captures, the lambda records into calls directly.
    entries.set(Device_getAvailableAttenuations, +[](Device*, vlpow* values, int* count) {
      calls.push_back("getAvailableAttenuations");
      // Writes two values, 0 and -12.5, and a count of 2, then returns 0 for success. The list row
      // expects them printed comma separated with six decimals: "0.000000,-12.500000".
      values[0] = 0, values[1] = -12.5f, *count = 2;
      return 0;
    });
  }
};

// Expected answer of the frequency queries that read a stubbed getter here: 1 MHz printed with
// twenty decimals and a trailing newline.
const char* const kMHz = "1000000.00000000000000000000\n";
// Panel lines expected after a center, span, start or stop setting. Each of the four settings
// produces all four lines, whichever one was set.
const Strings kRange = {"<center>", "<span>", "<start>", "<stop>"};

// One form of every row of the group tables, each reaching its named entries.
TEST_F(Source, EveryRowReachesItsNamedEntries) {
  // With every entry registered, a row can fail only through parsing or range handling, not
  // through a missing entry.
  stubAll();
  // Each row gives the command, the entry calls expected in order, the answer text, the error
  // codes and the panel lines; fields left off expect nothing. Limited settings read the minimum
  // and maximum before setting, and the set value can differ from the one sent. For example,
  // FREQ:FIX 20 GHz reaches setFrequencyFixed as 1e+10, not 2e+10, POW:ATT 50 becomes 30, and
  // POW:ALC:HOLD:DEL 200 becomes 100. Suffixes are passed as the first argument, as in SUPP2:CURR
  // 0.1 becoming setSupplyOutputCurrent 2 0.1. Enumerated words reach their entry as numbers:
  // HSENS is 2 and INV is 1.
  run({
      // FREQuency
      {"FREQ:CENT 2 MHz", {"getFrequencyMin", "getFrequencyMax", "setFrequencyCenter 2e+06"}, "", {}, kRange},
      {"FREQ:CW?", {"getFrequencyFixed"}, kMHz},
      {"FREQ:FIX 20 GHz", {"getFrequencyMin", "getFrequencyMax", "setFrequencyFixed 1e+10"}, "", {}, {"<freq>"}},
      {"FREQ:AUTO ON", {"enableFrequencyModeAuto"}},
      {"FREQ:EXAC?", {"getFrequencyExact"}, kMHz},
      {"FREQ:MEAS", {"measureFrequency"}},
      {"FREQ:MEAS?", {}},
      {"FREQ:MEAS:CMIN 5", {"setCounterMinimum 5"}},
      {"FREQ:MEAS:TIME 1", {}, "", {-113}},
      {"FREQ:MODE SWE", {"setFrequencyModeSweep"}, "", {}, {"<freq mode>"}},
      {"FREQ:PRE 4", {"setPrescaler 4"}},
      // The ratio is unsigned 32-bit end to end: no int range in between.
      {"FREQ:PRE 3000000000", {"setPrescaler 3000000000"}},
      {"FREQ:PRE?", {"getPrescaler"}, "7\n"},
      {"FREQ:PRE:AUTO OFF", {"disableAutoPrescaler"}},
      {"FREQ:RES HIGH", {"setFrequencyResolutionHigh"}},
      {"FREQ:ROUN?", {"isFrequencyRoundingEnabled"}, "1\n"},
      {"FREQ:SPAN? MAX", {"getFrequencySpanMax"}, "10000000000.00000000000000000000\n"},
      {"FREQ:STAR 5 kHz", {"setFrequencyStart 5000"}, "", {}, kRange},
      {"FREQ:STEP?", {"getFrequencyStep"}, kMHz},
      {"FREQ:STOP 6 kHz", {"setFrequencyStop 6000"}, "", {}, kRange},
      {"FREQ:TRIG ON", {"enableCwTrigger"}},
      // POWer
      {"POW:ALC ON", {"enableAlc"}},
      {"POW:ALC:BAND LOW", {"setAlcBandwidthLow"}},
      {"POW:ALC:BWID:AUTO 1", {"enableAlcBandwidthAuto"}},
      {"POW:ALC:CONT EXT", {"setAlcControllerExternal"}},
      {"POW:ALC:CONT:CENT 3", {"getAlcControllerCenterMin", "getAlcControllerCenterMax", "setAlcControllerCenter 3"}},
      {"POW:ALC:CONT:SENS? MIN", {"getAlcControllerSensitivityMin"}, "0.000000000\n"},
      {"POW:ALC:HOLD OFF", {"disableAlcHold"}},
      {"POW:ALC:HOLD:AUTO ON", {"enableAlcHoldAuto"}},
      {"POW:ALC:HOLD:DEL 200", {"getAlcHoldDelayMin", "getAlcHoldDelayMax", "setAlcHoldDelay 100"}},
      {"POW:ALC:LOWN ON", {"enableAlcLownoise"}},
      {"POW:ATT 50", {"getAttenuationMin", "getAttenuationMax", "setAttenuation 30"}},
      {"POW:ATT:AUTO ON", {"enableAutoAttenuation"}},
      {"POW:ATT:AUTO:CROS?", {"isExternalAttenuatorCrossing"}, "1\n"},
      {"POW:ATT:LIM 5", {"setAttenuationLimit 5"}},
      {"POW:ATT:LIST?", {"getAvailableAttenuations"}, "0.000000,-12.500000\n"},
      {"POW:ATT:REFP -7", {"setAttenuationReferencePower -7"}},
      {"POW:LEV:IMM:AMPL -5", {"getPowerMin", "getPowerMax", "setPowerFixed -5"}, "", {}, {"<pow>"}},
      {"POW:MODE LIST", {"setPowerModeList"}, "", {}, {"<pow mode>"}},
      {"POW:RAW?", {"getPowerRaw"}, "-10.000000\n"},
      {"POW:REF?", {"getREFPower"}, "-10.000000\n"},
      {"POW:STAR -3", {"setPowerStart -3"}, "", {}, {"<pow start>"}},
      {"POW:STEP? MAX", {"getPowerStepMax"}, "30.000000\n"},
      {"POW:STOP -2", {"setPowerStop -2"}, "", {}, {"<pow stop>"}},
      {"POW:VAR 1", {"variateHoldPower 1"}},
      // ROSCillator
      {"ROSC:COUT ON", {"enableSysClockOutput"}},
      {"ROSC:EXT:FREQ 20 MHz",
       {"getReferenceFrequencyMin", "getReferenceFrequencyMax", "setReferenceFrequency 2e+07"}, "", {}, {"<rosc ext>"}},
      {"ROSC:EXT:FREQ:JUMP 1 MHz", {"setReferenceFrequencyJump 1e+06"}, "", {}, {"<rosc ext>"}},
      {"ROSC:EXT:VAR:FREQ?", {"getReferenceFrequencyVariable"}, kMHz},
      {"ROSC:INT:STAT OFF", {"disableOCXO"}},
      {"ROSC:INT:TUN 3", {"getInternalReferenceTuningMin", "getInternalReferenceTuningMax", "setInternalReferenceTuning 3"}},
      {"ROSC:INT:MODE HSENS", {"setInternalReferenceSelection 2"}},
      {"ROSC:INT:MODE:READY?", {"isInternalReferenceReady"}, "1\n"},
      {"ROSC:LOCK?", {"isReferencePhaselocked"}, "1\n"},
      {"ROSC:LOCK:TEST", {"checkReferencePhaselock"}},
      {"ROSC:OUTP OFF", {"disableReferenceOutput"}, "", {}, {"<rosc outp>"}},
      {"ROSC:OUTP:FREQ? MIN", {"getReferenceOutputFrequencyMin"}, "1000.00000000000000000000\n"},
      {"ROSC:SOUR CIN", {"setReferenceSourceExternalSysClock"}, "", {}, {"<rosc>"}},
      {"ROSC:SOUR:AVAI?", {}, "0,INT,EXT,EXTA,SLAV,FREE,EXTV,EXTS\n"},
      {"ROSC:SYSR:OUTP?", {"isSysClockOutputEnabled"}, "1\n"},
      // SUPPly[n], TUNE
      {"SUPP2:CURR 0.1", {"getSupplyOutputCurrentMin 2", "getSupplyOutputCurrentMax 2", "setSupplyOutputCurrent 2 0.1"}},
      {"SUPP2:STAT ON", {"config_enableSupplyOutput 2"}},
      {"SUPP1:VOLT? MAX", {"config_getSupplyVoltageMax 1"}, "1000000000.000000000\n"},
      {"TUNE:EXT:VOLT 1", {"config_setTuneExtRefVoltage 1"}},
      {"TUNE:DUT:VOLT?", {"config_getTuneDutVoltage"}, "2.500000000\n"},
      {"TUNE:DUT:STAT OFF", {"config_disableTuneDutVoltage"}},
      {"TUNE:REF2:MIN 0.5", {"config_setTuneExtRefMinVoltage 2 0.5"}},
      {"TUNE:REF1:MAX?", {"config_getTuneExtRefMaxVoltage 1"}, "2.500000000\n"},
      {"TUNE:VOLT 4", {"config_setTuneIntRefVoltage 4"}},
      {"TUNE:POL INV", {"setCPPolarity 1"}},
      // LO1, LO2, SELect
      {"LO1:STAT ON", {"enableTAVOLO1"}},
      {"LO1:FREQ 100", {"getTAVOLO1FrequencyMin", "getTAVOLO1FrequencyMax", "setTAVOLO1Frequency 100"}},
      {"LO2:STAT?", {"isTAVOLO2Enabled"}, "1\n"},
      {"LO2:FREQ?", {"getTAVOLO2Frequency"}, "2.500000000\n"},
      {"SEL 2", {"getSourceIndexMin", "getSourceIndexMax", "setDefaultSourceIndex 2"}},
      // LFOutput, FCP
      {"LFO:AMPL 0.5", {"setLfgAmplitude 0.5"}, "", {}, {"<lfo ampl>"}},
      {"LFO:DAC 100", {"setFuncoutDac 100"}},
      {"LFO:FREQ 1 kHz", {"getLfgFrequencyMin", "getLfgFrequencyMax", "setLfgFrequency 1000"}, "", {}, {"<lfo freq>"}},
      {"LFO:SHAP TRI", {"setLfgShapeTriangle"}, "", {}, {"<lfo shape>"}},
      {"LFO:SOUR DAC", {"setFuncoutSourceDac"}, "", {}, {"<lfo source>"}},
      {"LFO:STAT ON", {"enableFuncout"}, "", {}, {"<lfo state>"}},
      {"FCP:MODE 16", {"setFcpMode16bits"}},
      {"FCP:CONT:AMPL ON", {"enableFcpAmplCtrl"}},
      {"FCP:CONT:FREQ OFF", {"disableFcpFreqCtrl"}},
      {"FCP:CONT:LIST?", {"isFcpListCtrlEnabled"}, "1\n"},
  });
}

// Calls expected whenever 2 MHz is set as the fixed frequency: both limits are read, then the
// value is set. The next test shares this list, so every spelling of the command must produce the
// same sequence.
const Strings kTuned = {"getFrequencyMin", "getFrequencyMax", "setFrequencyFixed 2e+06"};
// Same sequence for a -5 level set through any spelling of the POWer level path.
const Strings kLevel = {"getPowerMin", "getPowerMax", "setPowerFixed -5"};

// Covers the optional SOURce node and its suffix, the optional CW, LEVel, IMMediate and AMPLitude
// keywords, and the path kept across a semicolon. Among the suffixes tried, only 1 or none is
// accepted; SOUR2 and SOUR0 give -113.
TEST_F(Source, BranchSuffixesStoredPathAndOptionalKeywords) {
  stubAll();
  // In "FREQ:MODE SWE;CW 2 MHz", CW after the semicolon resolves under FREQ, so both settings run
  // in order and both panel lines appear. POW:AMPL:LEV fails with -113 because the optional
  // keywords are accepted only in their own order. TUNE:REF:MINIMUM reaches the entry with suffix
  // 2147483647, the largest int, which stands for the omitted suffix. TUNE:REF2 MIN fails because
  // MIN is a path keyword there, not a parameter.
  run({
      {"SOUR:FREQ 2 MHz", kTuned, "", {}, {"<freq>"}},
      {"SOURCE1:FREQ:CW 2 MHz", kTuned, "", {}, {"<freq>"}},
      {"FREQ 2 MHz", kTuned, "", {}, {"<freq>"}},
      {"SOUR2:FREQ 2 MHz", {}, "", {-113}},
      {"SOUR0:FREQ?", {}, "", {-113}},
      // An unknown child after SOURce ends the unit; without SOURce the
      // second root group is tried.
      {"SOUR:SYST:ERR?", {}, "", {-113}},
      {"SYST:ERR?", {}, "0,\"No error\"\n"},
      {"FREQ:MODE SWE;CW 2 MHz", {"setFrequencyModeSweep", kTuned[0], kTuned[1], kTuned[2]}, "", {},
       {"<freq mode>", "<freq>"}},
      {"SOUR:FREQ:MODE FIX;CW?", {"setFrequencyModeFixed", "getFrequencyFixed"}, kMHz, {}, {"<freq mode>"}},
      {"POW -5", kLevel, "", {}, {"<pow>"}},
      {"POW:LEV -5", kLevel, "", {}, {"<pow>"}},
      {"POW:LEV:IMM -5", kLevel, "", {}, {"<pow>"}},
      {"POW:AMPL -5", kLevel, "", {}, {"<pow>"}},
      {"SOUR:POW:IMM:AMPL -5", kLevel, "", {}, {"<pow>"}},
      {"POW:AMPL:LEV -5", {}, "", {-113}},
      {"POW?", {"getPowerFixed"}, "-10.000000\n"},
      // MINimum and MAXimum are keywords of the path under TUNE:REFerence[n].
      {"TUNE:REF2:MAX 3", {"config_setTuneExtRefMaxVoltage 2 3"}},
      {"TUNE:REF:MINIMUM 3", {"config_setTuneExtRefMinVoltage 2147483647 3"}},
      {"TUNE:REF2 MIN", {}, "", {-113}},
      {"LO1:FREQUENCY 5", {}, "", {-113}},
  });
}

// Leaves that parse their own parameter reject missing, unknown or extra words, though not all
// with the same code. ROSC:INT:MODE and ROSC:SOUR give -113, while the ALC bandwidth and FCP mode
// leaves give -224. TUNE:POL XYZ is dropped with no call and no error. FCP:MODE matches 8, 8BITS
// and 16Bits regardless of letter case but rejects 12. FREQ:MEAS with a parameter gives -108.
TEST_F(Source, HandWrittenLeavesParseTheirOwnParameters) {
  stubAll();
  run({
      {"ROSC:INT:MODE XYZ", {}, "", {-113}},
      {"ROSC:INT:MODE", {}, "", {-113}},
      {"ROSC:INT:MODE LN,NORM", {}, "", {-113}},
      {"ROSC:INT:MODE REF", {"setInternalReferenceSelection 4"}},
      {"ROSC:INT:MODE?", {"getInternalReferenceSelection"}, "LN\n"},
      {"ROSC:SOUR", {}, "", {-113}},
      {"ROSC:SOUR XYZ", {}, "", {-113}},
      {"ROSC:SOUR EXTV", {"setReferenceSourceExternalVariable"}, "", {}, {"<rosc>"}},
      {"ROSC:SOUR?", {"isReferenceSourceInternal"}, "INT\n"},
      {"ROSC:EXT:FREQ? HIGH", {"getReferenceFrequencyHigher"}, kMHz},
      {"ROSC:EXT:FREQ? LOWER", {"getReferenceFrequencyLower"}, kMHz},
      {"ROSC:EXT:FREQ?", {"getReferenceFrequency"}, kMHz},
      {"POW:ALC:BAND MED", {}, "", {-224}},
      {"POW:ALC:BWID", {}, "", {-224}},
      {"POW:ALC:BWID HIGH,LOW", {}, "", {-224}},
      {"POW:ALC:BWID?", {"isAlcBandwidthLow"}, "LOW\n"},
      {"POW:ALC:STAT?", {"isAlcEnabled"}, "1\n"},
      {"POW:ALC:STAT MAYBE", {}, "", {-224}},
      {"FCP:MODE 8", {"setFcpMode8bits"}},
      {"FCP:MODE 8BITS", {"setFcpMode8bits"}},
      {"FCP:MODE 16Bits", {"setFcpMode16bits"}},
      {"FCP:MODE 12", {}, "", {-224}},
      {"FCP:MODE?", {"isFcpMode8bits"}, "8\n"},
      {"TUNE:POL NORM", {"setCPPolarity 0"}},
      {"TUNE:POL XYZ", {}},
      {"LFO:STAT?", {"isFuncoutEnabled"}, "1\n"},
      {"FREQ:MEAS:TIME?", {}, "", {-113}},
      {"FREQ:MEAS 1", {}, "", {-108}},
  });
  // A selection the IS board cannot name answers nothing and queues nothing.
  entries.set(Device_getInternalReferenceSelection, +[](Device*) { return -1; });
  // With the selection getter returning -1, the query row expects an empty answer, no calls and an
  // empty error list.
  run({{"ROSC:INT:MODE?", {}, ""}});
  // Failures of the entries these settings call are not reported.
  entries.set(Device_disableOCXO, +[](Device*) { return calls.push_back("disableOCXO"), -240; });
  // This stub records only its name, not its argument, so the row below expects plain
  // "setCPPolarity".
  entries.set(Device_setCPPolarity, +[](Device*, int) { return calls.push_back("setCPPolarity"), -240; });
  // Records no call, so the row below expects an empty call list with -240 in the error queue.
  entries.set(Device_setInternalReferenceSelection, +[](Device*, int) { return -240; });
  // Records no call either; its -230 is expected in the queue unchanged.
  entries.set(Device_measureFrequency, +[](Device*) { return -230; });
  // The OCXO and polarity failures are dropped, since their rows expect no error. The selection
  // and measurement failures reach the error queue with the entry's own code.
  run({
      {"ROSC:INT:STAT 0", {"disableOCXO"}},
      {"TUNE:POL INV", {"setCPPolarity"}},
      {"ROSC:INT:MODE LN", {}, "", {-240}},
      {"FREQ:MEAS", {}, "", {-230}},
  });
}

// After opening with link_hc, the same FREQ row as elsewhere makes the kTuned calls but expects no
// "<freq>" panel line. LFO:SOUR XYZ, which pushes "<lfo source>" in UnregisteredEntries, pushes
// nothing here either.
TEST_F(Source, SettingsFromThePanelAreNotPushedBack) {
  stubAll();
  open(&link_hc);
  run({{"FREQ 2 MHz", kTuned}, {"LFO:SOUR XYZ", {}}});
}

// Nothing registered: the rows fail as a build without the implementations
// must, except the rows that call without the registration test and the
// enumerations that accept an unknown word.
TEST_F(Source, UnregisteredEntries) {
  // stubAll is not called, so the rows run with nothing registered. POW:ALC:BAND HIGH and FCP:MODE
  // 12 give -224, not -113, so their parameter is rejected before any registration is checked,
  // while FCP:MODE 8 gives -113. ROSC:SOUR:AVAI? answers "0" alone, where the stubbed run lists
  // seven source names after it.
  run({
      {"FREQ:CENT?", {}, "", {-113}},
      {"FREQ 1 MHz", {}, "", {-113}},
      {"POW -10", {}, "", {-113}},
      {"POW:ATT:LIST?", {}, "", {-113}},
      {"SUPP2:VOLT 12", {}, "", {-113}},
      {"TUNE:POL INV", {}},
      {"TUNE:POL XYZ", {}},
      {"ROSC:INT:STAT ON", {}},
      {"ROSC:INT:STAT?", {}, "", {-113}},
      {"FREQ:MODE XYZ", {}, "", {}, {"<freq mode>"}},
      {"FREQ:MODE SWE", {}, "", {-113}},
      {"FREQ:MODE?", {}, "", {-113}},
      {"POW:MODE XYZ", {}, "", {}, {"<pow mode>"}},
      {"LFO:SHAP XYZ", {}, "", {}, {"<lfo shape>"}},
      {"LFO:SOUR XYZ", {}, "", {}, {"<lfo source>"}},
      {"POW:ALC:CONT XYZ", {}},
      {"FREQ:RES XYZ", {}, "", {-113}},
      {"POW:ALC:BAND HIGH", {}, "", {-224}},
      {"POW:ALC:BAND?", {}, "", {-113}},
      {"POW:ALC ON", {}, "", {-113}},
      {"LFO:STAT ON", {}, "", {-113}},
      {"FCP:MODE 8", {}, "", {-113}},
      {"FCP:MODE 12", {}, "", {-224}},
      {"ROSC:SOUR:AVAI?", {}, "0\n"},
      {"ROSC:SOUR?", {}, "", {-113}},
      {"ROSC:INT:MODE?", {}, "", {-113}},
      {"ROSC:INT:MODE LN", {}, "", {-113}},
      {"FREQ:MEAS", {}, "", {-113}},
      {"FREQ:MEAS?", {}},
      {"SEL?", {}, "", {-113}},
  });
}

// A list longer than the answer room ends early with a query error instead of writing past the
// room.
TEST_F(Source, AttenuationListEndsWhereTheAnswerRoomEnds) {
  // Only this entry is registered. The stub asserts that the caller offers at least 60 slots, then
  // fills all 60 with -100.
  entries.set(Device_getAvailableAttenuations, +[](Device*, vlpow* values, int* count) {
    EXPECT_GE(*count, 60) << "the leaf offers its whole array";
    for (int i = 0; i < 60; ++i) values[i] = -100.0f;
    *count = 60;
    return 0;
  });
  // Opens without a link and with 128 bytes of answer room. Each value prints as "-100.000000," in
  // 12 bytes, so 60 values need about 720 bytes.
  open(nullptr, 128);
  const std::string out = send("POW:ATT:LIST?\n");
  // -400 is the SCPI query error, and exactly one code is expected.
  EXPECT_EQ(Codes{-400}, errors());
  // The room and the executor's spare bytes, far short of the 60 values.
  EXPECT_LE(out.size(), 128u + SCPI_ANS_SPARE);
  // find returning 0 shows that the answer begins with the values that fit, so output before the
  // cut is still sent.
  EXPECT_EQ(0u, out.find("-100.000000,-100.000000,")) << out;
}

}  // namespace
