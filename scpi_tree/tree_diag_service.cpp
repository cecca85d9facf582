// DIAGnostic service groups of the controller board (battery, fan, FCP port,
// FS layer, I/O pins, LEDs), the front-panel link tests, the modulation
// reports of the configuration and the generator service groups. The rows
// land at the places the DIAGnostic table declares.
#include <cstdint>
#include <string>
#include <vector>

#include "boards/controller/FS_FPGA.h"
#include "foundation/device_config.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"

namespace {

// ---- Controller board ------------------------------------------------------------

void batteryVoltage(ScpiWalk* w) {
  // An unregistered entry returns at once, so w->error keeps whatever it held and no answer is
  // written.
  if (!DEVICE_REGISTERED(Device_getBatteryVoltage)) return;
  // The result is passed as a double, so the %f conversion reads the right type whatever the entry
  // returns.
  w->error = scpi_tree_answer(w, "%f", static_cast<double>(Device_getBatteryVoltage(w->device)));
}

// The LED numbers are ints on the board; the uint32 handler hands unsigned.
template <auto* E>
int ledNumber(Device* d, uint32_t v) {
  // A value above INT_MAX comes out negative after the cast (modulo 2^32), and the board entry
  // gets it that way.
  return (*E)(d, static_cast<int>(v));
}
template <auto* E>
void ledLeaf(ScpiWalk* w) {
  // No getter, MINimum or MAXimum is given, so only a setting can reach the board. An unregistered
  // entry is handed over as null instead of the adapter, so the adapter never runs against an
  // absent entry.
  scpi_node_uint32(SCPI_NODE_ARGS(w), nullptr, nullptr, nullptr, DEVICE_REGISTERED(*E) ? &ledNumber<E> : nullptr);
}

// The 16-bit word outputs: a value and an optional second number.
// The two-parameter attempt works on a copy: it cuts the text at the commas,
// and the one-parameter retry must still see a third parameter to refuse it.
// Kind 0: power, 1: frequency, 2: unsigned word.
template <int Kind>
void fcpWord16(ScpiWalk* w) {
  // The `if constexpr` chain keeps only one registration test and one conversion path in each
  // instantiation. An unregistered entry ends the command with w->error untouched.
  if constexpr (Kind == 0) {
    if (!DEVICE_REGISTERED(Device_writeFcpAwM16Bit)) return;
  } else if constexpr (Kind == 1) {
    if (!DEVICE_REGISTERED(Device_writeFcpFwM16Bit)) return;
    printd("test 3\n");
  } else {
    if (!DEVICE_REGISTERED(Device_writeFcpTwM16Bit)) return;
  }
  // A query returns without an answer and without setting w->error.
  if (scpi_tree_isQuery(w)) return;
  // This stays 0 unless two parameters are parsed or the one-parameter power form sets it to 6
  // below.
  unsigned second = 0;
  // A null cursor becomes an empty copy, but `two` also checks the cursor, so the copy is never
  // parsed in that case.
  std::string text = w->cursor ? w->cursor : "";
  char* p[2] = {};
  // On success p[0] and p[1] point into `text`, which lives until the function returns, so the
  // conversions below read valid memory.
  const bool two = w->cursor && _scpi_getParameters(text.data(), 2, &p[0], &p[1]) == 0;
  if (!two) {
    // After the retry, p[0] points into the unit's own cursor text, not into the copy. Any failure
    // here, such as a missing or third parameter, is the command's error.
    if ((w->error = _scpi_getParameters(w->cursor, 1, &p[0])) != 0) return;
    // Example: "FCPO16BIT:AWM -10" parses one parameter, so the power entry gets second = 6. The
    // frequency and word forms get 0.
    second = Kind == 0 ? 6 : 0;
  }
  if constexpr (Kind == 0) {
    vlpow power = 0;
    if ((w->error = scpi_str2vl_pow(p[0], &power, 0)) != 0) return;
    // Both parameters are converted before the board call, so a bad second number stops the
    // command without any write.
    if (two && (w->error = scpi_str2uint(p[1], &second)) != 0) return;
    // The power goes to the entry by address. The frequency below is passed the same way, while
    // the plain word goes by value.
    w->error = Device_writeFcpAwM16Bit(w->device, &power, second);
  } else if constexpr (Kind == 1) {
    vlfreq frequency{};
    if ((w->error = scpi_str2vl_freq(p[0], &frequency)) != 0) return;
    if (two && (w->error = scpi_str2uint(p[1], &second)) != 0) return;
    w->error = Device_writeFcpFwM16Bit(w->device, &frequency, second);
  } else {
    unsigned word = 0;
    if ((w->error = scpi_str2uint(p[0], &word)) != 0) return;
    if (two && (w->error = scpi_str2uint(p[1], &second)) != 0) return;
    w->error = Device_writeFcpTwM16Bit(w->device, word, second);
  }
}

void fsRegister(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_readFsRegister)) return;
  char* p = nullptr;
  // When the helper refuses the parameters, the register is not read.
  if (!scpi_tree_oneParameter(w, &p)) return;
  int reg = 0;
  if ((w->error = scpi_str2int(p, &reg)) != 0) return;
  uint32_t word = 0;
  // The register number goes to the entry exactly as parsed, negative values included.
  const int r = Device_readFsRegister(w->device, reg, &word);
  // Any non-zero result is a failure; only a negative one is a SCPI code.
  if (r != 0) {
    // Example: r = 3 becomes kScpiExecutionError, while r = -222 is kept as -222.
    w->error = r > 0 ? kScpiExecutionError : r;
    return;
  }
  // The word is cast to unsigned so that %u reads an argument of matching type.
  w->error = scpi_tree_answer(w, "%u", static_cast<unsigned>(word));
}

