/*
 * Formats the daemon's state pushes as SCPI lines and writes them to the front panel through
 * Vlhc_writeAsync. Vlhcupdate_init stores the panel record and registers pushSink with hcupdate,
 * so it must run before any push. pushSink first handles ids that have their own case, then looks
 * the id up in three tables. kFixed gives a constant line, kSingle a header and a typed getter,
 * and kEnum a list of member lines, each with its own predicate. An id found nowhere returns 0.
 * The settings and constants pushes send the kSettings list and kTouchConstants, and the battery
 * helpers push a new level only when it changes.
 */
#include "remote/vlhcupdate.h"
#include "foundation/scpi_errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_stringconv.h"
#include "remote/vlhc.h"
#include "remote/vlsocket.h"

// Set only by Vlhcupdate_init; until then it is null, and both Vlhc_connected and Vlhc_writeAsync
// return without effect.
Vlhc* vlhcs;

namespace {

// The size of each line buffer, so every line sent through sendLine, sendTyped or sendDoubleArray
// is at most 1023 bytes including its newline.
constexpr int kLineSize = 1024;

// The Sender chooses both the getter type that load and usable cast to and the formatter in
// sendTyped; kAngle and kTime share the double* getter type and differ only in formatting.
enum Sender { kState, kUint32, kDouble, kAngle, kTime, kPow, kFreq };

// Erases the type of the address of a Device_ function-pointer variable; load casts it back
// according to the row's Sender, so a row's Sender must match the real type of its getter.
template <class F>
constexpr const void* slotOf(F* slot) {
  return static_cast<const void*>(slot);
}

// A row keeps the address of its table entry, read when the push runs:
// registrars fill the table after the rows are built.
struct SingleRow {
  HcupdateId id;
  // The text placed before the space and the formatted value.
  const char* header;
  Sender sender;
  // The address of the Device_ function-pointer variable, not its value; it is dereferenced in
  // load at each push.
  const void* slot;
};

// Builds a SingleRow, passing the getter variable's address through slotOf.
#define S(id, header, sender, slot) {id, header, sender, slotOf(slot)}
// findSingle scans this array in order and takes the first match, so a duplicated id would hide
// its later rows.
constexpr SingleRow kSingle[] = {
    S(HCUPDATE_ID_hcupdate_vorIdentState, "VOR:IDEN:STAT", kState, &Device_isVorIdentEnabled),
    S(HCUPDATE_ID_hcupdate_vorIdentDepth, "VOR:IDEN:DEPT", kDouble, &Device_getVorIdentDepth),
    S(HCUPDATE_ID_hcupdate_ilsLocIdentDepth, "ILS:LOC:IDEN:DEPT", kDouble, &Device_getIlsLocIdentDepth),
    S(HCUPDATE_ID_hcupdate_ilsGsIdentDepth, "ILS:GS:IDEN:DEPT", kDouble, &Device_getIlsGsIdentDepth),
    S(HCUPDATE_ID_hcupdate_iqState, "DIAG:MOD:IQ:CIQ:STAT", kState, &Device_isConstantIqEnabled),
    S(HCUPDATE_ID_hcupdate_dmeDeadtimeState, "DME:DEAD:STAT", kState, &Device_isAvioDmeDeadtimeStateEnabled),
    S(HCUPDATE_ID_hcupdate_dmeInterfState, "DME:INT:STAT", kState, &Device_isAvioDmeInterfStateEnabled),
    S(HCUPDATE_ID_hcupdate_dmeEchoState, "DME:ECHO:STAT", kState, &Device_isAvioDmeEchoStateEnabled),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseState, "DME:APUL:STAT", kState, &Device_isAvioDmeAddPulseStatusEnabled),
    S(HCUPDATE_ID_hcupdate_dmeState, "DME:STAT", kState, &Device_isAvioDmeStatusEnabled),
    S(HCUPDATE_ID_hcupdate_ilsLocState, "ILS:LOC:STAT", kState, &Device_isIlsLocModulationEnabled),
    S(HCUPDATE_ID_hcupdate_ilsGsState, "ILS:GS:STAT", kState, &Device_isIlsGsModulationEnabled),
    S(HCUPDATE_ID_hcupdate_vorState, "VOR:STAT", kState, &Device_isVorModulationEnabled),
    S(HCUPDATE_ID_hcupdate_chirpBlanking, "CHIR:BLAN", kState, &Device_isChirpBlankingEnabled),
    S(HCUPDATE_ID_hcupdate_initiateContinuous, "INIT:CONT", kState, &Device_isInitiateContinuousEnabled),
    S(HCUPDATE_ID_hcupdate_lfoState, "LFO:STAT", kState, &Device_isFuncoutEnabled),
    S(HCUPDATE_ID_hcupdate_amState, "AM:STAT", kState, &Device_isAmEnabled),
    S(HCUPDATE_ID_hcupdate_pmState, "PM:STAT", kState, &Device_isPmEnabled),
    S(HCUPDATE_ID_hcupdate_fmState, "FM:STAT", kState, &Device_isFmEnabled),
    S(HCUPDATE_ID_hcupdate_rfOutputState, "OUTP:STAT", kState, &Device_isRfEnabled),
    S(HCUPDATE_ID_hcupdate_chirpCount, "CHIR:COUN", kUint32, &Device_getChirpCount),
    S(HCUPDATE_ID_hcupdate_listCount, "LIST:COUN", kUint32, &Device_getListCount),
    S(HCUPDATE_ID_hcupdate_sweepCount, "SWE:COUN", kUint32, &Device_getSweepCount),
    S(HCUPDATE_ID_hcupdate_sweepPoints, "SWE:POIN", kUint32, &Device_getSweepPoints),
    S(HCUPDATE_ID_hcupdate_vorBear, "VOR:BEAR", kAngle, &Device_getVorBearing),
    S(HCUPDATE_ID_hcupdate_phaseFixed, "PHAS", kDouble, &Device_getPhase),
    S(HCUPDATE_ID_hcupdate_iqAmplitude, "DIAG:MOD:IQ:CIQ:AMPL", kDouble, &Device_getConstantAmplitude),
    S(HCUPDATE_ID_hcupdate_iqAngle, "DIAG:MOD:IQ:CIQ:ANGL", kDouble, &Device_getConstantAngle),
    S(HCUPDATE_ID_hcupdate_iqQ, "DIAG:MOD:IQ:CIQ:Q", kDouble, &Device_getConstantQ),
    S(HCUPDATE_ID_hcupdate_iqI, "DIAG:MOD:IQ:CIQ:I", kDouble, &Device_getConstantI),
    S(HCUPDATE_ID_hcupdate_ilsLocSdm, "ILS:LOC:SDM", kDouble, &Device_getIlsLocSdm),
    S(HCUPDATE_ID_hcupdate_ilsLocDdm, "ILS:LOC:DDM", kDouble, &Device_getIlsLocDdm),
    S(HCUPDATE_ID_hcupdate_ilsLocAm1, "ILS:LOC:AM1", kDouble, &Device_getIlsLocAm1),
    S(HCUPDATE_ID_hcupdate_ilsLocAm0, "ILS:LOC:AM0", kDouble, &Device_getIlsLocAm0),
    S(HCUPDATE_ID_hcupdate_ilsGsSdm, "ILS:GS:SDM", kDouble, &Device_getIlsGsSdm),
    S(HCUPDATE_ID_hcupdate_ilsGsDdm, "ILS:GS:DDM", kDouble, &Device_getIlsGsDdm),
    S(HCUPDATE_ID_hcupdate_ilsGsAm1, "ILS:GS:AM1", kDouble, &Device_getIlsGsAm1),
    S(HCUPDATE_ID_hcupdate_ilsGsAm0, "ILS:GS:AM0", kDouble, &Device_getIlsGsAm0),
    S(HCUPDATE_ID_hcupdate_vorFmInd, "VOR:FM:IND", kDouble, &Device_getVorFmIndex),
    S(HCUPDATE_ID_hcupdate_vorAm1, "VOR:AM1", kDouble, &Device_getVorAm1),
    S(HCUPDATE_ID_hcupdate_vorAm0, "VOR:AM0", kDouble, &Device_getVorAm0),
    S(HCUPDATE_ID_hcupdate_lfoAmplitude, "LFO:AMPL", kDouble, &Device_getLfgAmplitude),
    S(HCUPDATE_ID_hcupdate_amDepth, "AM:DEPT", kDouble, &Device_getAmDepth),
    S(HCUPDATE_ID_hcupdate_amSensitivity, "AM:SENS", kDouble, &Device_getAmSensitivity),
    S(HCUPDATE_ID_hcupdate_pmSensitivity, "PM:SENS", kDouble, &Device_getPmSensitivity),
    S(HCUPDATE_ID_hcupdate_pmInternalFrequency, "PM:INT:FREQ", kDouble, &Device_getPmInternalFrequency),
    S(HCUPDATE_ID_hcupdate_pmDeviation, "PM:DEV", kDouble, &Device_getPmDeviation),
    S(HCUPDATE_ID_hcupdate_fmSensitivity, "FM:SENS", kDouble, &Device_getFmSensitivity),
    S(HCUPDATE_ID_hcupdate_fmInternalFrequency, "FM:INT:FREQ", kDouble, &Device_getFmInternalFrequency),
    S(HCUPDATE_ID_hcupdate_fmDeviation, "FM:DEV", kDouble, &Device_getFmDeviation),
    S(HCUPDATE_ID_hcupdate_dmeDeadtimeDelay, "DME:DEAD:DEL", kTime, &Device_getAvioDmeDeadtimeDelay),
    S(HCUPDATE_ID_hcupdate_dmeInterfDelay, "DME:INT:DEL", kTime, &Device_getAvioDmeInterfDelay),
    S(HCUPDATE_ID_hcupdate_dmeEchoDelay, "DME:ECHO:DEL", kTime, &Device_getAvioDmeEchoDelay),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseDelay, "DME:APUL:DEL", kTime, &Device_getAvioDmeAddPulseDelay),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseSpacing, "DME:APUL:PSPA", kTime, &Device_getAvioDmeAddPulseSpac),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseFall, "DME:APUL:PFAL", kTime, &Device_getAvioDmeAddPulseFall),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseRise, "DME:APUL:PRIS", kTime, &Device_getAvioDmeAddPulseRise),
    S(HCUPDATE_ID_hcupdate_dmeAddPulseWidth, "DME:APUL:PWID", kTime, &Device_getAvioDmeAddPulseWidth),
    S(HCUPDATE_ID_hcupdate_dmeMainPulseSpacing, "DME:PSPA", kTime, &Device_getAvioDmeMainPulseSpac),
    S(HCUPDATE_ID_hcupdate_dmeMainPulseFall, "DME:PFAL", kTime, &Device_getAvioDmeMainPulseFall),
    S(HCUPDATE_ID_hcupdate_dmeMainPulseRise, "DME:PRIS", kTime, &Device_getAvioDmeMainPulseRise),
    S(HCUPDATE_ID_hcupdate_dmeMainPulseWidth, "DME:PWID", kTime, &Device_getAvioDmeMainPulseWidth),
    S(HCUPDATE_ID_hcupdate_chirpTime, "CHIR:TIME", kTime, &Device_getChirpTime),
    S(HCUPDATE_ID_hcupdate_sweepDelayTime, "SWE:DEL", kTime, &Device_getDelayTime),
    S(HCUPDATE_ID_hcupdate_sweepDwellTime, "SWE:DWEL", kTime, &Device_getDwellTime),
    S(HCUPDATE_ID_hcupdate_pulmInternalPeriod, "PULM:INT:PER", kTime, &Device_getPulmInternalPeriod),
    S(HCUPDATE_ID_hcupdate_pulmInternalPulseWidth, "PULM:INT:WIDT", kTime, &Device_getPulmInternalPulseWidth),
    S(HCUPDATE_ID_hcupdate_dmeInterfAttenuation, "DME:INT:ATT", kPow, &Device_getAvioDmeInterfAttenuation),
    S(HCUPDATE_ID_hcupdate_dmeEchoAttenuation, "DME:ECHO:ATT", kPow, &Device_getAvioDmeEchoAttenuation),
    S(HCUPDATE_ID_hcupdate_dmeAddPulsePower, "DME:APUL:ATT", kPow, &Device_getAvioDmeAddPulseAttenuation),
    S(HCUPDATE_ID_hcupdate_powerStop, "POW:STOP", kPow, &Device_getPowerStop),
    S(HCUPDATE_ID_hcupdate_powerStart, "POW:STAR", kPow, &Device_getPowerStart),
    S(HCUPDATE_ID_hcupdate_powerFixed, "POW", kPow, &Device_getPower),
    S(HCUPDATE_ID_hcupdate_dmeMainPulseFrequency, "DME:FREQ", kFreq, &Device_getAvioDmeMainPulseFrequency),
    S(HCUPDATE_ID_hcupdate_lfoFrequency, "LFO:FREQ", kFreq, &Device_getLfgFrequency),
    S(HCUPDATE_ID_hcupdate_amInternalFrequency, "AM:INT:FREQ", kFreq, &Device_getAmInternalFrequency),
    S(HCUPDATE_ID_hcupdate_frequencyStop, "FREQ:STOP", kFreq, &Device_getFrequencyStop),
    S(HCUPDATE_ID_hcupdate_frequencyStart, "FREQ:STAR", kFreq, &Device_getFrequencyStart),
    S(HCUPDATE_ID_hcupdate_frequencySpan, "FREQ:SPAN", kFreq, &Device_getFrequencySpan),
    S(HCUPDATE_ID_hcupdate_frequencyCenter, "FREQ:CENT", kFreq, &Device_getFrequencyCenter),
    S(HCUPDATE_ID_hcupdate_frequencyFixed, "FREQ", kFreq, &Device_getFrequency),
    // Fixed headers with a typed value
    S(HCUPDATE_ID_hcupdate_pulmState, "PULM:STAT", kState, &Device_isPulmEnabled),
    S(HCUPDATE_ID_hcupdate_roscOutp, "ROSC:OUTP", kState, &Device_isReferenceOutputEnabled),
    S(HCUPDATE_ID_hcupdate_roscLock, "ROSC:LOCK", kState, &Device_isReferencePhaselocked),
    S(HCUPDATE_ID_hcupdate_roscOutpFreq, "ROSC:OUTP:FREQ", kFreq, &Device_getReferenceOutputFrequency),
    S(HCUPDATE_ID_hcupdate_roscExtFreq, "ROSC:EXT:FREQ", kFreq, &Device_getReferenceFrequency),
    S(HCUPDATE_ID_hcupdate_roscExtVarFreq, "ROSC:EXT:VAR:FREQ", kFreq, &Device_getReferenceFrequencyVariable),
};
#undef S

