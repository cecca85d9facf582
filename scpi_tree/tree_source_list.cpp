// The stepping and correction groups of the [SOURce[n]:] branch: LIST with
// its value lists, SWEep, CORRection:FLATness and COUPling. None of their
// entries is registered in the analyzer; the value lists still go to the
// engine's list parsers, which report for the whole list.
#include <cstring>

#include "foundation/hcupdate.h"
#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_link.h"
#include "remote/scpi_listparser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_source_leaves.h"

namespace {

// This is the same as the copy in the leaves file; the anonymous namespace keeps each copy private
// to its file. A null cursor yields an empty string, so callers can test *p or match words without
// a null check.
const char* parameterText(const ScpiWalk* w) {
  const char* p = w->cursor ? w->cursor : "";
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A whole value list in one parameter: handed to the list parser (setting)
// or the list answer (query), which may stay installed for the following
// buffer fills and reports its own errors. The list answer fills its size and
// runs past it by one value, so it gets the room the executor gave, not the
// room plus the overrun the walk allows a formatted answer.
template <ScpiContParser Set, ScpiContParser Query>
void valueList(ScpiWalk* w) {
  // Both parsers are fixed by the template arguments. Only the choice between them is made per
  // call, from whether the walk is a query.
  const ScpiContParser parser = scpi_tree_isQuery(w) ? Query : Set;
  // For example, an answerSize of 256 and an overrun of 16 give a room of 239: the overrun and one
  // byte for the terminator are held back. A buffer no larger than the overrun plus one gives a
  // negative room, which is passed as 0.
  const int room = w->answerSize - SCPI_ANS_OVERRUN - 1;
  const int n = parser(w->link, w->cursor, w->answer, room > 0 ? room : 0, scpi_analyse_isCbufFull(), 0);
  // A negative result leaves the answer length at 0. The walk's error is cleared whatever the
  // parser returned.
  w->answerLength = n > 0 ? n : 0;
  w->error = 0;
}

// UP and DOWN step through the list; everything else is the point number.
void listManual(ScpiWalk* w) {
  // UP and DOWN are looked for only in a setting. LIST:MAN UP calls Device_setListManualUp, while
  // LIST:MAN 5 or any query falls through to scpi_node_uint32, which handles the point number
  // within its limits.
  if (w->kind == SCPI_KIND_SETTING) {
    const char* p = parameterText(w);
    if (scpi_isParam("UP", p)) {
      w->error = scpi_setEnumElement(Device_setListManualUp);
      return;
    }
    if (scpi_isParam("DOWN", p)) {
      w->error = scpi_setEnumElement(Device_setListManualDown);
      return;
    }
  }
  scpi_node_uint32(SCPI_NODE_ARGS(w), Device_getListManualPoint, Device_getListManualPointMin,
                   Device_getListManualPointMax, Device_setListManualPoint);
}

// This handler is shared by the LIST and SWEep PROGress rows. It returns early when the getter is
// not registered or scpi_tree_noParameter refuses; otherwise it formats the progress with %lf.
void progress(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getSweepListProgress)) return;
  if (!scpi_tree_noParameter(w)) return;
  w->error = scpi_tree_answer(w, "%lf", Device_getSweepListProgress(w->device));
}

// OFF carries 0 as its second string, while the other two carry their own word. The table serves
// both the query through scpi_tree_enumeration and the word match in blankInvalid.
constexpr ScpiEnumValue kBlankInvalid[] = {
    {"OFF", "0", &Device_isSweepListBlankInvalidOff, &Device_setSweepListBlankInvalidOff},
    {"THIS", "THIS", &Device_isSweepListBlankInvalidThis, &Device_setSweepListBlankInvalidThis},
    {"ALL", "ALL", &Device_isSweepListBlankInvalidAll, &Device_setSweepListBlankInvalidAll},
};

