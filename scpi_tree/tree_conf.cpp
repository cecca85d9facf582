// The CONFigure and MEASure roots: the short set-up of a phase-noise
// measurement, direct control of the sampling board's time-domain path, raw
// sampling reads, the DUT supply current and the H-mode stream. Most setting
// leaves hand their setter alone to a typed handler, so they have no query
// and no limits. The walk reaches a leaf with the error at -113.
#include <cstdio>

#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"

namespace {

// Room for the gain list the signal board writes (a few numbers).
constexpr int kGainListSize = 256;

// ---- CONFigure:NOISe --------------------------------------------------------

// Query: "%d" of the getter, no parameter. Setting: one unsigned number to the
// setter, whose result is the error.
template <auto& Get, auto& Set>
void number(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (DEVICE_REGISTERED(Get) && scpi_tree_noParameter(w))
      w->error = scpi_tree_answer(w, "%d", static_cast<int>(Get(w->device)));
    return;
  }
  if (!DEVICE_REGISTERED(Set)) return;
  char* p = nullptr;
  unsigned value = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  if ((w->error = scpi_str2uint(p, &value)) != 0) return;
  w->error = Set(w->device, value);
}

// Both entries are called without the registration test, and the setter's
// failure is not reported.
void gain(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answer(w, "%d", Device_getLnaGain(w->device));
    return;
  }
  char* p = nullptr;
  unsigned value = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  if ((w->error = scpi_str2uint(p, &value)) != 0) return;
  Device_setLnaGain(w->device, static_cast<int>(value));
}

// The frame has refused parameters; the entry is called unguarded.
void gainList(ScpiWalk* w) {
  char text[kGainListSize] = "";
  w->error = Device_getLnaGainList(w->device, text);
  if (w->error == 0) w->error = scpi_tree_answerText(w, text);
}

// The frame's parameter check has cleared the error.
void sampleFrequency(ScpiWalk* w) {
  w->error = DEVICE_REGISTERED(Device_getBaseSampleFrequency)
                 ? scpi_tree_answer(w, "%d", static_cast<int>(Device_getBaseSampleFrequency(w->device)))
                 : kScpiUndefinedHeader;
}

// ---- Words with codes -------------------------------------------------------

struct Word {
  const char* word;  // long form, short form in capitals
  int code;
};

constexpr Word kMethods[] = {{"SINGle", 0}, {"DUT", 1}, {"CC", 2}};
// The other modes are SENSe's.
constexpr Word kModes[] = {{"PN", 0}, {"BB", 2}, {"TRAN", 5}};

// One word of the table to the setter with its code; no word matching: -113.
template <auto& Set, const auto& Words>
void coded(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Set)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = kScpiUndefinedHeader;
  for (const Word& m : Words)
    if (scpi_isParam(m.word, p)) {
      w->error = Set(w->device, m.code);
      return;
    }
}

constexpr ScpiEnumValue kBoards[] = {
    {"A", "A", &Device_isPhaseNoiseAlgBoardASelected, &Device_selectPhaseNoiseAlgBoardA},
    {"B", "B", &Device_isPhaseNoiseAlgBoardBSelected, &Device_selectPhaseNoiseAlgBoardB},
};
constexpr ScpiEnumValue kVersions[] = {
    {"1A", "1A", &Device_isPhaseNoiseVersion1A, &Device_setPhaseNoiseVersion1A},
    {"1B", "1B", &Device_isPhaseNoiseVersion1B, &Device_setPhaseNoiseVersion1B},
};

// ---- MEASure:NOISe ----------------------------------------------------------

int streamChunk(void* device, unsigned count, unsigned offset, void* destination) {
  return Device_phaseNoiseSampling_handler(static_cast<Device*>(device), count, offset, destination);
}

int streamEnd(void* device, const char*) { return Device_phaseNoiseSampling_endHMode(static_cast<Device*>(device)); }

// The setting form calls its entry whether registered or not, and ignores
// the result. The query streams the H-mode run as a definite-length block of
// the length the board announces; its end closes the run. A parameter is
// reported, yet the run still starts.
void noise(ScpiWalk* w) {
  if (!scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    (void)Device_startPhaseNoiseSampling(w->device);
    return;
  }
  if (!scpi_registered<&Device_phaseNoiseSampling_startHMode, &Device_phaseNoiseSampling_getHBytes,
                       &Device_phaseNoiseSampling_handler, &Device_phaseNoiseSampling_endHMode>())
    return;
  w->error = _scpi_getParameters(w->cursor, 0);
  Device_phaseNoiseSampling_startHMode(w->device);
  const unsigned bytes = static_cast<unsigned>(Device_phaseNoiseSampling_getHBytes(w->device));
  scpi_exec_startBdSend_handler(&w->link->txBlock, bytes, streamChunk, w->device, streamEnd, w->device);
  // A definite-length block: the IEEE header leads (it cannot fail on a
  // handler send, and the parameter check's error stays the leaf's).
  scpi_exec_bdSend_asciiHeader(&w->link->txBlock);
}

// At most one unsigned parameter: 0 when absent, else its value; false with
// the conversion error set.
bool optionalCount(ScpiWalk* w, unsigned* count) {
  *count = 0;
  if (_scpi_getParameters(w->cursor, 0) == 0) return true;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  w->error = scpi_str2uint(p, count);
  return w->error == 0;
}

// The count is checked and then not used.
void noiseFd(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getFilteredSamples)) return;
  unsigned count = 0;
  if (!optionalCount(w, &count)) return;
  w->error = Device_capturePhaseNoiseFdSamples(w->device);
}