struct EnumMember {
  const char* text;
  // Like the slots in SingleRow, this holds the address of the predicate variable and is
  // dereferenced in sendEnum at send time.
  int (**predicate)(Device*);
};
struct EnumRow {
  HcupdateId id;
  EnumMember members[5];  // up to the first null text
};

// Rows list fewer than 5 members; aggregate initialisation zero-fills the rest, so the first
// unused member has a null text and ends sendEnum's loop.
constexpr EnumRow kEnum[] = {
    {HCUPDATE_ID_hcupdate_frequencyMode,
     {{"FREQ:MODE FIX", &Device_isFrequencyModeFixed}, {"FREQ:MODE SWE", &Device_isFrequencyModeSweep}, {"FREQ:MODE LIST", &Device_isFrequencyModeList}, {"FREQ:MODE CHIR", &Device_isFrequencyModeChirp}}},
    {HCUPDATE_ID_hcupdate_powerMode,
     {{"POW:MODE FIX", &Device_isPowerModeFixed}, {"POW:MODE SWE", &Device_isPowerModeSweep}, {"POW:MODE LIST", &Device_isPowerModeList}}},
    {HCUPDATE_ID_hcupdate_pulmSource,
     {{"PULM:SOUR INT", &Device_isPulmSourceInternal}, {"PULM:SOUR EXT", &Device_isPulmSourceExternal}}},
    {HCUPDATE_ID_hcupdate_pulmPolarity,
     {{"PULM:POL NORM", &Device_isPulmPolarityNormal}, {"PULM:POL INV", &Device_isPulmPolarityInverted}}},
    {HCUPDATE_ID_hcupdate_amSource,
     {{"AM:SOUR INT", &Device_isAmSourceInternal}, {"AM:SOUR EXT", &Device_isAmSourceExternal}}},
    {HCUPDATE_ID_hcupdate_fmSource,
     {{"FM:SOUR INT", &Device_isFmSourceInternal}, {"FM:SOUR EXT", &Device_isFmSourceExternal}}},
    {HCUPDATE_ID_hcupdate_pmSource,
     {{"PM:SOUR INT", &Device_isPmSourceInternal}, {"PM:SOUR EXT", &Device_isPmSourceExternal}}},
    {HCUPDATE_ID_hcupdate_fmCoupling,
     {{"FM:COUP AC", &Device_isFmCouplingAc}, {"FM:COUP DC", &Device_isFmCouplingDc}}},
    {HCUPDATE_ID_hcupdate_lfoShape,
     {{"LFO:SHAP SINE", &Device_isLfgShapeSine}, {"LFO:SHAP TRI", &Device_isLfgShapeTriangle}, {"LFO:SHAP SQU", &Device_isLfgShapeSquare}}},
    {HCUPDATE_ID_hcupdate_lfoSource,
     {{"LFO:SOUR LFG", &Device_isFuncoutSourceLfg}, {"LFO:SOUR PULM", &Device_isFuncoutSourcePulm}, {"LFO:SOUR TRIG", &Device_isFuncoutSourceTrigger}}},
    {HCUPDATE_ID_hcupdate_triggerType,
     {{"TRIG:TYPE NORM", &Device_isTriggerTypeNormal}, {"TRIG:TYPE POIN", &Device_isTriggerTypePoint}, {"TRIG:TYPE GATE", &Device_isTriggerTypeGate}}},
    {HCUPDATE_ID_hcupdate_triggerSource,
     {{"TRIG:SOUR IMM", &Device_isTriggerSourceImmediate}, {"TRIG:SOUR KEY", &Device_isTriggerSourceKey}, {"TRIG:SOUR BUS", &Device_isTriggerSourceBus}, {"TRIG:SOUR EXT", &Device_isTriggerSourceExternal}}},
    {HCUPDATE_ID_hcupdate_triggerSlope,
     {{"TRIG:SLOP POS", &Device_isTriggerSlopePositive}, {"TRIG:SLOP NEG", &Device_isTriggerSlopeNegative}}},
    {HCUPDATE_ID_hcupdate_triggerOutputPolarity,
     {{"TRIG:OUTP:POL NORM", &Device_isTriggerOutputPolarityNormal}, {"TRIG:OUTP:POL INV", &Device_isTriggerOutputPolarityInverted}}},
    {HCUPDATE_ID_hcupdate_triggerOutputMode,
     {{"TRIG:OUTP:MODE NORM", &Device_isTriggerOutputModeNormal}, {"TRIG:OUTP:MODE POIN", &Device_isTriggerOutputModePoint}, {"TRIG:OUTP:MODE VAL", &Device_isTriggerOutputModeValid}}},
    {HCUPDATE_ID_hcupdate_chirpDirection,
     {{"CHIR:DIR DU", &Device_isChirpDirectionDownUp}, {"CHIR:DIR UD", &Device_isChirpDirectionUpDown}, {"CHIR:DIR DOWN", &Device_isChirpDirectionDown}, {"CHIR:DIR UP", &Device_isChirpDirectionUp}}},
    {HCUPDATE_ID_hcupdate_dmeFilter,
     {{"DME:FILT LIN", &Device_isAvioDmeFilterLin}, {"DME:FILT GAUSS", &Device_isAvioDmeFilterGauss}, {"DME:FILT COS", &Device_isAvioDmeFilterCos}, {"DME:FILT COS2", &Device_isAvioDmeFilterCos2}}},
    {HCUPDATE_ID_hcupdate_dmeAddPulseType,
     {{"DME:APUL:PTYP SING", &Device_isAvioDmeAddPulseTypeSingle}, {"DME:APUL:PTYP DOUB", &Device_isAvioDmeAddPulseTypeDouble}}},
    {HCUPDATE_ID_hcupdate_vorIdentMode,
     {{"VOR:IDEN:MODE PER", &Device_isVorIdentModePeriodic}, {"VOR:IDEN:MODE CONT", &Device_isVorIdentModeContinuous}}},
    {HCUPDATE_ID_hcupdate_ilsLocIdentMode,
     {{"ILS:LOC:IDEN:MODE PER", &Device_isIlsLocIdentModePeriodic}, {"ILS:LOC:IDEN:MODE CONT", &Device_isIlsLocIdentModeContinuous}}},
    {HCUPDATE_ID_hcupdate_ilsGsIdentMode,
     {{"ILS:GS:IDEN:MODE PER", &Device_isIlsGsIdentModePeriodic}, {"ILS:GS:IDEN:MODE CONT", &Device_isIlsGsIdentModeContinuous}}},
};