void fsSourceStream(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int flag = 0;
  if ((w->error = scpi_str2int(p, &flag)) != 0) return;
  // This call has no registration test and takes no device. Every integer that parses, zero and
  // negative ones included, goes straight to the FPGA layer.
  FS_FPGA_IF_IMM_selectSourceStream(flag);
}

// ---- Front panel -------------------------------------------------------------------

void panelLine(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // Only a bare query gets the fixed text. A query with parameters is left to the no-parameter
    // helper.
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answerText(w, "HC comm test: command only!");
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  printd("DIAG:HC <%s>\n", p);
  // The sender appends the newline in place: it gets a copy with room for it,
  // never the unit buffer.
  std::vector<char> line(p, p + std::char_traits<char>::length(p));
  // Two zero bytes are added: one slot for the newline and one for the terminator. Example: "ABC"
  // becomes A B C \0 \0, so '\n' can go at index 3 while index 4 still ends the string.
  line.resize(line.size() + 2, '\0');
  Vlhcupdate(line.data());
}

void panelEepromWrites(ScpiWalk* w) {
  if (!scpi_tree_noParameter(w)) return;
  int cycles = 0;
  // cycles is read only through the out pointer and starts at 0.
  const int r = Vlhcupdate_getEepromWriteCycles(&cycles);
  // A non-zero entry result becomes the error, and no answer is written. Only success answers the
  // count.
  w->error = r != 0 ? r : scpi_tree_answer(w, "%d", cycles);
}

// ---- Modulation reports --------------------------------------------------------------

template <int (*Predicate)(void)>
void configurationReport(ScpiWalk* w) {
  // The parameters are not checked here. The answer is the predicate's int, printed as it stands.
  w->error = scpi_tree_answer(w, "%d", Predicate());
}

// ---- Generator service -------------------------------------------------------------
// Entries marked called run without the registration test: the default entry
// answers 0. Entries that start as null are still looked at.

template <auto* E>
bool present() {
  // The entry variable is read at call time, so an entry set after startup is seen.
  return *E != nullptr;
}

void alcSetpoint(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // A query that has parameters, or finds the getter absent, writes no answer.
    if (scpi_tree_noParameter(w) && present<&Device_getAlcSetpoint>())
      w->error = scpi_tree_answer(w, "%d", Device_getAlcSetpoint(w->device));
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int value = 0;
  // A parse error is reported even when the setter is absent. An absent setter makes a valid
  // setting do nothing.
  if ((w->error = scpi_str2int(p, &value)) != 0) return;
  if (present<&Device_setAlcSetpoint>()) w->error = Device_setAlcSetpoint(w->device, value);
}