// A word that is none of the values is read as a boolean: false switches
// the blanking off, true leaves it as it is.
void blankInvalid(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    scpi_tree_enumeration(w, kBlankInvalid, kScpiUndefinedHeader);
    return;
  }
  char* p = nullptr;
  if (_scpi_getParameters(w->cursor, 1, &p) != 0) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  // The table words are tried first, so THIS or ALL set their mode directly. Only a word that none
  // of them matches reaches the boolean reading below.
  for (const ScpiEnumValue& v : kBlankInvalid)
    if (scpi_isParam(v.word, p)) {
      w->error = scpi_setEnumElement(*v.set);
      return;
    }
  int on = 0;
  w->error = scpi_str2bool(p, &on);
  // ON passes scpi_str2bool with on = 1 and leaves the mode as it is, with error 0. A false value
  // sets OFF. A word that is neither a table word nor a boolean keeps scpi_str2bool's error.
  if (w->error == 0 && !on) w->error = scpi_setEnumElement(Device_setSweepListBlankInvalidOff);
}

// A query is answered as a signed int through a cast. A setting parses an unsigned value and
// returns the setter's own result as the walk's error. Either side returns silently when its
// Device function is not registered.
void sweepPoints(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getSweepPoints)) return;
    if (!scpi_tree_noParameter(w)) return;
    w->error = scpi_tree_answer(w, "%d", static_cast<int>(Device_getSweepPoints(w->device)));
    return;
  }
  if (!DEVICE_REGISTERED(Device_setSweepPoints)) return;
  char* p = nullptr;
  unsigned points = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = scpi_str2uint(p, &points);
  if (w->error == 0) w->error = Device_setSweepPoints(w->device, points);
}

// Setting: a frequency and a power make one point. Query: the point of the
// given number as "frequency,power".
void flatnessPair(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getFlatnessPoint)) return;
    char* p = nullptr;
    unsigned number = 0;
    if (!scpi_tree_oneParameter(w, &p)) return;
    w->error = scpi_str2uint(p, &number);
    if (w->error != 0) return;
    vlfreq frequency{};
    vlpow power{};
    w->error = Device_getFlatnessPoint(w->device, number, &frequency, &power);
    if (w->error != 0) return;
    int used = 0, rest = 0;
    w->error = scpi_vl_freq2str(&frequency, w->answer, w->answerSize, &used);
    // The comma and the terminator each need one byte. With an answerSize of 12, a 10-character
    // frequency passes (11 < 12): the comma goes to index 10, the terminator to index 11, and the
    // power text is then written from index 11 with 1 byte of room.
    if (w->error == 0 && used + 1 >= w->answerSize) w->error = kScpiQueryError;
    if (w->error == 0) {
      w->answer[used++] = ',';
      w->answer[used] = '\0';
      w->error = scpi_vl_pow2str(&power, w->answer + used, w->answerSize - used, &rest);
    }
    // Any failure clears the answer, so a half-written frequency and comma are never returned.
    if (w->error != 0) {
      w->answer[0] = '\0';
      w->answerLength = 0;
      return;
    }
    w->answerLength = used + rest;
    return;
  }
  if (!DEVICE_REGISTERED(Device_addFlatnessPoint)) return;
  char* f = nullptr;
  char* p = nullptr;
  // Exactly two parameters are taken, frequency then power; any other count leaves the parser's
  // error in w->error.
  w->error = _scpi_getParameters(w->cursor, 2, &f, &p);
  if (w->error != 0) return;
  vlfreq frequency{};
  vlpow power{};
  w->error = scpi_str2vl_freq(f, &frequency);
  if (w->error == 0)
    w->error = scpi_str2vl_pow(p, &power, scpi_link_isPanel(w->link) ? SCPI_UNIT_NO_SELECTED : 0);
  if (w->error == 0) w->error = Device_addFlatnessPoint(w->device, &frequency, &power);
}