// A row without an id, used only by the constants push, which walks kTouchConstants in order.
struct ConstantRow {
  const char* header;
  Sender sender;
  const void* slot;
};

// The touch panel's limits, in the order it expects them.
constexpr ConstantRow kTouchConstants[] = {
    {"PULM:INT:TRIP:WIDT:MIN", kTime, slotOf(&Device_getPulmInternalPulseWidthMin)},
    {"PULM:INT:TRIP:WIDT:MAX", kTime, slotOf(&Device_getPulmInternalPulseWidthMax)},
    {"AM:INT:FREQ:MIN", kFreq, slotOf(&Device_getAmInternalFrequencyMin)},
    {"AM:INT:FREQ:MAX", kFreq, slotOf(&Device_getAmInternalFrequencyMax)},
    {"AM:DEPT:MIN", kDouble, slotOf(&Device_getAmDepthMin)},
    {"AM:DEPT:MAX", kDouble, slotOf(&Device_getAmDepthMax)},
    {"AM:SENS:MIN", kDouble, slotOf(&Device_getAmSensitivityMin)},
    {"AM:SENS:MAX", kDouble, slotOf(&Device_getAmSensitivityMax)},
    {"FM:INT:FREQ:MIN", kDouble, slotOf(&Device_getFmInternalFrequencyMin)},
    {"FM:INT:FREQ:MAX", kDouble, slotOf(&Device_getFmInternalFrequencyMax)},
    {"FM:DEV:MIN", kDouble, slotOf(&Device_getFmDeviationMin)},
    {"FM:DEV:MAX", kDouble, slotOf(&Device_getFmDeviationMax)},
    {"FM:SENS:MIN", kDouble, slotOf(&Device_getFmSensitivityMin)},
    {"FM:SENS:MAX", kDouble, slotOf(&Device_getFmSensitivityMax)},
    {"PM:INT:FREQ:MIN", kDouble, slotOf(&Device_getPmInternalFrequencyMin)},
    {"PM:INT:FREQ:MAX", kDouble, slotOf(&Device_getPmInternalFrequencyMax)},
    {"PM:DEV:MIN", kDouble, slotOf(&Device_getPmDeviationMin)},
    {"PM:DEV:MAX", kDouble, slotOf(&Device_getPmDeviationMax)},
    {"PM:SENS:MIN", kDouble, slotOf(&Device_getPmSensitivityMin)},
    {"PM:SENS:MAX", kDouble, slotOf(&Device_getPmSensitivityMax)},
    {"CHIR:TIME:MIN", kTime, slotOf(&Device_getChirpTimeMin)},
    {"CHIR:TIME:MAX", kTime, slotOf(&Device_getChirpTimeMax)},
    {"CHIR:COUN:MIN", kUint32, slotOf(&Device_getChirpCountMin)},
    {"CHIR:COUN:MAX", kUint32, slotOf(&Device_getChirpCountMax)},
    {"VOR:BEAR:MIN", kAngle, slotOf(&Device_getVorBearingMin)},
    {"VOR:BEAR:MAX", kAngle, slotOf(&Device_getVorBearingMax)},
    {"VOR:FM:IND:MIN", kDouble, slotOf(&Device_getVorFmIndexMin)},
    {"VOR:FM:IND:MAX", kDouble, slotOf(&Device_getVorFmIndexMax)},
    {"VOR:AM0:MIN", kDouble, slotOf(&Device_getVorAm0Min)},
    {"VOR:AM0:MAX", kDouble, slotOf(&Device_getVorAm0Max)},
    {"VOR:AM1:MIN", kDouble, slotOf(&Device_getVorAm1Min)},
    {"VOR:AM1:MAX", kDouble, slotOf(&Device_getVorAm1Max)},
    {"ILS:GS:AM0:MIN", kDouble, slotOf(&Device_getIlsGsAm0Min)},
    {"ILS:GS:AM0:MAX", kDouble, slotOf(&Device_getIlsGsAm0Max)},
    {"ILS:GS:AM1:MIN", kDouble, slotOf(&Device_getIlsGsAm1Min)},
    {"ILS:GS:AM1:MAX", kDouble, slotOf(&Device_getIlsGsAm1Max)},
    {"ILS:GS:DDM:MIN", kDouble, slotOf(&Device_getIlsGsDdmMin)},
    {"ILS:GS:DDM:MAX", kDouble, slotOf(&Device_getIlsGsDdmMax)},
    {"ILS:GS:SDM:MIN", kDouble, slotOf(&Device_getIlsGsSdmMin)},
    {"ILS:GS:SDM:MAX", kDouble, slotOf(&Device_getIlsGsSdmMax)},
    {"ILS:LOC:AM0:MIN", kDouble, slotOf(&Device_getIlsLocAm0Min)},
    {"ILS:LOC:AM0:MAX", kDouble, slotOf(&Device_getIlsLocAm0Max)},
    {"ILS:LOC:AM1:MIN", kDouble, slotOf(&Device_getIlsLocAm1Min)},
    {"ILS:LOC:AM1:MAX", kDouble, slotOf(&Device_getIlsLocAm1Max)},
    {"ILS:LOC:DDM:MIN", kDouble, slotOf(&Device_getIlsLocDdmMin)},
    {"ILS:LOC:DDM:MAX", kDouble, slotOf(&Device_getIlsLocDdmMax)},
    {"ILS:LOC:SDM:MIN", kDouble, slotOf(&Device_getIlsLocSdmMin)},
    {"ILS:LOC:SDM:MAX", kDouble, slotOf(&Device_getIlsLocSdmMax)},
    {"DME:FREQ:MIN", kFreq, slotOf(&Device_getAvioDmeMainPulseFrequencyMin)},
    {"DME:FREQ:MAX", kFreq, slotOf(&Device_getAvioDmeMainPulseFrequencyMax)},
    {"DME:PWID:MIN", kTime, slotOf(&Device_getAvioDmeMainPulseWidthMin)},
    {"DME:PWID:MAX", kTime, slotOf(&Device_getAvioDmeMainPulseWidthMax)},
    {"DME:PRIS:MIN", kTime, slotOf(&Device_getAvioDmeMainPulseRiseMin)},
    {"DME:PRIS:MAX", kTime, slotOf(&Device_getAvioDmeMainPulseRiseMax)},
    {"DME:PFAL:MIN", kTime, slotOf(&Device_getAvioDmeMainPulseFallMin)},
    {"DME:PFAL:MAX", kTime, slotOf(&Device_getAvioDmeMainPulseFallMax)},
    {"DME:PSPA:MIN", kTime, slotOf(&Device_getAvioDmeMainPulseSpacMin)},
    {"DME:PSPA:MAX", kTime, slotOf(&Device_getAvioDmeMainPulseSpacMax)},
    {"DME:APUL:ATT:MIN", kPow, slotOf(&Device_getAvioDmeAddPulseAttenuationMin)},
    {"DME:APUL:ATT:MAX", kPow, slotOf(&Device_getAvioDmeAddPulseAttenuationMax)},
    {"DME:APUL:PWID:MIN", kTime, slotOf(&Device_getAvioDmeAddPulseWidthMin)},
    {"DME:APUL:PWID:MAX", kTime, slotOf(&Device_getAvioDmeAddPulseWidthMax)},
    {"DME:APUL:PRIS:MIN", kTime, slotOf(&Device_getAvioDmeAddPulseRiseMin)},
    {"DME:APUL:PRIS:MAX", kTime, slotOf(&Device_getAvioDmeAddPulseRiseMax)},
    {"DME:APUL:PFAL:MIN", kTime, slotOf(&Device_getAvioDmeAddPulseFallMin)},
    {"DME:APUL:PFAL:MAX", kTime, slotOf(&Device_getAvioDmeAddPulseFallMax)},
    {"DME:APUL:PSPA:MIN", kTime, slotOf(&Device_getAvioDmeAddPulseSpacMin)},
    {"DME:APUL:PSPA:MAX", kTime, slotOf(&Device_getAvioDmeAddPulseSpacMax)},
    {"DME:APUL:DEL:MIN", kTime, slotOf(&Device_getAvioDmeAddPulseDelayMin)},
    {"DME:APUL:DEL:MAX", kTime, slotOf(&Device_getAvioDmeAddPulseDelayMax)},
    {"DME:ECHO:DEL:MIN", kTime, slotOf(&Device_getAvioDmeEchoDelayMin)},
    {"DME:ECHO:DEL:MAX", kTime, slotOf(&Device_getAvioDmeEchoDelayMax)},
    {"DME:ECHO:ATT:MIN", kPow, slotOf(&Device_getAvioDmeEchoAttenuationMin)},
    {"DME:ECHO:ATT:MAX", kPow, slotOf(&Device_getAvioDmeEchoAttenuationMax)},
    {"DME:INT:DEL:MIN", kTime, slotOf(&Device_getAvioDmeInterfDelayMin)},
    {"DME:INT:DEL:MAX", kTime, slotOf(&Device_getAvioDmeInterfDelayMax)},
    {"DME:INT:ATT:MIN", kPow, slotOf(&Device_getAvioDmeInterfAttenuationMin)},
    {"DME:INT:ATT:MAX", kPow, slotOf(&Device_getAvioDmeInterfAttenuationMax)},
    {"DME:DEAD:DEL:MIN", kTime, slotOf(&Device_getAvioDmeDeadtimeDelayMin)},
    {"DME:DEAD:DEL:MAX", kTime, slotOf(&Device_getAvioDmeDeadtimeDelayMax)},
    {"ROSC:EXT:FREQ:MIN", kFreq, slotOf(&Device_getReferenceFrequencyMin)},
    {"ROSC:EXT:FREQ:MAX", kFreq, slotOf(&Device_getReferenceFrequencyMax)},
    {"ROSC:EXT:VAR:FREQ:MIN", kFreq, slotOf(&Device_getReferenceFrequencyVariableMin)},
    {"ROSC:EXT:VAR:FREQ:MAX", kFreq, slotOf(&Device_getReferenceFrequencyVariableMax)},
    {"DIAG:MOD:IQ:CIQ:I:MIN", kDouble, slotOf(&Device_getConstantIMin)},
    {"DIAG:MOD:IQ:CIQ:I:MAX", kDouble, slotOf(&Device_getConstantIMax)},
    {"DIAG:MOD:IQ:CIQ:Q:MIN", kDouble, slotOf(&Device_getConstantQMin)},
    {"DIAG:MOD:IQ:CIQ:Q:MAX", kDouble, slotOf(&Device_getConstantQMax)},
    {"DIAG:MOD:IQ:CIQ:ANG:MIN", kDouble, slotOf(&Device_getConstantAngleMin)},
    {"DIAG:MOD:IQ:CIQ:ANG:MAX", kDouble, slotOf(&Device_getConstantAngleMax)},
    {"DIAG:MOD:IQ:CIQ:AMP:MIN", kDouble, slotOf(&Device_getConstantAmplitudeMin)},
    {"DIAG:MOD:IQ:CIQ:AMP:MAX", kDouble, slotOf(&Device_getConstantAmplitudeMax)},
    {"ROSC:OUTP:FREQ:MIN", kFreq, slotOf(&Device_getReferenceOutputFrequencyMin)},
    {"ROSC:OUTP:FREQ:MAX", kFreq, slotOf(&Device_getReferenceOutputFrequencyMax)},
};

