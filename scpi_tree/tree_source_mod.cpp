// The modulation groups of the [SOURce[n]:] branch that the analyzer shares
// with the generators: AM, FM, PM, FSK, NOISe, PHASe, CHIRp, PULM and the
// carrier service values. The analyzer registers almost none of their
// entries, yet the keywords still shape the stored path, the root walk and
// the command listing, so every row stays.
#include <cstring>

#include "foundation/hcupdate.h"
#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_source_leaves.h"

namespace {

// Both entries are called without the registration test: an unregistered
// getter answers 0, which is "HIGH".
void amHighpass(ScpiWalk* w) {
  // The query must carry no parameter and the setting exactly one. Neither branch reads or changes
  // the device when its check fails.
  if (scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    // A nonzero stored value answers LOW and zero answers HIGH. This reverses the setting branch
    // below, which stores 1 for LOW and 0 for HIGH, so the answer uses the words a setting
    // accepts. The answer call's result becomes the walk's error.
    w->error = scpi_tree_answerText(w, Device_getAmHighpass(w->device) ? "LOW" : "HIGH");
    return;
  }
  char* p = nullptr;
  // p stays null until scpi_tree_oneParameter hands over the single parameter. On a false result
  // the setting returns before any word is compared.
  if (!scpi_tree_oneParameter(w, &p)) return;
  // The words are tried in order, HIGH first. Only these two words reach the setter.
  if (scpi_isParam("HIGH", p))
    Device_setAmHighpass(w->device, 0);
  else if (scpi_isParam("LOW", p))
    Device_setAmHighpass(w->device, 1);
}

// The query writes the pattern straight into the answer; a parameter given
// with it is reported, the pattern is answered all the same.
void pulmBitstream(ScpiWalk* w) {
  // Query and setting each test their own device function for registration, so one direction can
  // be present without the other. An unregistered direction returns with no answer and w->error
  // untouched.
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getPulmBitstream)) return;
    // The parameter count is taken before the getter runs. It reaches w->error only after the
    // getter succeeds, so a failing getter's code takes its place.
    const int parameters = _scpi_getParameters(w->cursor, 0);
    // The getter writes the pattern into the answer buffer, with the buffer's size as its limit.
    // It returns the length it wrote or a negative error.
    const int n = Device_getPulmBitstream(w->device, w->answer, w->answerSize);
    // A length equal to the room is refused as well. With answerSize 64, n 63 is kept and n 64
    // answers nothing, so at least one byte always lies past an accepted answer.
    if (n < 0 || n >= w->answerSize) {
      // A failing getter, or one claiming more than the room, answers nothing.
      if (w->answerSize > 0) w->answer[0] = '\0';
      // Length and first byte are both cleared, so nothing of a partly written pattern goes out.
      // The size test keeps the write away from a buffer with no room at all.
      w->answerLength = 0;
      // A negative getter code is passed on unchanged. Only a length that overflows the room
      // becomes kScpiQueryError.
      w->error = n < 0 ? n : kScpiQueryError;
      // Returning here keeps the parameter count out of w->error.
      return;
    }
    // The length is the getter's own count, not a scan of the buffer for its end.
    w->answerLength = n;
    w->error = parameters;
    return;
  }
  // The setting path has its own registration test, independent of the getter's.
  if (!DEVICE_REGISTERED(Device_setPulmBitstream)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  // The single parameter goes to the device as the raw word, and the setter's return becomes the
  // walk's error.
  w->error = Device_setPulmBitstream(w->device, p);
}

// Called without the registration test; its result is not reported.
void pulmManual(ScpiWalk* w) {
  char* p = nullptr;
  int on = 0;
  // Without exactly one parameter nothing is converted or set.
  if (!scpi_tree_oneParameter(w, &p)) return;
  // w->error takes the conversion's code, so a word the conversion rejects is reported and the
  // device keeps its state.
  w->error = scpi_str2bool(p, &on);
  // The setter runs only on a zero code, and `on ? 1 : 0` folds any nonzero value the conversion
  // stored into 1.
  if (w->error == 0) Device_setPulmIntline(w->device, on ? 1 : 0);
}