void alcSoftware(ScpiWalk* w) {
  // With no parameters at all, the command acts as an event that runs the software ALC. Anything
  // else must be exactly one integer, the attenuation.
  if (_scpi_getParameters(w->cursor, 0) == 0) {
    if (present<&Device_softAlc>()) w->error = Device_softAlc(w->device);
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int value = 0;
  if ((w->error = scpi_str2int(p, &value)) != 0) return;
  if (present<&Device_setSoftAlcAttenuation>()) w->error = Device_setSoftAlcAttenuation(w->device, value);
}

template <auto* E>
void calledDouble(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  double value = 0;
  if ((w->error = scpi_str2double(p, &value)) != 0) return;
  // The value is converted before the presence test, so a bad number is reported even without an
  // entry.
  if (present<E>()) w->error = (*E)(w->device, value);
}

void fmCoupling(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int value = 0;
  if ((w->error = scpi_str2int(p, &value)) != 0) return;
  // Example: "1" or "-5" selects the AC entry, while "0" selects the DC entry. Whichever is chosen
  // is skipped if it is null.
  int (*entry)(Device*) = value != 0 ? Device_setFmCouplingAc : Device_setFmCouplingDc;
  if (entry) w->error = entry(w->device);
}

void fmPmAdc(ScpiWalk* w) {
  // No parameter check is made. An absent entry leaves w->error unchanged and writes no answer.
  if (present<&Device_getFmPmAdcValue>()) w->error = scpi_tree_answer(w, "%d", Device_getFmPmAdcValue(w->device));
}

void ftwOffset(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  unsigned value = 0;
  // The value must convert as unsigned, and the conversion's result is the error.
  if ((w->error = scpi_str2uint(p, &value)) != 0) return;
  if (present<&Device_setFtwOffset>()) w->error = Device_setFtwOffset(w->device, value);
}

int iqChunk(void* device, unsigned count, unsigned offset, void* data) {
  // Each piece the block receiver hands over goes to the RAM writer, with its count, offset and
  // data as given.
  return Device_writeIqModDataToRam(static_cast<Device*>(device), count, offset, data);
}
int iqDone(void* device, const char* path) {
  // Without a close entry the end of the transfer counts as success (0).
  return DEVICE_REGISTERED(Device_closeIqModDataToRam)
             ? Device_closeIqModDataToRam(static_cast<Device*>(device), path)
             : 0;
}

void iqData(ScpiWalk* w) {
  printd("DIAG:MOD:IQ:DATA\n");
  // Without a link there is no block channel, so no receive starts and w->error is left alone.
  if (!DEVICE_REGISTERED(Device_writeIqModDataToRam) || !w->link) return;
  char* header = nullptr;
  // Zero parameters leave the header null, and it is passed on as "". Otherwise exactly one
  // parameter is required.
  if (_scpi_getParameters(w->cursor, 0) != 0 && !scpi_tree_oneParameter(w, &header)) return;
  // The same device is the context for both the chunk callback and the done callback.
  scpi_exec_startBdReceive_handler(&w->link->rxBlock, iqChunk, w->device, iqDone, w->device,
                                   header ? header : "");
  // Starting the receive counts as success. The outcome of the data itself comes through iqChunk
  // and iqDone later.
  w->error = 0;
}

void phase(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getSysclkPhase)) return;
    // The outputs start at zero, so any value the entry leaves unwritten is answered as 0.
    double out[4] = {};
    const double r = Device_getSysclkPhase(w->device, &out[0], &out[1], &out[2], &out[3]);
    // The entry's own result is answered first, followed by the four outputs in order.
    w->error = scpi_tree_answer(w, "%f,%f,%f,%f,%f", r, out[0], out[1], out[2], out[3]);
    return;
  }
  if (!DEVICE_REGISTERED(Device_phaseReset)) return;
  // Missing or not a number: 0.
  int value = 0;
  char* p = nullptr;
  // A failed conversion also resets value, so a partly written number never reaches the board. A
  // bad parameter is never reported as an error.
  if (_scpi_getParameters(w->cursor, 1, &p) != 0 || scpi_str2int(p, &value) != 0) value = 0;
  w->error = Device_phaseReset(w->device, value);
}