constexpr ScpiEnumValue kListDirections[] = {
    {"UP", "UP", &Device_isListDirectionUp, &Device_setListDirectionUp},
    {"DOWN", "DOWN", &Device_isListDirectionDown, &Device_setListDirectionDown},
    {"RANDom", "RAND", &Device_isListDirectionRandom, &Device_setListDirectionRandom},
};
constexpr ScpiEnumValue kListModes[] = {
    {"AUTO", "AUTO", &Device_isListModeAuto, &Device_setListModeAuto},
    {"MANual", "MAN", &Device_isListModeManual, &Device_setListModeManual},
};
constexpr ScpiEnumValue kSweepDirections[] = {
    {"UP", "UP", &Device_isSweepDirectionUp, &Device_setSweepDirectionUp},
    {"DOWN", "DOWN", &Device_isSweepDirectionDown, &Device_setSweepDirectionDown},
    {"RANDom", "RAND", &Device_isSweepDirectionRandom, &Device_setSweepDirectionRandom},
};
constexpr ScpiEnumValue kSweepSpacings[] = {
    {"LIN", "LIN", &Device_isSweepSpacingLin, &Device_setSweepSpacingLin},
    {"LOG", "LOG", &Device_isSweepSpacingLog, &Device_setSweepSpacingLog},
};
// This is the last of the five enumerations in this file. Each is used with kEnum as its row mark,
// so all five share one value.
constexpr ScpiEnumValue kFlatnessModes[] = {
    {"LOWer", "LOW", &Device_isFlatnessModeLower, &Device_setFlatnessModeLower},
    {"HIGHer", "HIGH", &Device_isFlatnessModeHigher, &Device_setFlatnessModeHigher},
    {"INTerpolation", "INT", &Device_isFlatnessModeInterpolation, &Device_setFlatnessModeInterpolation},
};

// Every enumeration here reports a wrong number of parameters as -113.
constexpr unsigned kEnum = SCPI_MARK_PARAMETER_113;

#define S "[SOURce[n]:]"
// POINTS builds a query-only uint32 row: the setter is nullptr, and every POINts row using it
// shares the limits Device_getListPointsMin and Device_getListPointsMax.
// POINTS(Device_getPowerListPoints) becomes scpi_uint32(&Device_getPowerListPoints,
// &Device_getListPointsMin, &Device_getListPointsMax, nullptr).
#define POINTS(entry) scpi_uint32(&entry, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)