// Each enum row gives the keyword, a short word, the test that tells whether the device is in that
// state, and the setter that puts it there. scpi_enum receives the whole array.
constexpr ScpiEnumValue kAmShapes[] = {
    {"SINE", "SINE", &Device_isAmInternalShapeSine, &Device_setAmInternalShapeSine},
    {"TRIangle", "TRI", &Device_isAmInternalShapeTriangle, &Device_setAmInternalShapeTriangle},
    {"SQUare", "SQU", &Device_isAmInternalShapeSquare, &Device_setAmInternalShapeSquare},
};
// AM, FM and PM each keep their own source table with the same two keywords, because each row must
// call its own group's test and setter.
constexpr ScpiEnumValue kAmSources[] = {
    {"INTernal", "INT", &Device_isAmSourceInternal, &Device_setAmSourceInternal},
    {"EXTernal", "EXT", &Device_isAmSourceExternal, &Device_setAmSourceExternal},
};
constexpr ScpiEnumValue kFmCouplings[] = {
    {"AC", "AC", &Device_isFmCouplingAc, &Device_setFmCouplingAc},
    {"DC", "DC", &Device_isFmCouplingDc, &Device_setFmCouplingDc},
};
// FM and PM offer five shapes where AM offers three: RU and RD add the ramp-up and ramp-down
// shapes.
constexpr ScpiEnumValue kFmShapes[] = {
    {"SINE", "SINE", &Device_isFmInternalShapeSine, &Device_setFmInternalShapeSine},
    {"TRIangle", "TRI", &Device_isFmInternalShapeTriangle, &Device_setFmInternalShapeTriangle},
    {"SQUare", "SQU", &Device_isFmInternalShapeSquare, &Device_setFmInternalShapeSquare},
    {"RU", "RU", &Device_isFmInternalShapeRampup, &Device_setFmInternalShapeRampup},
    {"RD", "RD", &Device_isFmInternalShapeRampdown, &Device_setFmInternalShapeRampdown},
};
constexpr ScpiEnumValue kFmSources[] = {
    {"INTernal", "INT", &Device_isFmSourceInternal, &Device_setFmSourceInternal},
    {"EXTernal", "EXT", &Device_isFmSourceExternal, &Device_setFmSourceExternal},
};
constexpr ScpiEnumValue kPmShapes[] = {
    {"SINE", "SINE", &Device_isPmInternalShapeSine, &Device_setPmInternalShapeSine},
    {"TRIangle", "TRI", &Device_isPmInternalShapeTriangle, &Device_setPmInternalShapeTriangle},
    {"SQUare", "SQU", &Device_isPmInternalShapeSquare, &Device_setPmInternalShapeSquare},
    {"RU", "RU", &Device_isPmInternalShapeRampup, &Device_setPmInternalShapeRampup},
    {"RD", "RD", &Device_isPmInternalShapeRampdown, &Device_setPmInternalShapeRampdown},
};
constexpr ScpiEnumValue kPmSources[] = {
    {"INTernal", "INT", &Device_isPmSourceInternal, &Device_setPmSourceInternal},
    {"EXTernal", "EXT", &Device_isPmSourceExternal, &Device_setPmSourceExternal},
};
// CW repeats FIXed's short word, test and setter, so the two keywords are two names for one fixed
// mode. SWEep and LIST each have their own.
constexpr ScpiEnumValue kPhaseModes[] = {
    {"FIXed", "FIX", &Device_isPhaseModeFixed, &Device_setPhaseModeFixed},
    {"CW", "FIX", &Device_isPhaseModeFixed, &Device_setPhaseModeFixed},
    {"SWEep", "SWE", &Device_isPhaseModeSweep, &Device_setPhaseModeSweep},
    {"LIST", "LIST", &Device_isPhaseModeList, &Device_setPhaseModeList},
};
constexpr ScpiEnumValue kPhaseStabilities[] = {
    {"NORMal", "NORM", &Device_isPhaseStabilityModeNormal, &Device_setPhaseStabilityModeNormal},
    {"HIReference", "HIR", &Device_isPhaseStabilityModeHighIntRef, &Device_setPhaseStabilityModeHighIntRef},
    {"HIFeedback", "HIF", &Device_isPhaseStabilityModeHighIntFb, &Device_setPhaseStabilityModeHighIntFb},
};
// UD and DU call the up-down and down-up device functions. UP and DOWN are the one-way directions.
constexpr ScpiEnumValue kChirpDirections[] = {
    {"UP", "UP", &Device_isChirpDirectionUp, &Device_setChirpDirectionUp},
    {"UD", "UD", &Device_isChirpDirectionUpDown, &Device_setChirpDirectionUpDown},
    {"DOWN", "DOWN", &Device_isChirpDirectionDown, &Device_setChirpDirectionDown},
    {"DU", "DU", &Device_isChirpDirectionDownUp, &Device_setChirpDirectionDownUp},
};
constexpr ScpiEnumValue kChirpModes[] = {
    {"AUTO", "AUTO", &Device_isChirpModeAuto, &Device_setChirpModeAuto},
    {"MANual", "MAN", &Device_isChirpModeManual, &Device_setChirpModeManual},
};
// The two bit orders of the pattern, most significant or least significant bit first, as the
// device functions name them.
constexpr ScpiEnumValue kBitstreamDirections[] = {
    {"MSBFirst", "MSBF", &Device_isPulmBitstreamDirectionMsbfirst, &Device_setPulmBitstreamDirectionMsbfirst},
    {"LSBFirst", "LSBF", &Device_isPulmBitstreamDirectionLsbfirst, &Device_setPulmBitstreamDirectionLsbfirst},
};
// BANDwidth's short word is BWID, not the capitals of its keyword. BWIDth duplicates that row, so
// both spellings reach the same test and setter.
constexpr ScpiEnumValue kPulmModes[] = {
    {"RATio", "RAT", &Device_isPulmModeRatio, &Device_setPulmModeRatio},
    {"BANDwidth", "BWID", &Device_isPulmModeBandwidth, &Device_setPulmModeBandwidth},
    {"BWIDth", "BWID", &Device_isPulmModeBandwidth, &Device_setPulmModeBandwidth},
};
constexpr ScpiEnumValue kPulmPolarities[] = {
    {"NORMal", "NORM", &Device_isPulmPolarityNormal, &Device_setPulmPolarityNormal},
    {"INVerted", "INV", &Device_isPulmPolarityInverted, &Device_setPulmPolarityInverted},
};
// PULM has three sources where AM, FM and PM have two. The third is BITStream.
constexpr ScpiEnumValue kPulmSources[] = {
    {"INTernal", "INT", &Device_isPulmSourceInternal, &Device_setPulmSourceInternal},
    {"EXTernal", "EXT", &Device_isPulmSourceExternal, &Device_setPulmSourceExternal},
    {"BITStream", "BITS", &Device_isPulmSourceBitstream, &Device_setPulmSourceBitstream},
};