// ---- Enumerations ------------------------------------------------------------------

constexpr ScpiEnumValue kFcpDirections[] = {
    {"SLAVe", "SLAV", &Device_isDiagFcpSlave, &Device_setDiagFcpSlave},
    {"MASTer", "MAST", &Device_isDiagFcpMaster, &Device_setDiagFcpMaster},
    {"LOOPback", "LOOP", &Device_isDiagFcpLoopback, &Device_setDiagFcpLoopback},
};
constexpr ScpiEnumValue kFsClocks[] = {
    {"INTernal", "INT", &Device_isFsClockInt, &Device_setFsClockInt},
    {"EXTernal", "EXT", &Device_isFsClockExt, &Device_setFsClockExt},
};
constexpr ScpiEnumValue kAmCalibrations[] = {
    {"SLA", "SLA", &Device_isAmCalibrationModeSla, &Device_setAmCalibrationModeSla},
    {"MLA", "MLA", &Device_isAmCalibrationModeMla, &Device_setAmCalibrationModeMla},
};
constexpr ScpiEnumValue kIqSources[] = {
    {"NONE", "NONE", &Device_isIqModSourceNone, &Device_setIqModSourceNone},
    {"RAM", "RAM", &Device_isIqModSourceRam, &Device_setIqModSourceRam},
};
// Each value pairs the long and short keyword with its test entry and its setter entry.
constexpr ScpiEnumValue kPhaseModes[] = {
    {"INITialize", "INIT", &Device_phsLink_isModeInit, &Device_phsLink_setModeInit},
    {"MASTer", "MAST", &Device_phsLink_isModeMaster, &Device_phsLink_setModeMaster},
    {"SLAVe", "SLAV", &Device_phsLink_isModeSlave, &Device_phsLink_setModeSlave},
};

// D is joined to each row path by literal concatenation and is undefined after the table.
#define D "DIAGnostic:"