// The settings push, before its address lines.
int (*const kSettings[])(Device*) = {
    hcupdate_rfOutputState, hcupdate_frequencyFixed, hcupdate_frequencyStart, hcupdate_frequencyStop,
    hcupdate_frequencyMode, hcupdate_powerFixed, hcupdate_powerStart, hcupdate_powerStop, hcupdate_powerMode,
    hcupdate_roscExtFreq, hcupdate_roscExtVarFreq, hcupdate_roscSour, hcupdate_pulmState,
    hcupdate_pulmInternalPulseWidth, hcupdate_pulmInternalPeriod, hcupdate_pulmPolarity, hcupdate_pulmSource,
    hcupdate_amState, hcupdate_amInternalFrequency, hcupdate_amSensitivity, hcupdate_amDepth,
    hcupdate_amSource, hcupdate_fmState, hcupdate_fmInternalFrequency, hcupdate_fmSensitivity,
    hcupdate_fmDeviation, hcupdate_fmCoupling, hcupdate_fmSource, hcupdate_pmState,
    hcupdate_pmInternalFrequency, hcupdate_pmSensitivity, hcupdate_pmDeviation, hcupdate_pmSource,
    hcupdate_vorState, hcupdate_vorBear, hcupdate_vorFmInd, hcupdate_vorAm0, hcupdate_vorAm1,
    hcupdate_vorIdent, hcupdate_vorIdentDepth, hcupdate_vorIdentMode, hcupdate_vorIdentState,
    hcupdate_ilsGsState, hcupdate_ilsGsAm0, hcupdate_ilsGsAm1, hcupdate_ilsGsDdm, hcupdate_ilsGsSdm,
    hcupdate_ilsGsAm0State, hcupdate_ilsGsAm1State, hcupdate_ilsGsIdentState, hcupdate_ilsGsIdent,
    hcupdate_ilsGsIdentDepth, hcupdate_ilsGsIdentMode, hcupdate_ilsLocState, hcupdate_ilsLocAm0,
    hcupdate_ilsLocAm1, hcupdate_ilsLocDdm, hcupdate_ilsLocSdm, hcupdate_ilsLocAm0State,
    hcupdate_ilsLocAm1State, hcupdate_ilsLocIdentState, hcupdate_ilsLocIdent, hcupdate_ilsLocIdentDepth,
    hcupdate_ilsLocIdentMode, hcupdate_dmeState, hcupdate_dmeFilter, hcupdate_dmeMainPulseFrequency,
    hcupdate_dmeMainPulseWidth, hcupdate_dmeMainPulseRise, hcupdate_dmeMainPulseFall,
    hcupdate_dmeMainPulseSpacing, hcupdate_dmeAddPulseState, hcupdate_dmeAddPulseType,
    hcupdate_dmeAddPulsePower, hcupdate_dmeAddPulseWidth, hcupdate_dmeAddPulseRise, hcupdate_dmeAddPulseFall,
    hcupdate_dmeAddPulseSpacing, hcupdate_dmeAddPulseDelay, hcupdate_dmeEchoState, hcupdate_dmeEchoDelay,
    hcupdate_dmeEchoAttenuation, hcupdate_dmeInterfState, hcupdate_dmeInterfDelay,
    hcupdate_dmeInterfAttenuation, hcupdate_dmeDeadtimeState, hcupdate_dmeDeadtimeDelay, hcupdate_iqState,
    hcupdate_iqI, hcupdate_iqQ, hcupdate_iqAngle, hcupdate_iqAmplitude, hcupdate_lfoState,
    hcupdate_lfoSource, hcupdate_lfoFrequency, hcupdate_lfoAmplitude, hcupdate_lfoShape,
    hcupdate_sweepPoints, hcupdate_sweepCount, hcupdate_sweepDwellTime, hcupdate_sweepDelayTime,
    hcupdate_listCount
};

