// The DIAGnostic controller-board, front-panel and generator service rows,
// driven through the real command tree with recording entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/device_config.h"
#include "foundation/hcupdate.h"
#include "tests/scpi_tree/source_stubs.h"

// Declared here because no included header declares it; only ThisBuildsRegistrationsKeepTheMarks
// calls it, to install the device layer's own registrations in place of stubs.
void registerDeviceFunctions(void);

namespace {

// Every entry the rows name whose form the recording stub takes.
const StubEntry kStubs[] = {
    STUB(Device_enableFan), STUB(Device_disableFan), STUB(Device_getFanDac), STUB(Device_setFanDac),
    STUB(Device_isFanTestEnabled), STUB(Device_enableFanTest), STUB(Device_disableFanTest),
    STUB(Device_setDiagFcpSlave), STUB(Device_setDiagFcpMaster), STUB(Device_setDiagFcpLoopback),
    STUB(Device_isDiagFcpSlave), STUB(Device_isDiagFcpMaster), STUB(Device_isDiagFcpLoopback),
    STUB(Device_setFcp8BitOutput), STUB(Device_writeFcpAwM8Bit), STUB(Device_writeFcpFwM8Bit),
    STUB(Device_writeFcpTwM8Bit), STUB(Device_setFcp16BitOutput), STUB(Device_writeFcpAwM16Bit),
    STUB(Device_writeFcpFwM16Bit), STUB(Device_writeFcpTwM16Bit), STUB(Device_setFsClockInt),
    STUB(Device_setFsClockExt), STUB(Device_isFsClockInt), STUB(Device_isFsClockExt), STUB(Device_isFsLogEnabled),
    STUB(Device_enableFsLog), STUB(Device_disableFsLog), STUB(Device_clearIo), STUB(Device_getPinStatePHSTATUS),
    STUB(Device_getPinStateRESET), STUB(Device_setIo), STUB(Device_enableLedError), STUB(Device_disableLedError),
    STUB(Device_disableOutputLed), STUB(Device_enableOutputLed), STUB(Device_enableLedReady),
    STUB(Device_disableLedReady), STUB(Device_enableLedRemote), STUB(Device_disableLedRemote),
    // Generator service
    STUB(Device_isAlcAttenuatorEnabled), STUB(Device_enableAlcAttenuator), STUB(Device_disableAlcAttenuator),
    STUB(Device_setDetectorCoupler), STUB(Device_getAlcDat), STUB(Device_setAlcDat), STUB(Device_getAlcMargin),
    STUB(Device_setAlcMargin), STUB(Device_setAlcSetpoint), STUB(Device_getAlcSetpoint), STUB(Device_softAlc),
    STUB(Device_setSoftAlcAttenuation), STUB(Device_setAmCalibrationModeSla), STUB(Device_setAmCalibrationModeMla),
    STUB(Device_isAmCalibrationModeSla), STUB(Device_isAmCalibrationModeMla), STUB(Device_setAmDepthSlope),
    STUB(Device_setAmPrewarpSlope), STUB(Device_getBoardPower), STUB(Device_setBoardPower),
    STUB(Device_setIlsAmPrewarp), STUB(Device_setIlsAm0Correction), STUB(Device_setIlsAm1Correction),
    STUB(Device_setFmCouplingAc), STUB(Device_setFmCouplingDc), STUB(Device_getFmPmAdcValue),
    STUB(Device_isConstantIqEnabled), STUB(Device_enableConstantIq), STUB(Device_disableConstantIq),
    STUB(Device_getConstantI), STUB(Device_setConstantI), STUB(Device_getConstantIMin), STUB(Device_getConstantIMax),
    STUB(Device_getConstantQ), STUB(Device_setConstantQ), STUB(Device_getConstantQMin), STUB(Device_getConstantQMax),
    STUB(Device_getConstantAngle), STUB(Device_setConstantAngle), STUB(Device_getConstantAngleMin),
    STUB(Device_getConstantAngleMax), STUB(Device_getConstantAmplitude), STUB(Device_setConstantAmplitude),
    STUB(Device_getConstantAmplitudeMin), STUB(Device_getConstantAmplitudeMax), STUB(Device_getIqModPrescaler),
    STUB(Device_setIqModPrescaler), STUB(Device_getIqModPrescalerMin), STUB(Device_getIqModPrescalerMax),
    STUB(Device_getSampleRate), STUB(Device_setSampleRate), STUB(Device_setIqModSourceNone),
    STUB(Device_setIqModSourceRam), STUB(Device_isIqModSourceNone), STUB(Device_isIqModSourceRam),
    STUB(Device_isIqModEnabled), STUB(Device_enableIqMod), STUB(Device_disableIqMod), STUB(Device_setFtwOffset),
    STUB(Device_phaseReset), STUB(Device_getPdAdc), STUB(Device_align_phs), STUB(Device_phsLink_setModeInit),
    STUB(Device_phsLink_setModeMaster), STUB(Device_phsLink_setModeSlave), STUB(Device_phsLink_isModeInit),
    STUB(Device_phsLink_isModeMaster), STUB(Device_phsLink_isModeSlave), STUB(Device_slip_phs),
    STUB(Device_getVorCw), STUB(Device_setVorCw), STUB(Device_getVorCwMin), STUB(Device_getVorCwMax),
    STUB(Device_setVorAmPrewarp), STUB(Device_setVorAm0Correction), STUB(Device_setVorAm1Correction),
    STUB(Device_setVorBearingCorrectionPhase), STUB(Device_setVorBearingCorrectionWeight),
};

// The panel: lines are recorded as the link would send them (the newline
// appended in the caller's buffer, as the real sender does); the EEPROM
// count answers eepromResult, and eepromCount when that is 0.
int eepromResult = 0;
// Written into *a->out only while eepromResult is 0; SetUp resets it to 4711, the answer the
// DIAG:HC:EE:WC? row of the first test expects.
int eepromCount = 0;
// Sink installed by SetUp for every panel message. A text line gets its newline appended in place
// and is recorded in pushes with it. The EEPROM query is recorded as "EE:WC?" before its result is
// known, so a failing count still shows the push. Every other id goes to the shared recordPush.
int panel(HcupdateId id, const HcupdateArgs* a) {
  if (id == HCUPDATE_ID_Vlhcupdate) {
    // The newline and a new terminator are written at text[n] and text[n + 1], so the caller's
    // buffer must hold at least strlen plus two bytes.
    char* text = const_cast<char*>(a->text);
    const size_t n = std::strlen(text);
    text[n] = '\n';
    text[n + 1] = '\0';
    // The recorded line keeps its newline, which is why the panel test expects "STAT:LAMP 1\n"
    // rather than the bare command.
    pushes.push_back(text);
    return 0;
  }
  if (id == HCUPDATE_ID_Vlhcupdate_getEepromWriteCycles) {
    pushes.push_back("EE:WC?");
    // The count is written only on success, so with eepromResult at -200 the out value stays
    // untouched and the row expects an empty answer.
    if (eepromResult == 0) *a->out = eepromCount;
    return eepromResult;
  }
  // Ids other than the two above are recorded exactly as the plain recording sink records them.
  return recordPush(id, a);
}

// Fixture for the service rows: the panel sink replaces the message sink, and the global serial is
// saved and restored so that useSerial in one test never reaches the next.
class DiagService : public SourceGroups {
 protected:
  void SetUp() override {
    // Base setup runs first; the sink and the EEPROM values are set after it on every test, so a
    // test that sets eepromResult to -200 leaves no trace for later tests.
    SourceGroups::SetUp();
    hcupdate_setSink(panel);
    eepromResult = 0;
    eepromCount = 4711;
    // device_config_sn is global and useSerial overwrites it; TearDown copies this back.
    std::memcpy(savedSn, device_config_sn, sizeof savedSn);
  }
  void TearDown() override {
    std::memcpy(device_config_sn, savedSn, sizeof savedSn);
    // Every entries.set and stub made in the test is undone before the base teardown runs.
    entries.restoreAll();
    SourceGroups::TearDown();
  }
  // The stub table covers the entries whose form the recording stub takes; these three have float
  // returns or out parameters, so they are written by hand with fixed values the rows check.
  void stubAll() {
    stub(kStubs);
    // 3.25f reaches the answer as "3.250000\n", six decimals for a float result.
    entries.set(Device_getBatteryVoltage, +[](Device*) { return calls.push_back("getBatteryVoltage"), 3.25f; });
    // 0xFFFFFFF0 is 4294967280, so the row's answer shows the register word printed unsigned, not
    // as -16.
    entries.set(Device_readFsRegister, +[](Device*, int reg, uint32_t* word) {
      calls.push_back("readFsRegister " + std::to_string(reg));
      *word = 0xFFFFFFF0u;
      return 0;
    });
    // The return value comes first in the answer and the four outs follow in order: 0.5,1,2,3,4,
    // each with six decimals.
    entries.set(Device_getSysclkPhase, +[](Device*, double* a, double* b, double* c, double* d) {
      calls.push_back("getSysclkPhase");
      *a = 1, *b = 2, *c = 3, *d = 4;
      return 0.5;
    });
  }
  // snprintf keeps the copy inside the array, cutting a longer serial and always terminating it.
  void useSerial(const char* sn) { std::snprintf(device_config_sn, sizeof device_config_sn, "%s", sn); }
  // Sized like the global serial, since memcpy in SetUp and TearDown copies sizeof savedSn bytes.
  char savedSn[DEVICE_CONFIG_SN_SIZE] = {};
};

// The answer rows expect from the stubs' double getters: 2.5 with nine decimals and the newline.
const char* const k25 = "2.500000000\n";

// One or more forms of every row, in the order of the command tables; each
// reaches exactly its named entries with the named codes and numbers.
TEST_F(DiagService, EveryRowReachesItsNamedEntries) {
  // Stubs are installed first; without them most rows would fail with -113, as
  // UnregisteredEntriesKeepTheirMarks shows.
  stubAll();
  // Modulations in the configuration: byte 12 of the serial not 2 or A.
  useSerial("220-339316F11-0001");
  run({
      // Controller board, FS layer and front panel
      {"DIAG:BATT?", {"getBatteryVoltage"}, "3.250000\n"},
      {"DIAG:FAN ON", {"enableFan"}},
      {"DIAG:FAN OFF", {"disableFan"}},
      {"DIAG:FAN:DAC 1.5", {"setFanDac 1.5"}},
      {"DIAG:FAN:DAC?", {"getFanDac"}, k25},
      {"DIAG:FAN:TEST ON", {"enableFanTest"}},
      {"DIAG:FAN:TEST?", {"isFanTestEnabled"}, "1\n"},
      {"DIAG:FCP:DIR LOOP", {"setDiagFcpLoopback"}},
      {"DIAG:FCP:DIRECTION MAST", {"setDiagFcpMaster"}},
      {"DIAG:FCP:DIR SLAVE", {"setDiagFcpSlave"}},
      {"DIAG:FCP:DIR?", {"isDiagFcpSlave"}, "SLAV\n"},
      {"DIAG:FCP:DIR SIDEWAYS", {}, "", {-113}},
      {"DIAG:FCPO8BIT 165", {"setFcp8BitOutput 165"}},
      {"DIAG:FCPO8BIT:AWM -10 DBM", {"writeFcpAwM8Bit -10"}},
      {"DIAG:FCPO8BIT:FWM 2 GHZ", {"writeFcpFwM8Bit 2e+09"}},
      {"DIAG:FCPO8BIT:TWM 5", {"writeFcpTwM8Bit 5"}},
      {"DIAG:FCPO8BIT:LWM 5", {"writeFcpTwM8Bit 5"}},
      {"DIAG:FCPO16BIT 4660", {"setFcp16BitOutput 4660"}},
      {"DIAG:FCPO16BIT:AWM -10 DBM", {"writeFcpAwM16Bit -10 6"}},
      {"DIAG:FCPO16BIT:FWM 1 MHZ,2", {"writeFcpFwM16Bit 1e+06 2"}},
      {"DIAG:FCPO16BIT:TWM 7", {"writeFcpTwM16Bit 7 0"}},
      {"DIAG:FCPO16BIT:LWM 7,1", {"writeFcpTwM16Bit 7 1"}},
      {"DIAG:FS:CLKS EXT", {"setFsClockExt"}},
      {"DIAG:FS:CLKS INTERNAL", {"setFsClockInt"}},
      {"DIAG:FS:CLKS?", {"isFsClockInt"}, "INT\n"},
      {"DIAG:FS:CLKS NONE", {}, "", {-113}},
      {"DIAG:FS:LOG OFF", {"disableFsLog"}},
      {"DIAG:FS:LOG?", {"isFsLogEnabled"}, "1\n"},
      {"DIAG:FS:REG? 12", {"readFsRegister 12"}, "4294967280\n"},
      {"DIAG:FS:REG?", {}, "", {-109}},
      {"DIAG:HC? ", {}, "HC comm test: command only!\n"},
      {"DIAG:HC:EE:WC?", {}, "4711\n", {}, {"EE:WC?"}},
      {"DIAG:IO:CLE 3", {"clearIo 3"}},
      {"DIAG:IO:PHST?", {"getPinStatePHSTATUS"}, "0\n"},
      {"DIAG:IO:RES?", {"getPinStateRESET"}, "0\n"},
      {"DIAG:IO:SET 4", {"setIo 4"}},
      {"DIAG:LED:ERR ON", {"enableLedError"}},
      {"DIAG:LED:OFF 2", {"disableOutputLed 2"}},
      {"DIAG:LED:ON 3", {"enableOutputLed 3"}},
      {"DIAG:LED:READ OFF", {"disableLedReady"}},
      {"DIAG:LED:REM ON", {"enableLedRemote"}},
      // Generator service and the modulation reports
      {"DIAG:ALC:ATT ON", {"enableAlcAttenuator"}},
      {"DIAG:ALC:ATT?", {"isAlcAttenuatorEnabled"}, "1\n"},
      {"DIAG:ALC:COUP 2", {"setDetectorCoupler 2"}},
      {"DIAG:ALC:DAT 9", {"setAlcDat 9"}},
      {"DIAG:ALC:DAT?", {"getAlcDat"}, "7\n"},
      {"DIAG:ALC:MARG 11", {"setAlcMargin 11"}},
      {"DIAG:ALC:MARG?", {"getAlcMargin"}, "7\n"},
      {"DIAG:ALC:SETP -4", {"setAlcSetpoint -4"}},
      {"DIAG:ALC:SETP?", {"getAlcSetpoint"}, "0\n"},
      {"DIAG:ALC:SETP? 1", {}, "", {-108}},
      {"DIAG:ALC:SOFT", {"softAlc"}},
      {"DIAG:ALC:SOFT? 12", {"setSoftAlcAttenuation 12"}},
      {"DIAG:AM:CAL MLA", {"setAmCalibrationModeMla"}},
      {"DIAG:AM:CAL?", {"isAmCalibrationModeSla"}, "SLA\n"},
      {"DIAG:AM:CAL", {}, "", {-113}},
      {"DIAG:AM:DEPT 0.5", {"setAmDepthSlope 0.5"}},
      {"DIAG:AM:PREW 0.25", {"setAmPrewarpSlope 0.25"}},
      {"DIAG:BOAR:POW 3 DBM", {"setBoardPower 3"}},
      {"DIAG:ILS:AM:PREW 1.5", {"setIlsAmPrewarp 1.5"}},
      {"DIAG:ILS:AM0:CORR 0.1", {"setIlsAm0Correction 0.1"}},
      {"DIAG:ILS:AM1:CORR 0.2", {"setIlsAm1Correction 0.2"}},
      {"DIAG:MOD?", {}, "1\n"},
      {"DIAG:MOD:ACDC 1", {"setFmCouplingAc"}},
      {"DIAG:MOD:ACDC 0", {"setFmCouplingDc"}},
      {"DIAG:MOD:ADC?", {"getFmPmAdcValue"}, "0\n"},
      {"DIAG:MOD:AM?", {}, "1\n"},
      {"DIAG:MOD:FM?", {}, "1\n"},
      {"DIAG:MOD:IQ:CIQ:STAT OFF", {"disableConstantIq"}},
      {"DIAG:MOD:IQ:CIQ:I 0.5", {"getConstantIMin", "getConstantIMax", "setConstantI 0.5"}},
      {"DIAG:MOD:IQ:CIQ:Q? MAX", {"getConstantQMax"}, "1000000000.000000000\n"},
      {"DIAG:MOD:IQ:CIQ:ANGL?", {"getConstantAngle"}, k25},
      {"DIAG:MOD:IQ:CIQ:AMPL? MIN", {"getConstantAmplitudeMin"}, "0.000000000\n"},
      {"DIAG:MOD:IQ:PRE 5000", {"getIqModPrescalerMin", "getIqModPrescalerMax", "setIqModPrescaler 1000"}},
      {"DIAG:MOD:IQ:RATE 1 MHZ", {"setSampleRate 1e+06"}},
      {"DIAG:MOD:IQ:SOUR RAM", {"setIqModSourceRam"}},
      {"DIAG:MOD:IQ:SOUR?", {"isIqModSourceNone"}, "NONE\n"},
      {"DIAG:MOD:IQ:SOUR ROM", {}},
      {"DIAG:MOD:IQ:STAT ON", {"enableIqMod"}},
      {"DIAG:MOD:OFFS 77", {"setFtwOffset 77"}},
      {"DIAG:PM?", {}, "1\n"},
      {"DIAG:PULM?", {}, "1\n"},
      {"DIAG:PHAS 3", {"phaseReset 3"}},
      {"DIAG:PHAS", {"phaseReset 0"}},
      {"DIAG:PHAS X", {"phaseReset 0"}},
      {"DIAG:PHAS?", {"getSysclkPhase"}, "0.500000,1.000000,2.000000,3.000000,4.000000\n"},
      {"DIAG:PHAS:ADC?", {"getPdAdc"}, "7\n"},
      {"DIAG:PHAS:ALI", {"align_phs"}},
      {"DIAG:PHAS:MODE SLAV", {"phsLink_setModeSlave"}},
      {"DIAG:PHAS:MODE INIT,MAST", {}, "", {-113}},
      {"DIAG:PHAS:MODE?", {"phsLink_isModeInit"}, "INIT\n"},
      {"DIAG:PHAS:SLIP", {"slip_phs"}},
      {"DIAG:VOR:FREQ?", {"getVorCw"}, k25},
      {"DIAG:VOR:AM:PREW 1", {"setVorAmPrewarp 1"}},
      {"DIAG:VOR:AM0:CORR 2", {"setVorAm0Correction 2"}},
      {"DIAG:VOR:AM1:CORR 3", {"setVorAm1Correction 3"}},
      {"DIAG:VOR:BEAR:CORR:PHAS 4", {"setVorBearingCorrectionPhase 4"}},
      {"DIAG:VOR:BEAR:CORR:WEIG 5", {"setVorBearingCorrectionWeight 5"}},
  });
}

// The modulation reports follow the configuration, not a fixed answer.
TEST_F(DiagService, ModulationReportsFollowTheSerial) {
  // Byte 12 is '2' in the first serial and 'A' in the second; both turn all five reports to 0. No
  // stubs are needed, because the reports reach no entry.
  for (const char* sn : {"220-339316F12-0001", "220-339316F1A-0001"}) {
    // Set before each run; TearDown restores the saved serial after the loop.
    useSerial(sn);
    run({
        {"DIAG:MOD?", {}, "0\n"},
        {"DIAG:MOD:AM?", {}, "0\n"},
        {"DIAG:MOD:FM?", {}, "0\n"},
        {"DIAG:PM?", {}, "0\n"},
        {"DIAG:PULM?", {}, "0\n"},
    });
  }
}

// The 16-bit word outputs: one or two parameters, the defaults, a failure of
// either number, a third parameter; no entry runs after a failed step.
TEST_F(DiagService, WordOutputsWithTheOptionalSecondNumber) {
  // Stubs are needed for the accepted forms; the failing ones must record no call.
  stubAll();
  // A unit error in the first number (-131) stops the row before the second is read; a bad second
  // number is -224; a trailing comma with nothing after it takes the default 0, just as a missing
  // second number does.
  run({
      {"DIAG:FCPO16BIT:AWM -10 DBM", {"writeFcpAwM16Bit -10 6"}},
      {"DIAG:FCPO16BIT:AWM -10 DBM,3", {"writeFcpAwM16Bit -10 3"}},
      {"DIAG:FCPO16BIT:AWM 5,0", {"writeFcpAwM16Bit 5 0"}},
      {"DIAG:FCPO16BIT:AWM 3 PARSEC", {}, "", {-131}},
      {"DIAG:FCPO16BIT:AWM 3 PARSEC,3", {}, "", {-131}},
      {"DIAG:FCPO16BIT:AWM -10 DBM,X", {}, "", {-224}},
      {"DIAG:FCPO16BIT:AWM", {}, "", {-109}},
      {"DIAG:FCPO16BIT:AWM 1,2,3", {}, "", {-108}},
      {"DIAG:FCPO16BIT:AWM? -10", {}, "", {-113}},
      {"DIAG:FCPO16BIT:FWM 10 MHZ", {"writeFcpFwM16Bit 1e+07 0"}},
      {"DIAG:FCPO16BIT:FWM 10 MHZ,9", {"writeFcpFwM16Bit 1e+07 9"}},
      {"DIAG:FCPO16BIT:FWM 10 PARSEC", {}, "", {-131}},
      {"DIAG:FCPO16BIT:FWM 10 MHZ,Y", {}, "", {-224}},
      {"DIAG:FCPO16BIT:TWM 513", {"writeFcpTwM16Bit 513 0"}},
      {"DIAG:FCPO16BIT:LWM 513,4", {"writeFcpTwM16Bit 513 4"}},
      {"DIAG:FCPO16BIT:TWM Z,4", {}, "", {-224}},
      {"DIAG:FCPO16BIT:LWM 513,", {"writeFcpTwM16Bit 513 0"}},
  });
  // The entry's result is the error.
  entries.set(Device_writeFcpTwM16Bit, +[](Device*, uint32_t, uint32_t) { return -222; });
  // The negative result of the entry becomes the reported code as it is, with no answer.
  run({{"DIAG:FCPO16BIT:TWM 1,1", {}, "", {-222}}});
  // Unregistered: -113 before any parameter is looked at.
  entries.restoreAll();
  // Each form fails with -113 even with a bad unit, a bad number or no number, so the registration
  // check comes before any parsing.
  run({
      {"DIAG:FCPO16BIT:AWM -10 DBM,3", {}, "", {-113}},
      {"DIAG:FCPO16BIT:FWM X", {}, "", {-113}},
      {"DIAG:FCPO16BIT:TWM", {}, "", {-113}},
  });
}

// A line for the panel leaves as one line with its newline, and the unit
// after it in the same message still runs.
TEST_F(DiagService, PanelLineAndItsFixedQueryText) {
  // The line after DIAG:HC leaves as one push with its newline, and the query after the semicolon
  // still answers its fixed text. With no parameter the error is -109; with two, or with a
  // parameter on the query, it is -108.
  run({
      {"DIAG:HC STAT:LAMP 1;:DIAG:HC?", {}, "HC comm test: command only!\n", {}, {"STAT:LAMP 1\n"}},
      {"DIAG:HC", {}, "", {-109}},
      {"DIAG:HC A,B", {}, "", {-108}},
      {"DIAG:HC? X", {}, "", {-108}},
  });
}

// The EEPROM count comes from the panel; its failure is the error, with
// nothing answered.
TEST_F(DiagService, EepromWriteCountFromThePanel) {
  // Set before the run; the panel writes it to the out value because eepromResult is still 0 from
  // SetUp.
  eepromCount = 12;
  run({{"DIAG:HC:EE:WC?", {}, "12\n", {}, {"EE:WC?"}}});
  // The panel's -200 becomes the error and nothing is answered; the push is still expected because
  // the panel records before returning.
  eepromResult = -200;
  run({{"DIAG:HC:EE:WC?", {}, "", {-200}, {"EE:WC?"}}});
  // An extra parameter is refused with -108 before the panel is asked, so no push is recorded.
  run({{"DIAG:HC:EE:WC? 1", {}, "", {-108}}});
}

// With a chunk entry the block after the header goes to it, with the device
// as its argument, and the closing entry runs once the block is whole.
TEST_F(DiagService, IqDataBlockHandedInChunks) {
  // Static, because the lambdas below must not capture: the unary + turns each into a plain
  // function pointer for the entry table.
  static Device* seen;
  static std::string received;
  // Statics outlive the test, so they are reset here on every run.
  seen = nullptr;
  received.clear();
  // Each chunk must start where the previous one ended, so the offset check fails on a gap, an
  // overlap or chunks out of order.
  entries.set(Device_writeIqModDataToRam, +[](Device* d, unsigned count, unsigned offset, void* data) {
    seen = d;
    EXPECT_EQ(offset, received.size());
    received.append(static_cast<const char*>(data), count);
    return 0;
  });
  entries.set(Device_closeIqModDataToRam, +[](Device*, const char*) { return calls.push_back("close"), 0; });
  // The header #210 is one length digit, 2, then the length 10, then ten data bytes. The unit
  // after the block still answers, and close runs once, after the last chunk.
  run({{"DIAG:MOD:IQ:DATA #210abcdefghij;:DIAG:HC?", {"close"}, "HC comm test: command only!\n"}});
  EXPECT_EQ(received, "abcdefghij");
  // The chunk entry must receive the fixture's device, not some other object.
  EXPECT_EQ(seen, &device);
}

// Failures of the register read become errors, and no number is answered.
TEST_F(DiagService, RegisterReadFailuresAreErrors) {
  stubAll();
  // A negative result is reported as the code itself.
  entries.set(Device_readFsRegister, +[](Device*, int, uint32_t*) { return -241; });
  run({{"DIAG:FS:REG? 1", {}, "", {-241}}});
  // A positive nonzero result is no code of its own, so it is reported as the generic -200.
  entries.set(Device_readFsRegister, +[](Device*, int, uint32_t*) { return 1; });
  run({{"DIAG:FS:REG? 1", {}, "", {-200}}});
}

// Without implementations: -113 everywhere but the rows whose entries are
// called without the registration test, and the configuration reports.
TEST_F(DiagService, UnregisteredEntriesKeepTheirMarks) {
  // This serial keeps the modulations, so DIAG:MOD? still answers 1 with no entry involved.
  useSerial("220-339316F11-0001");
  // No stubs are installed. Most rows fail with -113. The rows under Called reach default entries
  // that answer 0, yet their parameters are still checked: SOFT 2,3 is -108 and PREW X is -224.
  run({
      {"DIAG:BATT?", {}, "", {-113}},
      {"DIAG:FAN ON", {}, "", {-113}},
      {"DIAG:FCP:DIR?", {}, "", {-113}},
      {"DIAG:FCPO8BIT:LWM 5", {}, "", {-113}},
      {"DIAG:FS:REG? 1", {}, "", {-113}},
      {"DIAG:LED:ON 1", {}, "", {-113}},
      {"DIAG:ALC:COUP 1", {}, "", {-113}},
      {"DIAG:ALC:DAT?", {}, "", {-113}},
      {"DIAG:ALC:MARG 1", {}, "", {-113}},
      {"DIAG:AM:CAL SLA", {}, "", {-113}},
      {"DIAG:BOAR:POW?", {}, "", {-113}},
      {"DIAG:PHAS 1", {}, "", {-113}},
      {"DIAG:PHAS?", {}, "", {-113}},
      {"DIAG:PHAS:ALI", {}, "", {-113}},
      {"DIAG:PHAS:SLIP", {}, "", {-113}},
      {"DIAG:MOD:IQ:DATA", {}, "", {-113}},
      // Called: the default entry answers 0.
      {"DIAG:ALC:SETP 3", {}},
      {"DIAG:ALC:SETP?", {}, "0\n"},
      {"DIAG:ALC:SOFT", {}},
      {"DIAG:ALC:SOFT 2", {}},
      {"DIAG:ALC:SOFT 2,3", {}, "", {-108}},
      {"DIAG:AM:DEPT 1", {}},
      {"DIAG:AM:PREW X", {}, "", {-224}},
      {"DIAG:MOD:ACDC 1", {}},
      {"DIAG:MOD:ADC?", {}, "0\n"},
      {"DIAG:MOD:OFFS 5", {}},
      {"DIAG:MOD?", {}, "1\n"},
  });
}

// The rows whose entries no code registers stay so with the device layer's
// real registrations.
TEST_F(DiagService, ThisBuildsRegistrationsKeepTheMarks) {
  // The device layer's own registrations replace the unregistered state; the rows below check that
  // these entries are still not among them.
  registerDeviceFunctions();
  // The -113 rows stay unregistered; SETP and OFFS still succeed through their default entries.
  run({
      {"DIAG:FCP:DIR?", {}, "", {-113}},
      {"DIAG:IO:SET 1", {}, "", {-113}},
      {"DIAG:IO:CLE 1", {}, "", {-113}},
      {"DIAG:ALC:COUP 1", {}, "", {-113}},
      {"DIAG:PHAS:ALI", {}, "", {-113}},
      {"DIAG:MOD:IQ:DATA", {}, "", {-113}},
      {"DIAG:ALC:SETP 3", {}},
      {"DIAG:MOD:OFFS 5", {}},
  });
}

}  // namespace