void noiseFiltered(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getFilteredSamples)) return;
  unsigned count = 0;
  if (!optionalCount(w, &count)) return;
  w->error = Device_getFilteredSamples(w->device, static_cast<int>(count));
}

// Parameters are not looked at.
void noiseValid(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_getPhaseNoiseValidSamplesCount))
    w->error = scpi_tree_answer(w, "%d", Device_getPhaseNoiseValidSamplesCount(w->device));
}

#define A(name) Automeasure_##name
#define SETS(set) scpi_double(nullptr, nullptr, nullptr, &A(set))
#define SWITCH(on, off) scpi_bool(nullptr, &A(on), &A(off))

const ScpiRow kRows[] = {
    scpi_children("CONFigure", "NOISe MEASurement PN FREQuency ATTenuation MODE"),
    scpi_children("CONFigure:NOISe", "BOARd CHANnel CLOCk DELay DIVider FILTer GAIN SAMPles FSample VERSion"),
    scpi_children("MEASure", "FREQuency NOISe SUPPly[n]"),

    // CONFigure:NOISe
    scpi_row("CONFigure:NOISe:BOARd", SCPI_BOTH, scpi_enum(kBoards)),
    {"CONFigure:NOISe:CHANnel", SCPI_BOTH, number<Device_getPhaseNoiseChannels, Device_setPhaseNoiseChannels>},
    scpi_row("CONFigure:NOISe:CLOCk", SCPI_SETTING, scpi_bool(nullptr, &Device_enableSscClock, &Device_disableSscClock)),
    {"CONFigure:NOISe:DELay", SCPI_BOTH, number<Device_getPhaseNoiseDelay, Device_setPhaseNoiseDelay>},
    {"CONFigure:NOISe:DIVider", SCPI_BOTH, number<Device_getPhaseNoiseDivider, Device_setPhaseNoiseDivider>},
    {"CONFigure:NOISe:FILTer", SCPI_BOTH, number<Device_getPhaseNoiseFilter, Device_setPhaseNoiseFilter>},
    {"CONFigure:NOISe:GAIN", SCPI_BOTH, gain},
    {"CONFigure:NOISe:GAIN:LIST", SCPI_QUERY_NO_PARAMETERS, gainList},
    {"CONFigure:NOISe:SAMPles", SCPI_BOTH, number<Device_getPhaseNoiseSamples, Device_setPhaseNoiseSamples>},
    {"CONFigure:NOISe:FSample", SCPI_QUERY_NO_PARAMETERS, sampleFrequency},
    scpi_row("CONFigure:NOISe:VERSion", SCPI_BOTH, scpi_enum(kVersions)),

    // The measurement
    scpi_row("CONFigure:MEASurement:ITERations", SCPI_BOTH,
             scpi_int32(&A(configPN_getIterations), &A(config_getMinIterations), &A(config_getMaxIterations),
                        &A(configPN_setIterations))),
    scpi_row("CONFigure:MEASurement:PPD", SCPI_BOTH,
             scpi_int32(&A(configPN_getPointsPerDecade), &A(config_getMinPointsPerDecade),
                        &A(config_getMaxPointsPerDecade), &A(configPN_setPointsPerDecade))),
    {"CONFigure:PN:METHod", SCPI_SETTING, coded<A(configPN_setMeasurementMethod), kMethods>},
    scpi_row("CONFigure:PN:LOOP", SCPI_SETTING, SETS(configPN_setLoopBandwidth)),
    scpi_row("CONFigure:PN:LOOP:AUTO", SCPI_BOTH,
             scpi_bool(&A(configPN_isAutoLoopBW), &A(configPN_enableAutoLoopBW), &A(configPN_disableAutoLoopBW))),
    scpi_row("CONFigure:FREQuency", SCPI_SETTING, SETS(config_setFrequency)),
    scpi_row("CONFigure:FREQuency:AUTO", SCPI_SETTING,
             SWITCH(config_enableAutoFrequency, config_disableAutoFrequency)),
    scpi_row("CONFigure:FREQuency:STARt", SCPI_SETTING, SETS(configPN_setOffsetMin)),
    scpi_row("CONFigure:FREQuency:STOP", SCPI_SETTING, SETS(configPN_setOffsetMax)),
    scpi_row("CONFigure:FREQuency:SPOT", SCPI_SETTING, SETS(configPN_setSpotFrequency)),
    scpi_row("CONFigure:ATTenuation", SCPI_SETTING, SETS(configPN_setAttenuation)),
    scpi_row("CONFigure:ATTenuation:AUTO", SCPI_SETTING,
             SWITCH(configPN_enableAutoAttenuation, configPN_disableAutoAttenuation)),
    {"CONFigure:MODE", SCPI_SETTING, coded<A(config_setMeasurementMode), kModes>},

    // MEASure
    scpi_row("MEASure:FREQuency", SCPI_QUERY, scpi_freq(&Device_measureDutFrequency, nullptr, nullptr, nullptr)),
    {"MEASure:NOISe", SCPI_BOTH, noise},
    {"MEASure:NOISe:FD", SCPI_SETTING, noiseFd},
    {"MEASure:NOISe:FILTered", SCPI_SETTING, noiseFiltered},
    {"MEASure:NOISe:VALid", SCPI_QUERY, noiseValid},
    scpi_row("MEASure:SUPPly[n]:CURRent", SCPI_QUERY,
             scpi_index_double(&Device_measureSupplyOutputCurrent, nullptr, nullptr, nullptr)),
};

#undef A
#undef SETS
#undef SWITCH

}  // namespace

extern const ScpiTable scpi_conf_table;
const ScpiTable scpi_conf_table = scpi_table(kRows);