// A linear scan of kSingle; nullptr sends the lookup in pushSink on to kEnum.
const SingleRow* findSingle(HcupdateId id) {
  for (const SingleRow& row : kSingle)
    if (row.id == id) return &row;
  return nullptr;
}

// A linear scan of kEnum; nullptr makes pushSink return 0.
const EnumRow* findEnum(HcupdateId id) {
  for (const EnumRow& row : kEnum)
    if (row.id == id) return &row;
  return nullptr;
}

// Casts the slot back to a pointer to the Sender's getter type and reads the getter registered at
// that moment. For example, a kFreq row reads a vlfreq* (*)(Device*) value. A Sender outside the
// switch gives nullptr.
HcupdateEntry load(Sender sender, const void* slot) {
  switch (sender) {
    case kState: return hcupdate_entryOf(*static_cast<int (*const*)(Device*)>(slot));
    case kUint32: return hcupdate_entryOf(*static_cast<uint32_t (*const*)(Device*)>(slot));
    case kDouble: return hcupdate_entryOf(*static_cast<double (*const*)(Device*)>(slot));
    case kAngle:
    case kTime: return hcupdate_entryOf(*static_cast<double* (*const*)(Device*)>(slot));
    case kPow: return hcupdate_entryOf(*static_cast<vlpow* (*const*)(Device*)>(slot));
    case kFreq: return hcupdate_entryOf(*static_cast<vlfreq* (*const*)(Device*)>(slot));
  }
  return nullptr;
}