// S joins each path by literal concatenation: S "AM:HPASs" becomes the single string
// "[SOURce[n]:]AM:HPASs". Both macros are undefined right after the table, so neither leaks past
// it.
#define S "[SOURce[n]:]"
// DBLUNIT pastes the name into four function names. DBLUNIT(AmDepth, unitRatio) becomes the leaf
// over Device_getAmDepth, Device_getAmDepthMin, Device_getAmDepthMax and Device_setAmDepth with
// &unitRatio. It therefore fits only quantities that have all four functions under exactly those
// names.
#define DBLUNIT(name, units)                                                                                  \
  scpi_tree_dblunitLeaf<&Device_get##name, &Device_get##name##Min, &Device_get##name##Max, &Device_set##name, \
                        &units>

// Rows take two shapes. A brace row names a handler directly, either a function above or a
// template leaf, plus an optional hcupdate hook. scpi_row wraps a descriptor from scpi_enum,
// scpi_bool, scpi_freq and the like, then an optional hook and marker, with nullptr holding the
// hook's place when only a marker follows. SCPI_SETTING rows pass a null getter and SCPI_QUERY
// rows a null setter. Null limits appear where no limit functions are given. The CHIRp STARt and
// STOP limits, and all PULM FREQuency and PERiod rows, share their device calls or hooks.
const ScpiRow kRows[] = {
    // AM; AM alone reaches the depth.
    {S "AM[:DEPTh]", SCPI_BOTH, DBLUNIT(AmDepth, unitRatio), hcupdate_amDepth},
    {S "AM:HPASs", SCPI_BOTH, amHighpass},
    scpi_row(S "AM:INTernal:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getAmInternalFrequency, &Device_getAmInternalFrequencyMin,
                       &Device_getAmInternalFrequencyMax, &Device_setAmInternalFrequency),
             hcupdate_amInternalFrequency),
    scpi_row(S "AM:INTernal:SHAPe", SCPI_BOTH, scpi_enum(kAmShapes), nullptr, SCPI_MARK_PARAMETER_113),
    scpi_row(S "AM:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getAmSensitivity, nullptr, nullptr, &Device_setAmSensitivity),
             hcupdate_amSensitivity),
    scpi_row(S "AM:SOURce", SCPI_BOTH, scpi_enum(kAmSources), hcupdate_amSource, SCPI_MARK_PARAMETER_113),
    scpi_row(S "AM:STATe", SCPI_BOTH, scpi_bool(&Device_isAmEnabled, &Device_enableAm, &Device_disableAm),
             hcupdate_amState),

    // FM
    scpi_row(S "FM:COUPling", SCPI_BOTH, scpi_enum(kFmCouplings), hcupdate_fmCoupling, SCPI_MARK_PARAMETER_113),
    {S "FM:DEViation", SCPI_BOTH, DBLUNIT(FmDeviation, unitFrequency), hcupdate_fmDeviation},
    {S "FM:INTernal:FREQuency", SCPI_BOTH, DBLUNIT(FmInternalFrequency, unitFrequency),
     hcupdate_fmInternalFrequency},
    scpi_row(S "FM:INTernal:SHAPe", SCPI_BOTH, scpi_enum(kFmShapes)),
    scpi_row(S "FM:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getFmSensitivity, &Device_getFmSensitivityMin, &Device_getFmSensitivityMax,
                         &Device_setFmSensitivity),
             hcupdate_fmSensitivity),
    scpi_row(S "FM:SOURce", SCPI_BOTH, scpi_enum(kFmSources), hcupdate_fmSource, SCPI_MARK_PARAMETER_113),
    scpi_row(S "FM:STATe", SCPI_BOTH, scpi_bool(&Device_isFmEnabled, &Device_enableFm, &Device_disableFm),
             hcupdate_fmState),

    // PM
    {S "PM:DEViation", SCPI_BOTH, DBLUNIT(PmDeviation, unitFrequency), hcupdate_pmDeviation},
    {S "PM:INTernal:FREQuency", SCPI_BOTH, DBLUNIT(PmInternalFrequency, unitFrequency),
     hcupdate_pmInternalFrequency},
    scpi_row(S "PM:INTernal:SHAPe", SCPI_BOTH, scpi_enum(kPmShapes)),
    scpi_row(S "PM:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getPmSensitivity, &Device_getPmSensitivityMin, &Device_getPmSensitivityMax,
                         &Device_setPmSensitivity),
             hcupdate_pmSensitivity),
    scpi_row(S "PM:SOURce", SCPI_BOTH, scpi_enum(kPmSources), hcupdate_pmSource, SCPI_MARK_PARAMETER_113),
    scpi_row(S "PM:STATe", SCPI_BOTH, scpi_bool(&Device_isPmEnabled, &Device_enablePm, &Device_disablePm),
             hcupdate_pmState),

    // FSK and NOISe
    {S "FSK:DEViation", SCPI_BOTH, DBLUNIT(FskDeviation, unitFrequency)},
    scpi_row(S "FSK:STATe", SCPI_BOTH, scpi_bool(&Device_isFskEnabled, &Device_enableFsk, &Device_disableFsk)),
    scpi_row(S "NOISe:STATe", SCPI_BOTH,
             scpi_bool(&Device_isNoiseEnabled, &Device_enableNoise, &Device_disableNoise)),
    scpi_row(S "NOISe:POWer", SCPI_BOTH,
             scpi_bool(&Device_isNoisePowerHigh, &Device_setNoisePowerHigh, &Device_setNoisePowerLow)),

    // PHASe; PHASe alone reaches the adjustment.
    scpi_row(S "PHASe[:ADJust]", SCPI_BOTH,
             scpi_angle(&Device_getPhaseFixed, nullptr, nullptr, &Device_setPhaseFixed), hcupdate_phaseFixed),
    scpi_row(S "PHASe:CENTer", SCPI_BOTH, scpi_angle(&Device_getPhaseCenter, nullptr, nullptr, &Device_setPhaseCenter)),
    scpi_row(S "PHASe:COMPensation", SCPI_BOTH,
             scpi_time(&Device_getPhaseCompensation, &Device_getPhaseCompensationMin,
                       &Device_getPhaseCompensationMax, &Device_setPhaseCompensation)),
    // An event whose parameters are not looked at.
    scpi_row(S "PHASe:MEMory:RESTart", SCPI_SETTING, scpi_call(&Device_restartPhaseMemory)),
    scpi_row(S "PHASe:MODE", SCPI_BOTH, scpi_enum(kPhaseModes), nullptr, SCPI_MARK_PARAMETER_113),
    scpi_row(S "PHASe:SPAN", SCPI_BOTH, scpi_angle(&Device_getPhaseSpan, nullptr, nullptr, &Device_setPhaseSpan)),
    scpi_row(S "PHASe:STARt", SCPI_BOTH, scpi_angle(&Device_getPhaseStart, nullptr, nullptr, &Device_setPhaseStart)),
    scpi_row(S "PHASe:STEP", SCPI_BOTH, scpi_angle(&Device_getPhaseStep, nullptr, nullptr, &Device_setPhaseStep)),
    scpi_row(S "PHASe:STOP", SCPI_BOTH, scpi_angle(&Device_getPhaseStop, nullptr, nullptr, &Device_setPhaseStop)),
    scpi_row(S "PHASe:STABility", SCPI_BOTH, scpi_enum(kPhaseStabilities)),

    // CHIRp
    scpi_row(S "CHIRp:BLANking", SCPI_BOTH,
             scpi_bool(&Device_isChirpBlankingEnabled, &Device_enableChirpBlanking, &Device_disableChirpBlanking),
             hcupdate_chirpBlanking),
    {S "CHIRp:COUNt", SCPI_BOTH,
     scpi_tree_countLeaf<&Device_getChirpCount, &Device_getChirpCountMin, &Device_getChirpCountMax,
                         &Device_setChirpCount>,
     hcupdate_chirpCount},
    scpi_row(S "CHIRp:DIRection", SCPI_BOTH, scpi_enum(kChirpDirections), hcupdate_chirpDirection,
             SCPI_MARK_PARAMETER_113),
    scpi_row(S "CHIRp:DWELl", SCPI_BOTH,
             scpi_time(&Device_getChirpDwellTime, &Device_getChirpDwellTimeMin, &Device_getChirpDwellTimeMax,
                       &Device_setChirpDwellTime)),
    scpi_row(S "CHIRp:MODE", SCPI_BOTH, scpi_enum(kChirpModes), nullptr, SCPI_MARK_PARAMETER_113),
    scpi_row(S "CHIRp:MULTichannel", SCPI_BOTH,
             scpi_bool(&Device_isChirpMultichannelEnabled, &Device_enableChirpMultichannel,
                       &Device_disableChirpMultichannel)),
    scpi_row(S "CHIRp:PERiod", SCPI_BOTH,
             scpi_time(&Device_getChirpPeriod, &Device_getChirpPeriodMin, &Device_getChirpPeriodMax,
                       &Device_setChirpPeriod)),
    scpi_row(S "CHIRp:POINts", SCPI_BOTH,
             scpi_uint32(&Device_getChirpPoints, &Device_getChirpPointsMin, &Device_getChirpPointsMax,
                         &Device_setChirpPoints)),
    // The chirp's limits are the analyzer's frequency range.
    scpi_row(S "CHIRp:STARt", SCPI_BOTH,
             scpi_freq(&Device_getChirpFrequencyStart, &Device_getFrequencyMin, &Device_getFrequencyMax,
                       &Device_setChirpFrequencyStart)),
    scpi_row(S "CHIRp:STOP", SCPI_BOTH,
             scpi_freq(&Device_getChirpFrequencyStop, &Device_getFrequencyMin, &Device_getFrequencyMax,
                       &Device_setChirpFrequencyStop)),
    scpi_row(S "CHIRp:TIME", SCPI_BOTH,
             scpi_time(&Device_getChirpTime, &Device_getChirpTimeMin, &Device_getChirpTimeMax, &Device_setChirpTime),
             hcupdate_chirpTime),

    // PULM
    {S "PULM:BITStream", SCPI_BOTH, pulmBitstream},
    scpi_row(S "PULM:BITStream:BITS", SCPI_BOTH,
             scpi_uint32(&Device_getPulmBitstreamBits, nullptr, nullptr, &Device_setPulmBitstreamBits)),
    scpi_row(S "PULM:BITStream:DIRection", SCPI_BOTH, scpi_enum(kBitstreamDirections), nullptr,
             SCPI_MARK_NO_MATCH_0),
    scpi_row(S "PULM:BITStream:RATE", SCPI_BOTH,
             scpi_freq(&Device_getPulmBitstreamRate, nullptr, nullptr, &Device_setPulmBitstreamRate)),
    scpi_row(S "PULM:BITStream:STARtbit", SCPI_BOTH,
             scpi_uint32(&Device_getPulmBitstreamStartbit, nullptr, nullptr, &Device_setPulmBitstreamStartbit)),
    scpi_row(S "PULM:BITStream:TIME", SCPI_BOTH,
             scpi_time(&Device_getPulmBitstreamTime, nullptr, nullptr, &Device_setPulmBitstreamTime)),
    scpi_row(S "PULM:BITStream:TIME:JUMP", SCPI_SETTING,
             scpi_time(nullptr, nullptr, nullptr, &Device_setPulmBitstreamTimeJump)),
    scpi_row(S "PULM:INTernal:DOUBle:DELay", SCPI_BOTH,
             scpi_time(&Device_getPulseDelay2, &Device_getPulseDelayMin, &Device_getPulseDelayMax,
                       &Device_setPulseDelay2)),
    scpi_row(S "PULM:INTernal:DOUBle:STATe", SCPI_BOTH,
             scpi_bool(&Device_isPulse2Enabled, &Device_enablePulse2, &Device_disablePulse2)),
    scpi_row(S "PULM:INTernal:DOUBle:WIDTh", SCPI_BOTH,
             scpi_time(&Device_getPulseWidth2, &Device_getPulmInternalPulseWidthMin,
                       &Device_getPulmInternalPulseWidthMax, &Device_setPulseWidth2)),
    scpi_row(S "PULM:INTernal:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getPulmInternalFrequency, &Device_getPulmInternalFrequencyMin,
                       &Device_getPulmInternalFrequencyMax, &Device_setPulmInternalFrequency),
             hcupdate_pulmInternalPeriod),
    scpi_row(S "PULM:INTernal:FREQuency:JUMP", SCPI_SETTING,
             scpi_freq(nullptr, nullptr, nullptr, &Device_setPulmInternalFrequencyJump), hcupdate_pulmInternalPeriod),
    scpi_row(S "PULM:INTernal:PERiod", SCPI_BOTH,
             scpi_time(&Device_getPulmInternalPeriod, &Device_getPulmInternalPeriodMin,
                       &Device_getPulmInternalPeriodMax, &Device_setPulmInternalPeriod),
             hcupdate_pulmInternalPeriod),
    scpi_row(S "PULM:INTernal:PERiod:JUMP", SCPI_SETTING,
             scpi_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPeriodJump), hcupdate_pulmInternalPeriod),
    // PWIDth and WIDTh are one width with one JUMP.
    scpi_row(S "PULM:INTernal:PWIDth", SCPI_BOTH,
             scpi_time(&Device_getPulmInternalPulseWidth, &Device_getPulmInternalPulseWidthMin,
                       &Device_getPulmInternalPulseWidthMax, &Device_setPulmInternalPulseWidth),
             hcupdate_pulmInternalPulseWidth),
    scpi_row(S "PULM:INTernal:PWIDth:JUMP", SCPI_SETTING,
             scpi_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPulseWidthJump),
             hcupdate_pulmInternalPulseWidth),
    scpi_row(S "PULM:INTernal:WIDTh", SCPI_BOTH,
             scpi_time(&Device_getPulmInternalPulseWidth, &Device_getPulmInternalPulseWidthMin,
                       &Device_getPulmInternalPulseWidthMax, &Device_setPulmInternalPulseWidth),
             hcupdate_pulmInternalPulseWidth),
    scpi_row(S "PULM:INTernal:WIDTh:JUMP", SCPI_SETTING,
             scpi_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPulseWidthJump),
             hcupdate_pulmInternalPulseWidth),
    {S "PULM:INTernal:MANual", SCPI_SETTING, pulmManual},
    // The time base is the smallest pulse width.
    scpi_row(S "PULM:INTernal:TBASe", SCPI_QUERY,
             scpi_time(&Device_getPulmInternalPulseWidthMin, nullptr, nullptr, nullptr)),
    scpi_row(S "PULM:INTernal:TRIPle:DELay", SCPI_BOTH,
             scpi_time(&Device_getPulseDelay3, &Device_getPulseDelayMin, &Device_getPulseDelayMax,
                       &Device_setPulseDelay3)),
    scpi_row(S "PULM:INTernal:TRIPle:STATe", SCPI_BOTH,
             scpi_bool(&Device_isPulse3Enabled, &Device_enablePulse3, &Device_disablePulse3)),
    scpi_row(S "PULM:INTernal:TRIPle:WIDTh", SCPI_BOTH,
             scpi_time(&Device_getPulseWidth3, &Device_getPulmInternalPulseWidthMin,
                       &Device_getPulmInternalPulseWidthMax, &Device_setPulseWidth3)),
    scpi_row(S "PULM:MODE", SCPI_BOTH, scpi_enum(kPulmModes), nullptr, SCPI_MARK_NO_MATCH_0),
    scpi_row(S "PULM:OUTPut:VIDeo:SOURce", SCPI_BOTH,
             scpi_uint32(&Device_getPulmVideoOutputSource, &Device_getPulmVideoOutputSourceMin,
                         &Device_getPulmVideoOutputSourceMax, &Device_setPulmVideoOutputSource)),
    scpi_row(S "PULM:POLarity", SCPI_BOTH, scpi_enum(kPulmPolarities), hcupdate_pulmPolarity, SCPI_MARK_NO_MATCH_0),
    scpi_row(S "PULM:SOURce", SCPI_BOTH, scpi_enum(kPulmSources), hcupdate_pulmSource, SCPI_MARK_PARAMETER_113),
    scpi_row(S "PULM:STATe", SCPI_BOTH, scpi_bool(&Device_isPulmEnabled, &Device_enablePulm, &Device_disablePulm),
             hcupdate_pulmState),

    // CARRier
    scpi_row(S "CARRier:ALC:ADC", SCPI_QUERY, scpi_uint32(&Device_getCarrierAlcAdc, nullptr, nullptr, nullptr)),
    scpi_row(S "CARRier:ALC:DAC", SCPI_BOTH,
             scpi_uint32(&Device_getCarrierAlcDac, nullptr, nullptr, &Device_setCarrierAlcDac)),
    scpi_row(S "CARRier:DAT", SCPI_BOTH, scpi_uint32(&Device_getCarrierDat, nullptr, nullptr, &Device_setCarrierDat)),
    scpi_row(S "CARRier:REFerence:DAT", SCPI_BOTH,
             scpi_uint32(&Device_getCarrierReferenceDat, nullptr, nullptr, &Device_setCarrierReferenceDat)),
    scpi_row(S "CARRier:REFerence:STATe", SCPI_BOTH,
             scpi_bool(&Device_isCarrierReferenceEnabled, &Device_enableCarrierReference,
                       &Device_disableCarrierReference)),
    scpi_row(S "CARRier:STATe", SCPI_BOTH,
             scpi_bool(&Device_isCarrierEnabled, &Device_enableCarrier, &Device_disableCarrier)),
};

#undef DBLUNIT
#undef S

}  // namespace

// The extern declaration gives the const table external linkage, which a namespace-scope const
// object would otherwise lack in C++. Other files can then reach it by this name.
extern const ScpiTable scpi_source_mod_table;
// The exported table is built from kRows, the only rows this file defines.
const ScpiTable scpi_source_mod_table = scpi_table(kRows);