// Constant IQ values: getter, MINimum, MAXimum, setter.
#define CONSTANT_IQ(K, N)                                                                               \
  scpi_row(D "MODulation:IQ:CIQ:" K, SCPI_BOTH,                                                         \
           scpi_double(&Device_getConstant##N, &Device_getConstant##N##Min, &Device_getConstant##N##Max, \
                       &Device_setConstant##N))

// Each row is a path, a query/setting kind and either a typed handler built by scpi_row or one of
// the functions above. The FCPO8BIT and FCPO16BIT LWM rows use the same entries as their TWM rows.
const ScpiRow kRows[] = {
    // Controller board, FS layer and front panel
    {D "BATTery", SCPI_QUERY, batteryVoltage},
    scpi_row(D "FAN", SCPI_SETTING, scpi_bool(nullptr, &Device_enableFan, &Device_disableFan)),
    scpi_row(D "FAN:DAC", SCPI_BOTH, scpi_double(&Device_getFanDac, nullptr, nullptr, &Device_setFanDac)),
    scpi_row(D "FAN:TEST", SCPI_BOTH,
             scpi_bool(&Device_isFanTestEnabled, &Device_enableFanTest, &Device_disableFanTest)),
    scpi_row(D "FCP:DIRection", SCPI_BOTH, scpi_enum(kFcpDirections)),
    scpi_row(D "FCPO8BIT", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setFcp8BitOutput)),
    scpi_row(D "FCPO8BIT:AWM", SCPI_SETTING, scpi_pow(nullptr, nullptr, nullptr, &Device_writeFcpAwM8Bit)),
    scpi_row(D "FCPO8BIT:FWM", SCPI_SETTING, scpi_freq(nullptr, nullptr, nullptr, &Device_writeFcpFwM8Bit)),
    scpi_row(D "FCPO8BIT:TWM", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_writeFcpTwM8Bit)),
    scpi_row(D "FCPO8BIT:LWM", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_writeFcpTwM8Bit)),
    scpi_row(D "FCPO16BIT", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setFcp16BitOutput)),
    {D "FCPO16BIT:AWM", SCPI_SETTING, fcpWord16<0>},
    {D "FCPO16BIT:FWM", SCPI_SETTING, fcpWord16<1>},
    {D "FCPO16BIT:TWM", SCPI_SETTING, fcpWord16<2>},
    {D "FCPO16BIT:LWM", SCPI_SETTING, fcpWord16<2>},
    scpi_row(D "FS:CLKS", SCPI_BOTH, scpi_enum(kFsClocks)),
    scpi_row(D "FS:LOG", SCPI_BOTH, scpi_bool(&Device_isFsLogEnabled, &Device_enableFsLog, &Device_disableFsLog)),
    {D "FS:REGister", SCPI_QUERY, fsRegister},
    {D "FS:SSTReam", SCPI_SETTING, fsSourceStream},
    {D "HC", SCPI_BOTH, panelLine},
    {D "HC:EE:WC", SCPI_QUERY, panelEepromWrites},
    scpi_row(D "IO:CLEar", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_clearIo)),
    scpi_row(D "IO:PHSTatus", SCPI_QUERY, scpi_bool(&Device_getPinStatePHSTATUS, nullptr, nullptr)),
    scpi_row(D "IO:RESet", SCPI_QUERY, scpi_bool(&Device_getPinStateRESET, nullptr, nullptr)),
    scpi_row(D "IO:SET", SCPI_SETTING, scpi_uint32(nullptr, nullptr, nullptr, &Device_setIo)),
    scpi_row(D "LED:ERRor", SCPI_SETTING, scpi_bool(nullptr, &Device_enableLedError, &Device_disableLedError)),
    {D "LED:OFF", SCPI_SETTING, ledLeaf<&Device_disableOutputLed>},
    {D "LED:ON", SCPI_SETTING, ledLeaf<&Device_enableOutputLed>},
    scpi_row(D "LED:READy", SCPI_SETTING, scpi_bool(nullptr, &Device_enableLedReady, &Device_disableLedReady)),
    scpi_row(D "LED:REMote", SCPI_SETTING, scpi_bool(nullptr, &Device_enableLedRemote, &Device_disableLedRemote)),

    // Generator service and the modulation reports
    scpi_row(D "ALC:ATTenuator", SCPI_BOTH,
             scpi_bool(&Device_isAlcAttenuatorEnabled, &Device_enableAlcAttenuator, &Device_disableAlcAttenuator)),
    scpi_row(D "ALC:COUPler", SCPI_SETTING, scpi_int(nullptr, nullptr, nullptr, &Device_setDetectorCoupler)),
    scpi_row(D "ALC:DAT", SCPI_BOTH, scpi_uint32(&Device_getAlcDat, nullptr, nullptr, &Device_setAlcDat)),
    scpi_row(D "ALC:MARGin", SCPI_BOTH, scpi_uint32(&Device_getAlcMargin, nullptr, nullptr, &Device_setAlcMargin)),
    {D "ALC:SETPoint", SCPI_BOTH, alcSetpoint},
    {D "ALC:SOFTware", SCPI_ANY, alcSoftware},
    scpi_row(D "AM:CALibration", SCPI_BOTH, scpi_enum(kAmCalibrations), nullptr, SCPI_MARK_PARAMETER_113),
    {D "AM:DEPTh", SCPI_SETTING, calledDouble<&Device_setAmDepthSlope>},
    {D "AM:PREWarp", SCPI_SETTING, calledDouble<&Device_setAmPrewarpSlope>},
    scpi_row(D "BOARd:POWer", SCPI_BOTH, scpi_pow(&Device_getBoardPower, nullptr, nullptr, &Device_setBoardPower)),
    scpi_row(D "ILS:AM:PREWarp", SCPI_SETTING, scpi_double(nullptr, nullptr, nullptr, &Device_setIlsAmPrewarp)),
    scpi_row(D "ILS:AM0:CORRection", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setIlsAm0Correction)),
    scpi_row(D "ILS:AM1:CORRection", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setIlsAm1Correction)),
    {D "MODulation", SCPI_QUERY, configurationReport<device_config_usesModulations>},
    {D "MODulation:ACDC", SCPI_SETTING, fmCoupling},
    {D "MODulation:ADC", SCPI_QUERY, fmPmAdc},
    {D "MODulation:AM", SCPI_QUERY, configurationReport<device_config_usesAmplitudeModulation>},
    {D "MODulation:FM", SCPI_QUERY, configurationReport<device_config_usesFrequencyModulation>},
    scpi_row(D "MODulation:IQ:CIQ:STATe", SCPI_BOTH,
             scpi_bool(&Device_isConstantIqEnabled, &Device_enableConstantIq, &Device_disableConstantIq)),
    CONSTANT_IQ("I", I),
    CONSTANT_IQ("Q", Q),
    CONSTANT_IQ("ANGLe", Angle),
    CONSTANT_IQ("AMPLitude", Amplitude),
    {D "MODulation:IQ:DATA", SCPI_SETTING, iqData},
    scpi_row(D "MODulation:IQ:PREscaler", SCPI_BOTH,
             scpi_uint32(&Device_getIqModPrescaler, &Device_getIqModPrescalerMin, &Device_getIqModPrescalerMax,
                         &Device_setIqModPrescaler)),
    scpi_row(D "MODulation:IQ:RATE", SCPI_BOTH, scpi_freq(&Device_getSampleRate, nullptr, nullptr, &Device_setSampleRate)),
    scpi_row(D "MODulation:IQ:SOURce", SCPI_BOTH, scpi_enum(kIqSources), nullptr, SCPI_MARK_NO_MATCH_0),
    scpi_row(D "MODulation:IQ:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIqModEnabled, &Device_enableIqMod, &Device_disableIqMod)),
    {D "MODulation:OFFSet", SCPI_SETTING, ftwOffset},
    {D "PM", SCPI_QUERY, configurationReport<device_config_usesPhaseModulation>},
    {D "PULM", SCPI_QUERY, configurationReport<device_config_usesPulseModulation>},
    {D "PHASe", SCPI_BOTH, phase},
    scpi_row(D "PHASe:ADC", SCPI_QUERY, scpi_uint32(&Device_getPdAdc, nullptr, nullptr, nullptr)),
    scpi_row(D "PHASe:ALIgn", SCPI_SETTING, scpi_call(&Device_align_phs)),
    scpi_row(D "PHASe:MODE", SCPI_BOTH, scpi_enum(kPhaseModes), nullptr, SCPI_MARK_PARAMETER_113),
    scpi_row(D "PHASe:SLIP", SCPI_SETTING, scpi_call(&Device_slip_phs)),
    scpi_row(D "VOR:FREQ", SCPI_BOTH, scpi_double(&Device_getVorCw, &Device_getVorCwMin, &Device_getVorCwMax, &Device_setVorCw)),
    scpi_row(D "VOR:AM:PREWarp", SCPI_SETTING, scpi_double(nullptr, nullptr, nullptr, &Device_setVorAmPrewarp)),
    scpi_row(D "VOR:AM0:CORRection", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setVorAm0Correction)),
    scpi_row(D "VOR:AM1:CORRection", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setVorAm1Correction)),
    scpi_row(D "VOR:BEARing:CORRection:PHASe", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setVorBearingCorrectionPhase)),
    scpi_row(D "VOR:BEARing:CORRection:WEIGht", SCPI_SETTING,
             scpi_double(nullptr, nullptr, nullptr, &Device_setVorBearingCorrectionWeight)),
};

#undef CONSTANT_IQ
#undef D

}  // namespace

// The extern declaration gives the const table external linkage, which a namespace-scope const
// would otherwise lack.
extern const ScpiTable scpi_diag_service_table;
// The table is built from kRows. The rows stay inside the anonymous namespace and are reached only
// through this table.
const ScpiTable scpi_diag_service_table = scpi_table(kRows);