// Applies DEVICE_REGISTERED to the entry viewed as F; false makes sendTyped and sendDoubleArray
// return -1 without sending.
template <class F>
bool usable(HcupdateEntry entry) {
  return DEVICE_REGISTERED(hcupdate_entryAs<F>(entry));
}

// The result of Vlhc_writeAsync is dropped, so every push that reaches this point returns 0, even
// when the panel is gone or the write failed.
int send(const char* line, int length) {
  Vlhc_writeAsync(vlhcs, length, line);
  return 0;
}

// Adds the newline. If snprintf reports a length of 1024 or more, the buffer holds 1023
// characters, and the last is turned into the newline. A 1500-character text therefore goes out as
// its first 1022 characters plus the newline, 1023 bytes in all.
int sendLine(const char* text) {
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line, "%s\n", text);
  if (n >= static_cast<int>(sizeof line)) {
    n = static_cast<int>(sizeof line) - 1;
    line[n - 1] = '\n';
  }
  return send(line, n);
}

// "header value\n"; -1 without a panel or with an unusable entry.
int sendTyped(const char* header, Sender sender, HcupdateEntry entry, Device* device) {
  // Checked first, so no getter is called while no panel is connected.
  if (!Vlhc_connected(vlhcs)) return -1;
  bool ok = false;
  switch (sender) {
    case kState: ok = usable<int (*)(Device*)>(entry); break;
    case kUint32: ok = usable<uint32_t (*)(Device*)>(entry); break;
    case kDouble: ok = usable<double (*)(Device*)>(entry); break;
    case kAngle:
    case kTime: ok = usable<double* (*)(Device*)>(entry); break;
    case kPow: ok = usable<vlpow* (*)(Device*)>(entry); break;
    case kFreq: ok = usable<vlfreq* (*)(Device*)>(entry); break;
  }
  if (!ok) return -1;
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line, "%s ", header);
  // With a header of 1022 bytes or more, including its space, there would be no room left for a
  // value and the newline, so nothing is sent.
  if (n >= kLineSize - 2) return -1;
  char* value = line + n;
  // For the header "FREQ " n is 5 and room is 1018, so the value starts at line[5] and the newline
  // goes at line[5 + length].
  const int room = kLineSize - n - 1;  // the newline's byte stays free
  int length = 0;
  switch (sender) {
    case kState: scpi_bool2str(hcupdate_entryAs<int (*)(Device*)>(entry)(device), value, room, &length); break;
    case kUint32:
      scpi_uint2str(hcupdate_entryAs<uint32_t (*)(Device*)>(entry)(device), value, room, &length);
      break;
    case kDouble:
      scpi_double2strf(hcupdate_entryAs<double (*)(Device*)>(entry)(device), value, room, &length, SCPI_FMT_FIXED);
      break;
    case kAngle:
      scpi_vl_angle2strf(hcupdate_entryAs<double* (*)(Device*)>(entry)(device), value, room, &length, SCPI_FMT_FIXED);
      break;
    case kTime:
      scpi_vl_time2strf(hcupdate_entryAs<double* (*)(Device*)>(entry)(device), value, room, &length, SCPI_FMT_FIXED);
      break;
    case kPow:
      printd("hcupdate_tpow()\n");
      // The power value is printed in fixed format with two-digit exponent handling and no unit
      // conversion, as the flags ask.
      scpi_vl_pow2strf(hcupdate_entryAs<vlpow* (*)(Device*)>(entry)(device), value, room, &length,
                       SCPI_FMT_FIXED | SCPI_FMT_POW_2DIGITS | SCPI_FMT_POW_NOCONV);
      break;
    case kFreq: scpi_vl_freq2str(hcupdate_entryAs<vlfreq* (*)(Device*)>(entry)(device), value, room, &length); break;
  }
  // The reported length moves n past the value, so the newline goes right after it and the byte
  // count sent covers header, space, value and newline.
  n += length;
  line[n++] = '\n';
  return send(line, n);
}

// The count getter gives the number of elements and the array getter the doubles. The line is laid
// out like sendTyped's: header, space, values, newline, with one byte kept for the newline.
int sendDoubleArray(const char* header, HcupdateEntry count, HcupdateEntry array, Device* device) {
  if (!Vlhc_connected(vlhcs) || !usable<int (*)(Device*)>(count) || !usable<double* (*)(Device*)>(array)) return -1;
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line, "%s ", header);
  if (n >= kLineSize - 2) return -1;
  int length = 0;
  scpi_doubleArray2strf(hcupdate_entryAs<int (*)(Device*)>(count)(device),
                        hcupdate_entryAs<double* (*)(Device*)>(array)(device), line + n, kLineSize - n - 1, &length,
                        SCPI_FMT_FIXED);
  n += length;
  line[n++] = '\n';
  return send(line, n);
}

