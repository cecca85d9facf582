// The avionics groups of the [SOURce[n]:] branch: ILS glide slope and
// localizer, VOR and DME. The analyzer registers none of their entries; the
// rows keep the command set whole for the stored path, the root walk and the
// command listing.
#include "foundation/hcupdate.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_source_leaves.h"

namespace {

// Each depth row gets three panel lines instead of one: its own depth line first, then the group's
// DDM and SDM lines. The AM0 and AM1 arrays of a group differ only in that first entry, and the GS
// and LOC arrays differ only in the group they name. The VOR depth rows pass a single line instead
// of an array.
constexpr ScpiPush kIlsGsAm0Pushes[] = {hcupdate_ilsGsAm0, hcupdate_ilsGsDdm, hcupdate_ilsGsSdm};
constexpr ScpiPush kIlsGsAm1Pushes[] = {hcupdate_ilsGsAm1, hcupdate_ilsGsDdm, hcupdate_ilsGsSdm};
// The localizer uses the same layout: its own AM0 or AM1 line first, then its DDM and SDM lines.
constexpr ScpiPush kIlsLocAm0Pushes[] = {hcupdate_ilsLocAm0, hcupdate_ilsLocDdm, hcupdate_ilsLocSdm};
constexpr ScpiPush kIlsLocAm1Pushes[] = {hcupdate_ilsLocAm1, hcupdate_ilsLocDdm, hcupdate_ilsLocSdm};

// Each entry holds four things: the word matched against the parameter, a second string (here the
// capitals of the first), a test and a setter. The test and setter are stored as addresses of the
// Device function pointers and are dereferenced at use, as blankInvalid in the list file does with
// *v.set. So a pointer assigned after these constant tables are built is still the one called.
constexpr ScpiEnumValue kIlsGsIdentModes[] = {
    {"PERiodic", "PER", &Device_isIlsGsIdentModePeriodic, &Device_setIlsGsIdentModePeriodic},
    {"CONTinuous", "CONT", &Device_isIlsGsIdentModeContinuous, &Device_setIlsGsIdentModeContinuous},
};
// This is a separate table from kIlsGsIdentModes because each table binds its own group's test and
// setter. The words alone do not say which group is meant.
constexpr ScpiEnumValue kIlsLocIdentModes[] = {
    {"PERiodic", "PER", &Device_isIlsLocIdentModePeriodic, &Device_setIlsLocIdentModePeriodic},
    {"CONTinuous", "CONT", &Device_isIlsLocIdentModeContinuous, &Device_setIlsLocIdentModeContinuous},
};
// The VOR group has no DDM or SDM values, so unlike the ILS depth rows its depth rows push single
// lines. Its identification modes still follow the ILS pattern.
constexpr ScpiEnumValue kVorIdentModes[] = {
    {"PERiodic", "PER", &Device_isVorIdentModePeriodic, &Device_setVorIdentModePeriodic},
    {"CONTinuous", "CONT", &Device_isVorIdentModeContinuous, &Device_setVorIdentModeContinuous},
};
// The four filter words are written in capitals only, so the second string repeats the first. This
// table and kDmePulseTypes are used by the only two rows in this table that carry
// SCPI_MARK_PARAMETER_113. The three IDEN:MODE rows carry no mark.
constexpr ScpiEnumValue kDmeFilters[] = {
    {"LIN", "LIN", &Device_isAvioDmeFilterLin, &Device_setAvioDmeFilterLin},
    {"GAUSS", "GAUSS", &Device_isAvioDmeFilterGauss, &Device_setAvioDmeFilterGauss},
    {"COS", "COS", &Device_isAvioDmeFilterCos, &Device_setAvioDmeFilterCos},
    {"COS2", "COS2", &Device_isAvioDmeFilterCos2, &Device_setAvioDmeFilterCos2},
};
// SING and DOUB are also capitals-only words, so each entry's two strings are equal, as in
// kDmeFilters.
constexpr ScpiEnumValue kDmePulseTypes[] = {
    {"SING", "SING", &Device_isAvioDmeAddPulseTypeSingle, &Device_setAvioDmeAddPulseTypeSingle},
    {"DOUB", "DOUB", &Device_isAvioDmeAddPulseTypeDouble, &Device_setAvioDmeAddPulseTypeDouble},
};

// scpi_tree_test matches each word against the single parameter. On success it runs the word's
// setter and, unless the command came over the panel link, hands the third string to hcupdate. The
// pushed line uses short forms, so sending ILS:GS:TEST MANual pushes ILS:GS:TEST MAN. Unlike the
// enumerations there is no test function here, so the TEST rows are settings only.
constexpr ScpiTestWord kIlsGsTests[] = {
    {"MANual", &Device_setIlsGsModulationTestManual, "ILS:GS:TEST MAN"},
    {"DDM0", &Device_setIlsGsModulationTestDdm0, "ILS:GS:TEST DDM0"},
    {"UP", &Device_setIlsGsModulationTestUp, "ILS:GS:TEST UP"},
    {"DOWN", &Device_setIlsGsModulationTestDown, "ILS:GS:TEST DOWN"},
    {"FLAG", &Device_setIlsGsModulationTestFlag, "ILS:GS:TEST FLAG"},
};
// The localizer replaces UP and DOWN with LEFT and RIGHt. RIGHt is pushed as its short form RIGH,
// while LEFT and FLAG are already short.
constexpr ScpiTestWord kIlsLocTests[] = {
    {"MANual", &Device_setIlsLocModulationTestManual, "ILS:LOC:TEST MAN"},
    {"DDM0", &Device_setIlsLocModulationTestDdm0, "ILS:LOC:TEST DDM0"},
    {"LEFT", &Device_setIlsLocModulationTestLeft, "ILS:LOC:TEST LEFT"},
    {"RIGHt", &Device_setIlsLocModulationTestRight, "ILS:LOC:TEST RIGH"},
    {"FLAG", &Device_setIlsLocModulationTestFlag, "ILS:LOC:TEST FLAG"},
};
// There are seven words, two of them the numerals 1 and 2, which scpi_tree_test matches as words
// like the others. The compass words push their four-letter short forms (NORT, SOUT).
// scpi_tree_testLeaf takes the word count from the array size, so the array length alone sets how
// many words are tried.
constexpr ScpiTestWord kVorTests[] = {
    {"MANual", &Device_setVorModulationTestManual, "VOR:TEST MAN"},
    {"NORTh", &Device_setVorModulationTestNorth, "VOR:TEST NORT"},
    {"SOUTh", &Device_setVorModulationTestSouth, "VOR:TEST SOUT"},
    {"EAST", &Device_setVorModulationTestEast, "VOR:TEST EAST"},
    {"WEST", &Device_setVorModulationTestWest, "VOR:TEST WEST"},
    {"1", &Device_setVorModulationTest1, "VOR:TEST 1"},
    {"2", &Device_setVorModulationTest2, "VOR:TEST 2"},
};

// S is prepended to every path by string-literal concatenation, so each row spells only the part
// below the optional SOURce node. The #undef after the table keeps the one-letter name, and the
// two DME macros, from reaching the rest of the file.
#define S "[SOURce[n]:]"
// Frequency and time rows of DME: getter, its limits and setter by one name.
#define DME_TIME(name) \
  scpi_time(&Device_get##name, &Device_get##name##Min, &Device_get##name##Max, &Device_set##name)
// Token pasting builds all four names from one stem: DME_POW(AvioDmeEchoAttenuation) becomes
// scpi_pow(&Device_getAvioDmeEchoAttenuation, &Device_getAvioDmeEchoAttenuationMin,
// &Device_getAvioDmeEchoAttenuationMax, &Device_setAvioDmeEchoAttenuation). DME_TIME does the same
// with scpi_time. An entry whose four names do not share one stem must be written out in full.
#define DME_POW(name) scpi_pow(&Device_get##name, &Device_get##name##Min, &Device_get##name##Max, &Device_set##name)

// The keywords written in capitals only (FREQ, STAT) have no long form.
const ScpiRow kRows[] = {
    // ILS:GS; the depth settings also push the difference and the sum of the depths.
    scpi_row(S "ILS:GS:FREQ", SCPI_BOTH,
             scpi_double(&Device_getIlsGsCw, &Device_getIlsGsCwMin, &Device_getIlsGsCwMax, &Device_setIlsGsCw)),
    scpi_row(S "ILS:GS:AM0[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getIlsGsAm0, &Device_getIlsGsAm0Min, &Device_getIlsGsAm0Max, &Device_setIlsGsAm0),
             scpi_pushes(kIlsGsAm0Pushes)),
    scpi_row(S "ILS:GS:AM0:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsGsAm0Enabled, &Device_enableIlsGsAm0, &Device_disableIlsGsAm0),
             hcupdate_ilsGsAm0State),
    scpi_row(S "ILS:GS:AM1[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getIlsGsAm1, &Device_getIlsGsAm1Min, &Device_getIlsGsAm1Max, &Device_setIlsGsAm1),
             scpi_pushes(kIlsGsAm1Pushes)),
    scpi_row(S "ILS:GS:AM1:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsGsAm1Enabled, &Device_enableIlsGsAm1, &Device_disableIlsGsAm1),
             hcupdate_ilsGsAm1State),
    scpi_row(S "ILS:GS:DDM", SCPI_BOTH,
             scpi_double(&Device_getIlsGsDdm, &Device_getIlsGsDdmMin, &Device_getIlsGsDdmMax, &Device_setIlsGsDdm),
             hcupdate_ilsGsDdm),
    {S "ILS:GS:IDEN", SCPI_BOTH, scpi_tree_stringLeaf<&Device_getIlsGsIdent, &Device_setIlsGsIdent>, hcupdate_ilsGsIdent},
    scpi_row(S "ILS:GS:IDEN:DEPTh", SCPI_BOTH,
             scpi_double(&Device_getIlsGsIdentDepth, &Device_getIlsGsIdentDepthMin, &Device_getIlsGsIdentDepthMax,
                         &Device_setIlsGsIdentDepth),
             hcupdate_ilsGsIdentDepth),
    scpi_row(S "ILS:GS:IDEN:MODE", SCPI_BOTH, scpi_enum(kIlsGsIdentModes), hcupdate_ilsGsIdentMode),
    scpi_row(S "ILS:GS:IDEN:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsGsIdentEnabled, &Device_enableIlsGsIdent, &Device_disableIlsGsIdent),
             hcupdate_ilsGsIdentState),
    scpi_row(S "ILS:GS:IDEN:TEST:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsGsIdentTestEnabled, &Device_enableIlsGsIdentTest, &Device_disableIlsGsIdentTest)),
    scpi_row(S "ILS:GS:SDM", SCPI_BOTH,
             scpi_double(&Device_getIlsGsSdm, &Device_getIlsGsSdmMin, &Device_getIlsGsSdmMax, &Device_setIlsGsSdm),
             hcupdate_ilsGsSdm),
    scpi_row(S "ILS:GS[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isIlsGsModulationEnabled, &Device_enableIlsGsModulation, &Device_disableIlsGsModulation),
             hcupdate_ilsGsState),
    {S "ILS:GS:TEST", SCPI_SETTING, scpi_tree_testLeaf<kIlsGsTests>},

    // ILS:LOCalizer; the depth settings also push the difference and the sum of the depths.
    scpi_row(S "ILS:LOCalizer:FREQ", SCPI_BOTH,
             scpi_double(&Device_getIlsLocCw, &Device_getIlsLocCwMin, &Device_getIlsLocCwMax, &Device_setIlsLocCw)),
    scpi_row(S "ILS:LOCalizer:AM0[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getIlsLocAm0, &Device_getIlsLocAm0Min, &Device_getIlsLocAm0Max, &Device_setIlsLocAm0),
             scpi_pushes(kIlsLocAm0Pushes)),
    scpi_row(S "ILS:LOCalizer:AM0:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsLocAm0Enabled, &Device_enableIlsLocAm0, &Device_disableIlsLocAm0),
             hcupdate_ilsLocAm0State),
    scpi_row(S "ILS:LOCalizer:AM1[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getIlsLocAm1, &Device_getIlsLocAm1Min, &Device_getIlsLocAm1Max, &Device_setIlsLocAm1),
             scpi_pushes(kIlsLocAm1Pushes)),
    scpi_row(S "ILS:LOCalizer:AM1:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsLocAm1Enabled, &Device_enableIlsLocAm1, &Device_disableIlsLocAm1),
             hcupdate_ilsLocAm1State),
    scpi_row(S "ILS:LOCalizer:DDM", SCPI_BOTH,
             scpi_double(&Device_getIlsLocDdm, &Device_getIlsLocDdmMin, &Device_getIlsLocDdmMax, &Device_setIlsLocDdm),
             hcupdate_ilsLocDdm),
    {S "ILS:LOCalizer:IDEN", SCPI_BOTH, scpi_tree_stringLeaf<&Device_getIlsLocIdent, &Device_setIlsLocIdent>, hcupdate_ilsLocIdent},
    scpi_row(S "ILS:LOCalizer:IDEN:DEPTh", SCPI_BOTH,
             scpi_double(&Device_getIlsLocIdentDepth, &Device_getIlsLocIdentDepthMin, &Device_getIlsLocIdentDepthMax,
                         &Device_setIlsLocIdentDepth),
             hcupdate_ilsLocIdentDepth),
    scpi_row(S "ILS:LOCalizer:IDEN:MODE", SCPI_BOTH, scpi_enum(kIlsLocIdentModes), hcupdate_ilsLocIdentMode),
    scpi_row(S "ILS:LOCalizer:IDEN:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsLocIdentEnabled, &Device_enableIlsLocIdent, &Device_disableIlsLocIdent),
             hcupdate_ilsLocIdentState),
    scpi_row(S "ILS:LOCalizer:IDEN:TEST:STATe", SCPI_BOTH,
             scpi_bool(&Device_isIlsLocIdentTestEnabled, &Device_enableIlsLocIdentTest, &Device_disableIlsLocIdentTest)),
    scpi_row(S "ILS:LOCalizer:SDM", SCPI_BOTH,
             scpi_double(&Device_getIlsLocSdm, &Device_getIlsLocSdmMin, &Device_getIlsLocSdmMax, &Device_setIlsLocSdm),
             hcupdate_ilsLocSdm),
    scpi_row(S "ILS:LOCalizer[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isIlsLocModulationEnabled, &Device_enableIlsLocModulation, &Device_disableIlsLocModulation),
             hcupdate_ilsLocState),
    {S "ILS:LOCalizer:TEST", SCPI_SETTING, scpi_tree_testLeaf<kIlsLocTests>},
    // VOR
    scpi_row(S "VOR[:STATe]", SCPI_BOTH,
             scpi_bool(&Device_isVorModulationEnabled, &Device_enableVorModulation, &Device_disableVorModulation),
             hcupdate_vorState),
    scpi_row(S "VOR:AM0[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getVorAm0, &Device_getVorAm0Min, &Device_getVorAm0Max, &Device_setVorAm0),
             hcupdate_vorAm0),
    scpi_row(S "VOR:AM1[:DEPTh]", SCPI_BOTH,
             scpi_double(&Device_getVorAm1, &Device_getVorAm1Min, &Device_getVorAm1Max, &Device_setVorAm1),
             hcupdate_vorAm1),
    scpi_row(S "VOR:BEARing", SCPI_BOTH,
             scpi_angle(&Device_getVorBearing, &Device_getVorBearingMin, &Device_getVorBearingMax,
                        &Device_setVorBearing),
             hcupdate_vorBear),
    scpi_row(S "VOR:FM:INDex", SCPI_BOTH,
             scpi_double(&Device_getVorFmIndex, &Device_getVorFmIndexMin, &Device_getVorFmIndexMax,
                         &Device_setVorFmIndex),
             hcupdate_vorFmInd),
    {S "VOR:IDEN", SCPI_BOTH, scpi_tree_stringLeaf<&Device_getVorIdent, &Device_setVorIdent>, hcupdate_vorIdent},
    scpi_row(S "VOR:IDEN:DEPTh", SCPI_BOTH,
             scpi_double(&Device_getVorIdentDepth, &Device_getVorIdentDepthMin, &Device_getVorIdentDepthMax,
                         &Device_setVorIdentDepth),
             hcupdate_vorIdentDepth),
    scpi_row(S "VOR:IDEN:MODE", SCPI_BOTH, scpi_enum(kVorIdentModes), hcupdate_vorIdentMode),
    scpi_row(S "VOR:IDEN:STATe", SCPI_BOTH,
             scpi_bool(&Device_isVorIdentEnabled, &Device_enableVorIdent, &Device_disableVorIdent),
             hcupdate_vorIdentState),
    scpi_row(S "VOR:IDEN:TEST:STATe", SCPI_BOTH,
             scpi_bool(&Device_isVorIdentTestEnabled, &Device_enableVorIdentTest, &Device_disableVorIdentTest)),
    {S "VOR:TEST", SCPI_SETTING, scpi_tree_testLeaf<kVorTests>},

    // DME
    scpi_row(S "DME:STAT", SCPI_BOTH,
             scpi_bool(&Device_isAvioDmeStatusEnabled, &Device_enableAvioDmeStatus, &Device_disableAvioDmeStatus),
             hcupdate_dmeState),
    scpi_row(S "DME:FREQ", SCPI_BOTH,
             scpi_freq(&Device_getAvioDmeMainPulseFrequency, &Device_getAvioDmeMainPulseFrequencyMin,
                       &Device_getAvioDmeMainPulseFrequencyMax, &Device_setAvioDmeMainPulseFrequency),
             hcupdate_dmeMainPulseFrequency),
    scpi_row(S "DME:PWIDth", SCPI_BOTH, DME_TIME(AvioDmeMainPulseWidth), hcupdate_dmeMainPulseWidth),
    scpi_row(S "DME:PRISe", SCPI_BOTH, DME_TIME(AvioDmeMainPulseRise), hcupdate_dmeMainPulseRise),
    scpi_row(S "DME:PFALl", SCPI_BOTH, DME_TIME(AvioDmeMainPulseFall), hcupdate_dmeMainPulseFall),
    scpi_row(S "DME:PSPAcing", SCPI_BOTH, DME_TIME(AvioDmeMainPulseSpac), hcupdate_dmeMainPulseSpacing),
    scpi_row(S "DME:FILTer", SCPI_BOTH, scpi_enum(kDmeFilters), hcupdate_dmeFilter, SCPI_MARK_PARAMETER_113),
    scpi_row(S "DME:APULse:STATe", SCPI_BOTH,
             scpi_bool(&Device_isAvioDmeAddPulseStatusEnabled, &Device_enableAvioDmeAddPulseStatus,
                       &Device_disableAvioDmeAddPulseStatus),
             hcupdate_dmeAddPulseState),
    scpi_row(S "DME:APULse:PSELect", SCPI_BOTH,
             scpi_int(&Device_getAvioDmeAddPulseSel, &Device_getAvioDmeAddPulseSelMin,
                      &Device_getAvioDmeAddPulseSelMax, &Device_setAvioDmeAddPulseSel),
             hcupdate_dmeAddPulseSel),
    scpi_row(S "DME:APULse:PTYPe", SCPI_BOTH, scpi_enum(kDmePulseTypes), hcupdate_dmeAddPulseType,
             SCPI_MARK_PARAMETER_113),
    scpi_row(S "DME:APULse:ATTenuation", SCPI_BOTH, DME_POW(AvioDmeAddPulseAttenuation), hcupdate_dmeAddPulsePower),
    scpi_row(S "DME:APULse:PWIDth", SCPI_BOTH, DME_TIME(AvioDmeAddPulseWidth), hcupdate_dmeAddPulseWidth),
    scpi_row(S "DME:APULse:PRISe", SCPI_BOTH, DME_TIME(AvioDmeAddPulseRise), hcupdate_dmeAddPulseRise),
    scpi_row(S "DME:APULse:PFALl", SCPI_BOTH, DME_TIME(AvioDmeAddPulseFall), hcupdate_dmeAddPulseFall),
    scpi_row(S "DME:APULse:PSPAcing", SCPI_BOTH, DME_TIME(AvioDmeAddPulseSpac), hcupdate_dmeAddPulseSpacing),
    scpi_row(S "DME:APULse:DELay", SCPI_BOTH, DME_TIME(AvioDmeAddPulseDelay), hcupdate_dmeAddPulseDelay),
    scpi_row(S "DME:ECHO:STATe", SCPI_BOTH,
             scpi_bool(&Device_isAvioDmeEchoStateEnabled, &Device_enableAvioDmeEchoState,
                       &Device_disableAvioDmeEchoState),
             hcupdate_dmeEchoState),
    scpi_row(S "DME:ECHO:DELay", SCPI_BOTH, DME_TIME(AvioDmeEchoDelay), hcupdate_dmeEchoDelay),
    scpi_row(S "DME:ECHO:ATTenuation", SCPI_BOTH, DME_POW(AvioDmeEchoAttenuation), hcupdate_dmeEchoAttenuation),
    scpi_row(S "DME:INTerference:STATe", SCPI_BOTH,
             scpi_bool(&Device_isAvioDmeInterfStateEnabled, &Device_enableAvioDmeInterfState,
                       &Device_disableAvioDmeInterfState),
             hcupdate_dmeInterfState),
    scpi_row(S "DME:INTerference:DELay", SCPI_BOTH, DME_TIME(AvioDmeInterfDelay), hcupdate_dmeInterfDelay),
    scpi_row(S "DME:INTerference:ATTenuation", SCPI_BOTH, DME_POW(AvioDmeInterfAttenuation),
             hcupdate_dmeInterfAttenuation),
    scpi_row(S "DME:DEADtime:STATe", SCPI_BOTH,
             scpi_bool(&Device_isAvioDmeDeadtimeStateEnabled, &Device_enableAvioDmeDeadtimeState,
                       &Device_disableAvioDmeDeadtimeState),
             hcupdate_dmeDeadtimeState),
    scpi_row(S "DME:DEADtime:DELay", SCPI_BOTH, DME_TIME(AvioDmeDeadtimeDelay), hcupdate_dmeDeadtimeDelay),
};

#undef DME_TIME
#undef DME_POW
#undef S

}  // namespace

// A namespace-scope const object has internal linkage in C++, so this extern declaration is what
// lets other files name the table. Without it the definition below would stay private to this
// file.
extern const ScpiTable scpi_source_avionics_table;
// The table wraps the whole kRows array. Rows given no panel line, such as the two ILS FREQ rows
// and the three IDEN:TEST:STATe rows, are listed like the rest. The TEST rows are declared
// SCPI_SETTING because their leaf has no query form.
const ScpiTable scpi_source_avionics_table = scpi_table(kRows);