// LIST:BLANking and SWEep:BLANking[:TRIGger] bind the same three Device functions, so both paths
// read and set one setting. LIST:COUNt and SWEep:COUNt also share the count limits, but each has
// its own getter and setter.
const ScpiRow kRows[] = {
    // LIST; [CURRent] is tried between COUNt and DELay.
    scpi_row(S "LIST:BLANking", SCPI_BOTH,
             scpi_bool(&Device_isSweepListBlankingEnabled, &Device_enableSweepListBlanking,
                       &Device_disableSweepListBlanking)),
    {S "LIST:COUNt", SCPI_BOTH,
     scpi_tree_countLeaf<&Device_getListCount, &Device_getListSweepCountMin, &Device_getListSweepCountMax,
                         &Device_setListCount>,
     hcupdate_listCount},
    {S "LIST[:CURRent]", SCPI_ROW_BRANCH},
    scpi_row(S "LIST[:CURRent]:POINts", SCPI_QUERY, POINTS(Device_getListPoints)),
    {S "LIST:DELay", SCPI_BOTH, valueList<paramListParser_ListDelCmd, paramListParser_ListDelQuery>},
    scpi_row(S "LIST:DELay:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isListDelayTimeAuto, &Device_enableListDelayTimeAuto,
                       &Device_disableListDelayTimeAuto)),
    scpi_row(S "LIST:DELay:POINts", SCPI_QUERY, POINTS(Device_getDelayListPoints)),
    scpi_row(S "LIST:DIRection", SCPI_BOTH, scpi_enum(kListDirections), nullptr, kEnum),
    {S "LIST:DWELl", SCPI_BOTH, valueList<paramListParser_ListDwelCmd, paramListParser_ListDwelQuery>},
    scpi_row(S "LIST:DWELl:POINts", SCPI_QUERY, POINTS(Device_getDwellListPoints)),
    {S "LIST:FREQuency", SCPI_BOTH, valueList<paramListParser_ListFreqCmd, paramListParser_ListFreqQuery>},
    scpi_row(S "LIST:FREQuency:POINts", SCPI_QUERY, POINTS(Device_getFrequencyListPoints)),
    {S "LIST:MANual", SCPI_BOTH, listManual},
    scpi_row(S "LIST:MODE", SCPI_BOTH, scpi_enum(kListModes), nullptr, kEnum),
    {S "LIST:PHASe", SCPI_BOTH, valueList<paramListParser_ListPhasCmd, paramListParser_ListPhasQuery>},
    scpi_row(S "LIST:PHASe:POINts", SCPI_QUERY, POINTS(Device_getPhaseListPoints)),
    {S "LIST:POWer", SCPI_BOTH, valueList<paramListParser_ListPowCmd, paramListParser_ListPowQuery>},
    scpi_row(S "LIST:POWer:POINts", SCPI_QUERY, POINTS(Device_getPowerListPoints)),
    {S "LIST:PROGress", SCPI_QUERY, progress},

    // SWEep; FREQuency may be left out.
    scpi_row(S "SWEep[:FREQuency]:BLANking[:TRIGger]", SCPI_BOTH,
             scpi_bool(&Device_isSweepListBlankingEnabled, &Device_enableSweepListBlanking,
                       &Device_disableSweepListBlanking)),
    {S "SWEep[:FREQuency]:BLANking:INValid", SCPI_BOTH, blankInvalid},
    {S "SWEep[:FREQuency]:COUNt", SCPI_BOTH,
     scpi_tree_countLeaf<&Device_getSweepCount, &Device_getListSweepCountMin, &Device_getListSweepCountMax,
                         &Device_setSweepCount>,
     hcupdate_sweepCount},
    scpi_row(S "SWEep[:FREQuency]:DELay", SCPI_BOTH,
             scpi_time(&Device_getDelayTime, &Device_getDelayTimeMin, &Device_getDelayTimeMax, &Device_setDelayTime),
             hcupdate_sweepDelayTime),
    scpi_row(S "SWEep[:FREQuency]:DELay:AUTO", SCPI_BOTH,
             scpi_bool(&Device_isDelayTimeAuto, &Device_enableDelayTimeAuto, &Device_disableDelayTimeAuto)),
    scpi_row(S "SWEep[:FREQuency]:DIRection", SCPI_BOTH, scpi_enum(kSweepDirections), nullptr, kEnum),
    scpi_row(S "SWEep[:FREQuency]:DWELl", SCPI_BOTH,
             scpi_time(&Device_getDwellTime, &Device_getDwellTimeMin, &Device_getDwellTimeMax, &Device_setDwellTime),
             hcupdate_sweepDwellTime),
    {S "SWEep[:FREQuency]:POINts", SCPI_BOTH, sweepPoints, hcupdate_sweepPoints},
    {S "SWEep[:FREQuency]:PROGress", SCPI_QUERY, progress},
    scpi_row(S "SWEep[:FREQuency]:SPACing", SCPI_BOTH, scpi_enum(kSweepSpacings), nullptr, kEnum),
    scpi_row(S "SWEep[:FREQuency]:TPOint", SCPI_QUERY,
             scpi_time(&Device_getPointTime, &Device_getPointTimeMin, &Device_getPointTimeMax, nullptr)),

    // CORRection and COUPling
    scpi_row(S "CORRection:FLATness[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isFlatnessEnabled, &Device_enableFlatness, &Device_disableFlatness)),
    scpi_row(S "CORRection:FLATness:MODE", SCPI_BOTH, scpi_enum(kFlatnessModes), nullptr, kEnum),
    {S "CORRection:FLATness:PAIR", SCPI_BOTH, flatnessPair},
    scpi_row(S "CORRection:FLATness:POINts", SCPI_QUERY,
             scpi_uint32(&Device_getFlatnessPoints, nullptr, nullptr, nullptr)),
    scpi_row(S "CORRection:FLATness:PRESet", SCPI_EVENT, scpi_call(&Device_flatnessPreset)),
    scpi_row(S "COUPling", SCPI_BOTH,
             scpi_bool(&Device_isSourceCouplingEnabled, &Device_enableSourceCoupling, &Device_disableSourceCoupling)),
    scpi_row(S "COUPling:OFFSet", SCPI_BOTH,
             scpi_freq(&Device_getSourceCouplingOffsetFrequency, nullptr, nullptr,
                       &Device_setSourceCouplingOffsetFrequency)),
};

#undef POINTS
#undef S

}  // namespace

// The extern declaration gives the const table external linkage, so other files can name it.
extern const ScpiTable scpi_source_list_table;
const ScpiTable scpi_source_list_table = scpi_table(kRows);