// Returns -1 when no panel is connected or the predicate is unregistered. Otherwise it returns 0,
// sending the member's line only when the predicate is nonzero.
int sendEnumMember(const char* member, int (*predicate)(Device*), Device* device) {
  if (!Vlhc_connected(vlhcs) || !DEVICE_REGISTERED(predicate)) return -1;
  if (predicate(device) == 0) return 0;
  sendLine(member);
  return 0;
}

int sendEnum(const EnumRow& row, Device* device) {
  // The ident modes ask their second member only after a usable first one.
  const bool identMode = row.id == HCUPDATE_ID_hcupdate_vorIdentMode || row.id == HCUPDATE_ID_hcupdate_ilsLocIdentMode ||
                         row.id == HCUPDATE_ID_hcupdate_ilsGsIdentMode;
  int result = 0;
  // The last member's result is returned; for rows other than the ident modes, an unusable member
  // does not stop the ones after it.
  for (const EnumMember& m : row.members) {
    if (!m.text) break;
    result = sendEnumMember(m.text, *m.predicate, device);
    // For the three ident-mode rows, the first -1 stops the walk, so a row's second member is
    // tried only after the first was usable.
    if (identMode && result == -1) break;
  }
  return result;
}

int sendSerialNumber(Device* device) {
  // Without a registered name getter the name part reads "undefined"; a null name gives an empty
  // part.
  const char* name = DEVICE_REGISTERED(Device_getName) ? Device_getName(device) : "undefined";
  // The line is built in 64 bytes; a long name is cut, the newline kept.
  char line[64];
  int n = std::snprintf(line, sizeof line, "mserial-no=%s?%s\n", device_config_getSN(), name ? name : "");
  // On truncation snprintf leaves 63 characters and a terminator; byte 62 becomes the newline and
  // byte 63 stays the terminator.
  if (n >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
  // Two bytes larger than the line, the room that a caller of the Vlhcupdate push must leave for
  // the newline and terminator appended in pushSink.
  char text[sizeof line + 2];
  std::memcpy(text, line, sizeof line);
  return Vlhcupdate(text);
}

// Asks the panel for its write-cycle count on port 1 and waits about 1 s, in 100 polls of 10 ms,
// for a line to arrive in asyncBuf. Vlhc_handle fills asyncBuf from port-1 input under writeMutex.
// The result is 0 with the count stored, kScpiHardwareMissing without a panel, or
// kScpiExecutionError on timeout.
int eepromWriteCycles(int* cycles) {
  if (!Vlhc_connected(vlhcs)) return kScpiHardwareMissing;
  {
    PthreadGuard lock(&vlhcs->writeMutex);
    // Emptying the buffer before the query keeps earlier port-1 bytes from being taken as the
    // answer.
    vlhcs->asyncFill = 0;
  }
  // The write result is not checked; a failed write shows up as a timeout.
  Vlhc_writeAsync(vlhcs, 12, "DIAG:EE:WC?\n");
  for (int i = 0; i < 100; ++i) {
    {
      PthreadGuard lock(&vlhcs->writeMutex);
      const int fill = vlhcs->asyncFill;
      // The answer counts as complete only when the last stored byte is a newline; a partial line
      // waits for the next poll.
      if (fill > 0 && vlhcs->asyncBuf[fill - 1] == '\n') {
        vlhcs->asyncBuf[fill - 1] = '\0';
        printd("Vlhc_getEepromWriteCycles(): HC response <%s>\n", vlhcs->asyncBuf);
        // cycles may be null, so only the wait and the parse happen then; text without leading
        // digits parses as 0.
        if (cycles) *cycles = static_cast<int>(std::strtol(vlhcs->asyncBuf, nullptr, 10));
        // Emptied again so that the next query starts from an empty buffer.
        vlhcs->asyncFill = 0;
        return 0;
      }
    }
    vlstuff_delay_us(10000);
  }
  printd("Vlhc_getEepromWriteCycles(): timed out\n");
  return kScpiExecutionError;
}

int settings(Device* device) {
  printd("hcupdate_settings()\n");
  // Sends each push in kSettings order and ignores their results, so an unregistered or failing
  // entry does not stop the rest.
  for (int (*push)(Device*) : kSettings) push(device);
  // The address lines and the NTR:POW line follow the list, in this order.
  hcupdate_ipAddress();
  hcupdate_gpibAddress(device);
  hcupdate_clearQuesPow();
  printd("hcupdate_settings(): done\n");
  return 0;
}

int constants(Device* device) {
  // ": " is the line kFixed maps to resetHcCommandParser, sent before any limit.
  sendLine(": ");
  printd("hcupdate_constants()\n");
  hcupdate_tFreq("FREQ:MIN", Device_getFrequencyMin, device);
  hcupdate_tFreq("FREQ:MAX", Device_getFrequencyMax, device);
  hcupdate_tPow("POW:MIN", Device_getPowerMin, device);
  hcupdate_tPow("POW:MAX", Device_getPowerMax, device);
  // The frequency and power limits go out for every panel, the kTouchConstants list only when the
  // configuration reports a touch STM panel.
  if (device_config_usesFpTpStm())
    for (const ConstantRow& row : kTouchConstants) sendTyped(row.header, row.sender, load(row.sender, row.slot), device);
  return 0;
}

// Tests EXTV before EXT and falls back to INT; an unregistered predicate is skipped, so with
// neither registered the line is "ROSC:SOUR INT".
int roscSource(Device* device) {
  if (DEVICE_REGISTERED(Device_isReferenceSourceExternalVariable) && Device_isReferenceSourceExternalVariable(device))
    return sendLine("ROSC:SOUR EXTV");
  if (DEVICE_REGISTERED(Device_isReferenceSourceExternal) && Device_isReferenceSourceExternal(device))
    return sendLine("ROSC:SOUR EXT");
  return sendLine("ROSC:SOUR INT");
}

// Only records the flag; nothing is sent to the panel, and isDisplayEnabled and the displayState
// push read it back.
int display(Device*, int disabled) {
  if (!Vlhc_connected(vlhcs)) return kScpiHardwareMissing;
  vlhcs->displayDisabled = disabled;
  return 0;
}

// 1 only while a panel is connected and the display is not disabled, so a missing panel reads as
// disabled.
int isDisplayEnabled() { return Vlhc_connected(vlhcs) && vlhcs->displayDisabled == 0 ? 1 : 0; }

struct FixedRow {
  HcupdateId id;
  const char* line;
};
// The lines carry no newline; sendLine adds it.
constexpr FixedRow kFixed[] = {
    {HCUPDATE_ID_hcupdate_rst, "*RST"},
    {HCUPDATE_ID_hcupdate_remoteOPC, "*OPC"},
    {HCUPDATE_ID_hcupdate_lock, "SYST:LOCK"},
    {HCUPDATE_ID_hcupdate_release, "SYST:LOCK:REL"},
    {HCUPDATE_ID_hcupdate_connectLan, "SYST:COMM:CONN LAN"},
    {HCUPDATE_ID_hcupdate_disconnectLan, "SYST:COMM:DISC LAN"},
    {HCUPDATE_ID_hcupdate_connectUsb, "SYST:COMM:CONN USB"},
    {HCUPDATE_ID_hcupdate_disconnectUsb, "SYST:COMM:DISC USB"},
    {HCUPDATE_ID_hcupdate_connectGpib, "SYST:COMM:CONN GPIB"},
    {HCUPDATE_ID_hcupdate_disconnectGpib, "SYST:COMM:DISC GPIB"},
    {HCUPDATE_ID_hcupdate_clearQuesPow, "NTR:POW"},
    {HCUPDATE_ID_hcupdate_setQuesPow, "PTR:POW"},
    {HCUPDATE_ID_hcupdate_resetHcCommandParser, ": "},
};

// The explicit cases are tried first, then kFixed, kSingle and kEnum, in that order, so an id with
// its own case never reaches the tables.
int pushSink(HcupdateId id, const HcupdateArgs* a) {
  Device* device = a->device;
  switch (id) {
    case HCUPDATE_ID_hcupdate: return sendLine(a->text);
    case HCUPDATE_ID_Vlhcupdate: {
      // The caller left room for the newline and its terminator.
      char* text = const_cast<char*>(a->text);
      const size_t n = std::strlen(text);
      text[n] = '\n';
      text[n + 1] = '\0';
      return send(text, static_cast<int>(n + 1));
    }
    // value is the byte count, and the bytes go out as given, without a newline.
    case HCUPDATE_ID_Vlhcupdate_n: return send(a->text, a->value);
    case HCUPDATE_ID_Vlhcupdate_sn: return sendSerialNumber(device);
    case HCUPDATE_ID_Vlhcupdate_getEepromWriteCycles: return eepromWriteCycles(a->out);
    case HCUPDATE_ID_hcupdate_tState: return sendTyped(a->text, kState, a->entry, device);
    case HCUPDATE_ID_hcupdate_tUint32: return sendTyped(a->text, kUint32, a->entry, device);
    case HCUPDATE_ID_hcupdate_tDouble: return sendTyped(a->text, kDouble, a->entry, device);
    case HCUPDATE_ID_hcupdate_tAngle: return sendTyped(a->text, kAngle, a->entry, device);
    case HCUPDATE_ID_hcupdate_tTime: return sendTyped(a->text, kTime, a->entry, device);
    case HCUPDATE_ID_hcupdate_tPow: return sendTyped(a->text, kPow, a->entry, device);
    case HCUPDATE_ID_hcupdate_tFreq: return sendTyped(a->text, kFreq, a->entry, device);
    case HCUPDATE_ID_hcupdate_tDoubleArray: return sendDoubleArray(a->text, a->entry, a->entry2, device);
    case HCUPDATE_ID_hcupdate_tEnumMember:
      return sendEnumMember(a->text, hcupdate_entryAs<int (*)(Device*)>(a->entry), device);
    case HCUPDATE_ID_hcupdate_disableDisplay: return display(device, 1);
    case HCUPDATE_ID_hcupdate_enableDisplay: return display(device, 0);
    // Returns the display state as the push result instead of sending a line.
    case HCUPDATE_ID_hcupdate_isDisplayEnabled: return isDisplayEnabled();
    case HCUPDATE_ID_hcupdate_displayState: return sendLine(isDisplayEnabled() ? "DISP:ENAB 1" : "DISP:ENAB 0");
    case HCUPDATE_ID_hcupdate_settings: return settings(device);
    case HCUPDATE_ID_hcupdate_constants: return constants(device);
    case HCUPDATE_ID_hcupdate_roscSour: return roscSource(device);
    case HCUPDATE_ID_hcupdate_batteryState: {
      char line[32];
      std::snprintf(line, sizeof line, "BATT %d", a->value);
      return sendLine(line);
    }
    case HCUPDATE_ID_hcupdate_ipAddress: {
      // Zeroed so the buffer is terminated even if nothing is written into it.
      char address[VLSOCKET_ADDR_SIZE] = {};
      VlsocketGetMyAddr(address);
      char line[64];
      std::snprintf(line, sizeof line, "SYST:COMM:SOCK:ADDR \"%s\"", address);
      return sendLine(line);
    }
    case HCUPDATE_ID_hcupdate_gpibAddress: {
      // Without GPIB in the configuration nothing is sent and the push returns 0.
      if (!device_config_usesGPIB()) return 0;
      char address[32] = {};
      device_config_getGPIBaddr(address, sizeof address);
      char line[64];
      std::snprintf(line, sizeof line, "SYST:COMM:GPIB:ADDR %s", address);
      return sendLine(line);
    }
    case HCUPDATE_ID_hcupdate_options: {
      char options[512] = {};
      device_config_getOptionsString(options);
      printd("initialize() : sending initalizing options to FP <%s>\n", options);
      char line[kLineSize];
      // An options string too long for kLineSize is cut by snprintf, and sendLine then sends what
      // fits, with its newline.
      std::snprintf(line, sizeof line, "*OPT \"%s\"", options);
      return sendLine(line);
    }
    default: break;
  }
  for (const FixedRow& row : kFixed)
    if (row.id == id) {
      // The trace is printed for both LAN ids; the line sent still comes from the row.
      if (id == HCUPDATE_ID_hcupdate_connectLan || id == HCUPDATE_ID_hcupdate_disconnectLan)
        printd("hcupdate_connectLan()\n");
      return sendLine(row.line);
    }
  // The row's getter is read through load at this moment, so a getter registered after startup is
  // used.
  if (const SingleRow* row = findSingle(id)) return sendTyped(row->header, row->sender, load(row->sender, row->slot), device);
  if (const EnumRow* row = findEnum(id)) return sendEnum(*row, device);
  return 0;  // the stubs
}

}  // namespace

// Must run before any push: it stores the record that every send uses and makes pushSink the
// hcupdate sink.
void Vlhcupdate_init(Vlhc* hc) {
  vlhcs = hc;
  hcupdate_setSink(pushSink);
}

// The thresholds are strict: 7.0 V gives 4, exactly 7.5 V gives 5, and any voltage up to 6.6 V
// gives 1.
int Vlhcupdate_batteryLevel(float volts) {
  if (volts > 7.5f) return 6;
  if (volts > 7.2f) return 5;
  if (volts > 6.9f) return 4;
  if (volts > 6.6f) return 3;
  return 1;  // there is no level 2
}

// Returns last unchanged when the configuration has no battery or the voltage getter is
// unregistered. Otherwise it pushes BATT only when the level changes, and the caller passes the
// returned level back in. For example, last = 5 with 7.0 V gives level 4, which is pushed and
// returned.
int Vlhcupdate_watchBattery(Device* device, int last) {
  if (!device_config_usesBattery() || !DEVICE_REGISTERED(Device_getBatteryVoltage)) return last;
  const int level = Vlhcupdate_batteryLevel(Device_getBatteryVoltage(device));
  if (level != last) hcupdate_batteryState(level);
  return level;
}
