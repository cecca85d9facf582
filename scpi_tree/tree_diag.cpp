// DIAGnostic: the service root. This file declares the root's children in
// their fixed order and holds the measurement groups (PN, AN, FN, VCO, spectrum,
// TRAN, CNTR, FVST, COMPlete); the board, calibration and controller groups
// add their rows from their own tables and land at their declared places.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "scpi_tree/tree_int_adapters.h"

namespace {

// The template argument of an entry a row does not name.
struct Absent;
// kNone is a null pointer of type Absent*, so a template argument given as kNone keeps that type,
// and named<> tells it apart from a real entry. Its null value is never called, because every use
// sits in an if constexpr branch that named<> discards.
constexpr Absent* kNone = nullptr;
// Tests only the type of the argument, not whether the entry is registered at run time; that test
// is left to ifRegistered.
template <auto* E>
constexpr bool named = !std::is_same_v<decltype(E), Absent*>;

// Getter, MINimum, MAXimum and setter.
template <auto* Get, auto* Min, auto* Max, auto* Set>
void uint32Leaf(ScpiWalk* w) {
  // Each slot stays null when its template argument is kNone, and goes to scpi_node_uint32 in the
  // order getter, minimum, maximum, setter.
  uint32_t (*get)(Device*) = nullptr;
  uint32_t (*minimum)(Device*) = nullptr;
  uint32_t (*maximum)(Device*) = nullptr;
  int (*set)(Device*, uint32_t) = nullptr;
  // A discarded if constexpr branch is not instantiated, so asUnsigned and fromUnsigned are never
  // formed over an Absent pointer.
  if constexpr (named<Get>) get = ifRegistered<Get>(&asUnsigned<Get>);
  if constexpr (named<Min>) minimum = ifRegistered<Min>(&asUnsigned<Min>);
  if constexpr (named<Max>) maximum = ifRegistered<Max>(&asUnsigned<Max>);
  if constexpr (named<Set>) set = ifRegistered<Set>(&fromUnsigned<Set>);
  // For example, PN:ASET passes kNone for both limits, so minimum and maximum reach the node
  // handler as null.
  scpi_node_uint32(SCPI_NODE_ARGS(w), get, minimum, maximum, set);
}

// The suffix of FD[n] (depth 2) goes to the entries as given; the board
// refuses a stage it does not have.
template <auto* Get, auto* Set>
void stageLeaf(ScpiWalk* w) {
  // This row has no limit entries, so minimum and maximum go to the indexed handler as null.
  uint32_t (*get)(Device*, int) = ifRegistered<Get>(&asUnsignedAt<Get>);
  int (*set)(Device*, int, uint32_t) = ifRegistered<Set>(&fromUnsignedAt<Set>);
  // For DIAGnostic:PN:FD3:SAMPles, index[2] is 3 (DIAGnostic is depth 0, PN depth 1, FD depth 2).
  // The suffix is not range-checked here.
  scpi_node_index_uint32(SCPI_NODE_ARGS(w), w->index[2], get, nullptr, nullptr, set);
}


// ---- Text answers ------------------------------------------------------------------
// The entry writes into a buffer one byte longer than the answer room, so a
// text that fills it (cut short or not) cannot be answered: -400.

template <class Fill>
void textAnswer(ScpiWalk* w, Fill fill) {
  // Besides answering -400 when there is no room, this keeps a negative answerSize from being cast
  // to size_t and turning into an enormous buffer.
  if (w->answerSize <= 0) {
    w->error = kScpiQueryError;
    return;
  }
  // The buffer is zero-filled and one byte longer than the room. With answerSize 64, fill gets a
  // 65-byte buffer and n = 65.
  std::vector<char> text(static_cast<size_t>(w->answerSize) + 1, '\0');
  // A negative result is taken as a SCPI error code. Zero or any positive value counts as success.
  const int r = fill(text.data(), text.size());
  // Forces a terminator even if the entry filled every byte without one, so scpi_tree_answerText
  // never reads past the vector.
  text.back() = '\0';
  if (r < 0) {
    w->error = r;
    return;
  }
  // The error from scpi_tree_answerText becomes the walk's result, so a text too long for the
  // answer room is reported from here.
  w->error = scpi_tree_answerText(w, text.data());
}

// Returns without touching w->error when the entry is not registered.
void loopCapacityList(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getLoopCListStr)) return;
  textAnswer(w, [w](char* t, size_t n) {
    // Any non-zero result is a failure; only a negative one is a SCPI code.
    const int r = Device_getLoopCListStr(w->device, t, n);
    // Zero passes as success and a negative result passes as its own code. Every positive result
    // becomes -200, because textAnswer would otherwise take it as success.
    return r > 0 ? kScpiExecutionError : r;
  });
}

// Unlike loopCapacityList, the entry's result is passed on unchanged, so a positive result here
// counts as success.
void measurementInfo(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_printPnMeasInfo)) return;
  textAnswer(w, [w](char* t, size_t n) { return Automeasure_printPnMeasInfo(w->device, t, n); });
}

// The same pattern as measurementInfo, with the time-report entry.
void measurementTimes(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_printTimes)) return;
  textAnswer(w, [w](char* t, size_t n) { return Automeasure_printTimes(w->device, t, n); });
}

// ---- Hand-written PN leaves --------------------------------------------------------

// One unsigned parameter; false with the error set otherwise.
bool oneUnsigned(ScpiWalk* w, unsigned* value) {
  // scpi_tree_oneParameter reports its own failure, so on that path w->error is left as it set it.
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  // Only a whole unsigned number is accepted. Anything else leaves the converter's error in
  // w->error.
  w->error = scpi_str2uint(p, value);
  return w->error == 0;
}

// Both values are parsed before the entry is looked at: without it the
// command is accepted and does nothing.
void lockTime(ScpiWalk* w) {
  // Exactly two parameters are fetched; missing or extra ones come back as an error from
  // _scpi_getParameters.
  char* p[2] = {};
  w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1]);
  if (w->error != 0) return;
  unsigned v[2] = {};
  // Stops at the first value that does not convert, and leaves that converter's error in place.
  for (int i = 0; i < 2; ++i)
    if ((w->error = scpi_str2uint(p[i], &v[i])) != 0) return;
  // The entry's result becomes the command's error. Without the entry, w->error stays 0 from the
  // parse.
  if (DEVICE_REGISTERED(Device_setLockWaitTime)) w->error = Device_setLockWaitTime(w->device, v[0], v[1]);
}

// The same for the fast-lock factors.
template <int Factor>
void fastLockFactor(ScpiWalk* w) {
  // The value is parsed as a float; Factor (1 or 2 in the rows) tells the entry which factor is
  // set.
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  float value = 0;
  if ((w->error = scpi_str2float(p, &value)) != 0) return;
  // Both factor rows share one entry, told apart by Factor. The entry's result is reported.
  if (DEVICE_REGISTERED(Device_setFastLockFactor)) w->error = Device_setFastLockFactor(w->device, Factor, value);
}

// The loop's result is not reported.
void loopCapacitor(ScpiWalk* w) {
  // The registration test comes first, so without the entry even a malformed parameter is accepted
  // silently.
  if (!DEVICE_REGISTERED(Device_selectLoopC)) return;
  unsigned value = 0;
  // The unsigned value is cast to int for the entry. On success w->error is the 0 left by
  // oneUnsigned.
  if (oneUnsigned(w, &value)) Device_selectLoopC(w->device, static_cast<int>(value));
}

// Resistor is fixed by the row (R1, R2, R3) and given to the entry ahead of the value.
template <int Resistor>
void loopResistor(ScpiWalk* w) {
  // Same order as loopCapacitor: no entry means no parameter check and no error.
  if (!DEVICE_REGISTERED(Device_setResistance)) return;
  unsigned value = 0;
  if (oneUnsigned(w, &value)) Device_setResistance(w->device, Resistor, static_cast<int>(value));
}

// Only codes 1 and 2 have an answer.
void mixer(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getMixerToCalibrate)) return;
  switch (Device_getMixerToCalibrate(w->device)) {
    case 1:
      w->error = scpi_tree_answerText(w, "LOW");
      return;
    case 2:
      w->error = scpi_tree_answerText(w, "HIGH");
      return;
    // Any other code, including 0, is reported as an execution error (-200).
    default:
      w->error = kScpiExecutionError;
  }
}

// Called without the registration test: the default entry answers 0.
void referenceSensitivity(ScpiWalk* w) {
  // The value must parse as an unsigned integer before it is widened to double, so fractional or
  // negative sensitivities are refused at parse time.
  unsigned value = 0;
  if (oneUnsigned(w, &value) && Device_setRefSensitivity)
    w->error = Device_setRefSensitivity(w->device, static_cast<double>(value));
}

// ---- VCO -----------------------------------------------------------------------

// The query through the bool handler; a setting (parameters ignored) creates.
void vcoCalibrate(ScpiWalk* w) {
  // The query is served by the bool node handler with only a getter, so it answers whether a
  // calibration is running.
  if (scpi_tree_isQuery(w)) {
    scpi_node_bool(SCPI_NODE_ARGS(w), Device_isVcoCalibrationRunning, nullptr, nullptr);
    return;
  }
  // Without the entry a setting does nothing and reports no error.
  if (DEVICE_REGISTERED(Device_createVcoCalibration)) w->error = Device_createVcoCalibration(w->device);
}

// ---- Spectrum ------------------------------------------------------------------------

int freeSnapshot(void* snapshot, const char*) {
  // Used as the done callback only on the copy path, where the block owns the snapshot from
  // Automeasure_copyTrace; it is released with std::free after the send. The text argument is
  // ignored.
  std::free(snapshot);
  return 0;
}

// Fixes the buffer number at compile time, giving a (Device*, void**) function that
// Automeasure_copyTrace can call.
template <int Buffer>
int spectrumBuffer(Device* d, void** data) {
  return Automeasure_getSPECSpectrum(d, Buffer, data);
}

// The bytes leave after the unit, from a copy taken under the results lock:
// the measurement may rewrite the buffer while the link still sends it.
template <int Buffer>
void spectrumBlock(ScpiWalk* w) {
  // Without a link there is no transmit block to queue on, so the query returns with w->error
  // untouched.
  if (!w->link) return;
  void* data = nullptr;
  // Left uninitialised here because both branches below assign it.
  int bytes;
  BdDoneCallback done = nullptr;
  // Copy path: the snapshot is taken through spectrumBuffer<Buffer>, and freeSnapshot is armed
  // only once the copy has succeeded.
  if (DEVICE_REGISTERED(Automeasure_copyTrace)) {
    bytes = Automeasure_copyTrace(w->device, spectrumBuffer<Buffer>, &data);
    // A failed copy queues nothing and reports -200, and no done callback is set, so nothing is
    // freed.
    if (bytes < 0) {
      w->error = kScpiExecutionError;
      return;
    }
    done = freeSnapshot;
  } else {
    // Direct path: data points into the measurement's own buffer, done stays null, and nothing is
    // freed after sending.
    bytes = spectrumBuffer<Buffer>(w->device, &data);
  }
  // A negative count or a null pointer sends an empty block rather than failing. On the copy path
  // bytes is already non-negative, so only a null pointer can trigger this.
  if (bytes < 0 || !data) bytes = 0;
  // data is both the source and the argument later handed to done, which is how freeSnapshot
  // receives the pointer it frees.
  scpi_exec_startBdSend_memory(&w->link->txBlock, unsigned(bytes), data, done, data);
  // The header is written after the send has been set up. Its result is the command's error.
  w->error = scpi_exec_bdSend_asciiHeader(&w->link->txBlock);
}

// One parameter with or without "?"; the offset in whole hertz, and the
// entry's result not reported. Without the entry nothing happens, silently.
void spectrumFrequencyOffset(ScpiWalk* w) {
  // The parameter is checked before the registration test, so a malformed value is reported even
  // when the entry is missing.
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  double hz = 0;
  if ((w->error = scpi_str2double(p, &hz)) != 0) return;
  if (!DEVICE_REGISTERED(Device_setISFrequencyOffset)) return;
  // A value beyond an int is held at its edge rather than converted wildly.
  hz = std::trunc(hz);
  // NaN becomes 0. For example, 3e9 is at least INT_MAX and becomes 2147483647; -infinity becomes
  // INT_MIN. Only values strictly inside the range reach the cast.
  const int offset = std::isnan(hz) ? 0 : hz >= INT_MAX ? INT_MAX : hz <= INT_MIN ? INT_MIN : static_cast<int>(hz);
  // The entry's result is discarded, so w->error stays the 0 from the parse.
  Device_setISFrequencyOffset(w->device, 1, offset);
}

// ---- Raw blocks from the sampling board ----------------------------------------
// The length first, then the chunks from the board's handler with the device
// as its argument; no IEEE header, the engine's binary framing.

int counterChunk(void* device, unsigned count, unsigned offset, void* data) {
  // Matches the BdChunkCallback shape. The void* context is the device that rawBlock registers
  // with the block.
  return Device_cntrBlockDataHandler(static_cast<Device*>(device), count, offset, data);
}

// Handler points to the entry, so it is dereferenced before the call. The count and offset are
// narrowed to int and the data pointer is typed as char* for the board's handler.
template <auto* Handler>
int captureChunk(void* device, unsigned count, unsigned offset, void* data) {
  return (*Handler)(static_cast<Device*>(device), static_cast<int>(count), static_cast<int>(offset),
                    static_cast<char*>(data));
}

// Shared by CNTR:READ and both FVST:READ queries: the length is fixed from the count passed in,
// and the chunks are fetched later through the callback.
void rawBlock(ScpiWalk* w, int bytes, BdChunkCallback chunk) {
  // Without a link nothing is queued and w->error is left as found.
  if (!w->link) return;
  // A negative count is a failure of the board, not a length.
  if (bytes < 0) {
    w->error = kScpiExecutionError;
    return;
  }
  // No done callback or done context is given, since the data stays with the board and is only
  // read through the handler.
  scpi_exec_startBdSend_handler(&w->link->txBlock, unsigned(bytes), chunk, w->device, nullptr, nullptr);
  // Set explicitly so a successful start always reports 0.
  w->error = 0;
}

// Both entries are needed, the byte count to size the block and the handler to fill it; if either
// is missing the query returns silently.
void counterRead(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getCntrAvailableBytes) || !DEVICE_REGISTERED(Device_cntrBlockDataHandler)) return;
  // The available-bytes count is read once, before sending, so the block length is fixed at that
  // moment.
  rawBlock(w, Device_getCntrAvailableBytes(w->device), counterChunk);
}

// Bytes and Handler point to entries and are dereferenced both for the registration test and for
// the call.
template <auto* Bytes, auto* Handler>
void captureRead(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(*Bytes) || !DEVICE_REGISTERED(*Handler)) return;
  rawBlock(w, (*Bytes)(w->device), captureChunk<Handler>);
}

// ---- COMPlete ----------------------------------------------------------------------

void complete(ScpiWalk* w) {
  // Without the entry the query returns before its parameter is read, so nothing is answered or
  // reported.
  if (!DEVICE_REGISTERED(Device_complete)) return;
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  double seconds = 0;
  // The parameter is read as a time in seconds by scpi_str2vl_time.
  if ((w->error = scpi_str2vl_time(p, &seconds)) != 0) return;
  // The entry gets the address of seconds, and its int result is the answer, formatted with %d.
  w->error = scpi_tree_answer(w, "%d", Device_complete(w->device, &seconds));
}

// ---- Enumerations ------------------------------------------------------------------

constexpr ScpiEnumValue kFdChannels[] = {
    {"A", "A", &Device_isFdChannelAOnly, &Device_setFdChannelAOnly},
    {"B", "B", &Device_isFdChannelBOnly, &Device_setFdChannelBOnly},
    {"XCORr", "XCOR", &Device_isFdChannelCrosscorrelation, &Device_setFdChannelCrosscorrelation},
};
// Each row gives the keyword, the short answer text and the code exchanged with the entry; the
// codes follow no row order, so PLL (2) is listed after EXTOpen (5).
constexpr ScpiCodeValue kLoopModes[] = {
    {"OPENloop", "OPEN", 1}, {"EXTOpen", "EXTO", 5}, {"PLL", "PLL", 2}, {"QUADrature", "QUAD", 3},
    {"HELPer", "HELP", 4},
};
constexpr ScpiCodeValue kDitherModes[] = {{"OFF", "OFF", 0}, {"FIX", "FIX", 1}, {"RAND", "RAND", 2}};
constexpr ScpiCodeValue kMethods[] = {{"SINGle", "SING", 0}, {"CC", "CC", 2}};
// Each ScpiEnumValue pairs a keyword and its answer text with a getter that tells whether the mode
// is active and a setter that selects it.
constexpr ScpiEnumValue kTriggerModes[] = {
    {"NEGative", "NEG", &Device_isTriggerModeNegative, &Device_setTriggerModeNegative},
    {"POSitive", "POS", &Device_isTriggerModePositive, &Device_setTriggerModePositive},
    {"OUT", "OUT", &Device_isTriggerModeOut, &Device_setTriggerModeOut},
    {"IN", "IN", &Device_isTriggerModeIn, &Device_setTriggerModeIn},
};
constexpr ScpiEnumValue kDemodA[] = {
    {"FM", "FM", &Device_isDemodAFM, &Device_setDemodAFM},
    {"AM", "AM", &Device_isDemodAAM, &Device_setDemodAAM},
};
constexpr ScpiEnumValue kDemodB[] = {
    {"FM", "FM", &Device_isDemodBFM, &Device_setDemodBFM},
    {"AM", "AM", &Device_isDemodBAM, &Device_setDemodBAM},
};
constexpr ScpiEnumValue kTriggerSources[] = {
    {"IMMediate", "IMM", &Device_isTriggerSourceImmediate, &Device_setTriggerSourceImmediate},
    {"A", "A", &Device_isTriggerSourceA, &Device_setTriggerSourceA},
    {"B", "B", &Device_isTriggerSourceB, &Device_setTriggerSourceB},
    {"EXTernal", "EXT", &Device_isTriggerSourceExternal, &Device_setTriggerSourceExternal},
};

// String literal concatenation: D "PN:PD" becomes "DIAGnostic:PN:PD", so every path below is
// spelled out from the root.
#define D "DIAGnostic:"

// The AM-noise and FM-noise groups differ only in the settings record.
#define NOISE_GROUP(G, P)                                                                                   \
  scpi_row(D G ":AMPL:CBAK", SCPI_SETTING,                                                                  \
           scpi_double(nullptr, nullptr, nullptr, &Automeasure_config##P##_setCompressionBackoff)),         \
      scpi_row(D G ":IF:DITH", SCPI_SETTING,                                                                \
               scpi_codes(nullptr, &Automeasure_config##P##_setIFDitherMode, kDitherModes), nullptr,        \
               SCPI_MARK_PARAMETER_113),                                                                    \
      scpi_row(D G ":IF:FREQ:A", SCPI_SETTING,                                                              \
               scpi_double(nullptr, nullptr, nullptr, &Automeasure_config##P##_setANIFFrequencyA)),         \
      scpi_row(D G ":IF:FREQ:B", SCPI_SETTING,                                                              \
               scpi_double(nullptr, nullptr, nullptr, &Automeasure_config##P##_setANIFFrequencyB)),         \
      scpi_row(D G ":IF:VTUN:A", SCPI_SETTING,                                                              \
               scpi_double(nullptr, nullptr, nullptr, &Automeasure_config##P##_setTuneVoltageA)),           \
      scpi_row(D G ":IF:VTUN:B", SCPI_SETTING,                                                              \
               scpi_double(nullptr, nullptr, nullptr, &Automeasure_config##P##_setTuneVoltageB)),           \
      scpi_row(D G ":METHod", SCPI_SETTING,                                                                 \
               scpi_codes(nullptr, &Automeasure_config##P##_setMeasurementMethod, kMethods), nullptr,       \
               SCPI_MARK_PARAMETER_113)

// The first row names the root's children in their fixed order; each NOISE_GROUP expands to seven
// setting rows. Rows in braces name a hand-written handler directly, and scpi_row rows are built
// from a node helper with optional marks.
const ScpiRow kRows[] = {
    // The whole root; [CONFiguration] is optional, cannot be declared, and
    // so follows last.
    scpi_children("DIAGnostic",
                  "ALC OFFS ALG AM AMP AN ATTenuation ATTenuation[n] BAND BATTery BOARd BOOT BUILd CALibration "
                  "CNTR DDS EATTenuator RUDVex FAN FCP FCPO8BIT FCPO16BIT FBANd FILTpath FM FN FPGA FREQuency FS "
                  "FVST FW GPIB GS HC IF ILS IO IOUPdate IS LED LIST LUT MEMory MODulation PM PULM NETLog PHASe "
                  "PLL PN PREAmplifier PREAmplifier[n] PREThreshold PRINT RESet ROSCillator SLEep SN SPEC SPI1 "
                  "STATus[n] SUPPly[n] TEMPerature TEST TRAN VCO VOR VOUT VVA LOCKhelper MUX COMPlete SEGFault"),

    // PN
    {D "PN:ASET", SCPI_BOTH,
     uint32Leaf<&Device_getTotalStepAttenuation, kNone, kNone, &Device_setTotalStepAttenuation>},
    scpi_row(D "PN:PREAmp", SCPI_BOTH,
             scpi_bool(&Device_isPreamplifierEnabled, &Device_enablePreamplifier, &Device_disablePreamplifier)),
    scpi_row(D "PN:FD:CHANnel", SCPI_BOTH, scpi_enum(kFdChannels), nullptr, SCPI_MARK_PARAMETER_113),
    {D "PN:FD:STAGes", SCPI_BOTH,
     uint32Leaf<&Device_getFdStages, &Device_getFdStagesMin, &Device_getFdStagesMax, &Device_setFdStages>},
    {D "PN:FD[n]:CORRelations", SCPI_BOTH, stageLeaf<&Device_getFdCorrelations, &Device_setFdCorrelations>},
    {D "PN:FD[n]:SAMPles", SCPI_BOTH, stageLeaf<&Device_getFdSamplesCount, &Device_setFdSamplesCount>},
    scpi_row(D "PN:IF", SCPI_BOTH, scpi_double(&Device_getIF, nullptr, nullptr, &Device_setIF), nullptr, 0,
             scpi_registered<&Device_getIF>),
    {D "PN:LOCK:TIME", SCPI_SETTING, lockTime},
    {D "PN:LOOP:CORRection:K1", SCPI_SETTING, fastLockFactor<1>},
    {D "PN:LOOP:CORRection:K2", SCPI_SETTING, fastLockFactor<2>},
    {D "PN:LOOP:CAPacity", SCPI_SETTING, uint32Leaf<kNone, kNone, kNone, &Device_selectLoopC>},
    {D "PN:LOOP:CAPacity:LIST", SCPI_QUERY, loopCapacityList},
    {D "PN:LOOP:C", SCPI_SETTING, loopCapacitor},
    {D "PN:LOOP:R1", SCPI_SETTING, loopResistor<1>},
    {D "PN:LOOP:R2", SCPI_SETTING, loopResistor<2>},
    {D "PN:LOOP:R3", SCPI_SETTING, loopResistor<3>},
    {D "PN:MEAS:INFO", SCPI_QUERY, measurementInfo},
    {D "PN:MEAS:FTIM", SCPI_QUERY, measurementTimes},
    scpi_row(D "PN:MEAS:TIME", SCPI_QUERY, scpi_int(&Automeasure_getLastMeasurementTimeMs, nullptr, nullptr, nullptr)),
    scpi_row(D "PN:MEAS:LTIM", SCPI_QUERY, scpi_int(&Automeasure_getLockTimeMs, nullptr, nullptr, nullptr)),
    {D "PN:MIXer", SCPI_QUERY, mixer},
    scpi_row(D "PN:MODE", SCPI_BOTH, scpi_codes(&Device_getPnLoopMode, &Device_selectPnLoopMode, kLoopModes), nullptr,
             SCPI_MARK_NUMBER | SCPI_MARK_NOT_REPORTED),
    scpi_row(D "PN:PD", SCPI_QUERY, scpi_double(&Device_getPdFrequency, nullptr, nullptr, nullptr)),
    scpi_row(D "PN:PLOT", SCPI_EVENT, scpi_call(&Automeasure_plotTimeData)),
    {D "PN:SENSitivity", SCPI_SETTING, referenceSensitivity},
    scpi_row(D "PN:VCO:HIGHsensitivity:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getVco1000MSensitivity, nullptr, nullptr, &Device_setVco1000MSensitivity)),
    scpi_row(D "PN:VCO:LOWNoise:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getVco10MSensitivity, nullptr, nullptr, &Device_setVco10MSensitivity)),
    scpi_row(D "PN:VCO:NORMal:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getVco100MSensitivity, nullptr, nullptr, &Device_setVco100MSensitivity)),
    scpi_row(D "PN:VCO:SENSitivity", SCPI_BOTH,
             scpi_double(&Device_getVcoSensitivity, nullptr, nullptr, &Device_setVcoSensitivity)),
    scpi_row(D "PN:VTUNe", SCPI_QUERY, scpi_double(&Device_getIsTuneVoltage, nullptr, nullptr, nullptr)),

    // AN, FN
    NOISE_GROUP("AN", AN),
    NOISE_GROUP("FN", FN),

    // VCO
    {D "VCO:CALibrate", SCPI_BOTH, vcoCalibrate},
    scpi_row(D "VCO:CALibrate:COMPlete", SCPI_QUERY,
             scpi_double(&Device_getVcoCalibrationCompletion, nullptr, nullptr, nullptr)),
    scpi_row(D "VCO:CALibrate:STOP", SCPI_ANY, scpi_call(&Device_stopVcoCalibration)),
    scpi_row(D "VCO:CALibrate:SUCCess", SCPI_QUERY, scpi_bool(&Device_isVcoCalibrationSuccessful, nullptr, nullptr)),
    scpi_row(D "VCO:CONFigure", SCPI_ANY, scpi_call(&Device_readSynConfiguration)),
    scpi_row(D "VCO:CONFigure:ADC", SCPI_QUERY, scpi_uint32(&Device_getVcoAdc, nullptr, nullptr, nullptr)),
    scpi_row(D "VCO:CONFigure:APPly", SCPI_ANY, scpi_call(&Device_applyVcoConfiguration)),
    scpi_row(D "VCO:CONFigure:BAND", SCPI_BOTH, scpi_uint32(&Device_getSynBand, nullptr, nullptr, &Device_setSynBand)),
    scpi_row(D "VCO:CONFigure:BIAS", SCPI_BOTH, scpi_uint32(&Device_getSynBias, nullptr, nullptr, &Device_setSynBias)),
    scpi_row(D "VCO:CONFigure:CORE", SCPI_BOTH, scpi_uint32(&Device_getSynCore, nullptr, nullptr, &Device_setSynCore)),
    scpi_row(D "VCO:CONFigure:FREQuency", SCPI_BOTH,
             scpi_freq(&Device_getVcoFrequency, nullptr, nullptr, &Device_setVcoFrequency)),
    scpi_row(D "VCO:CONFigure:POWer", SCPI_SETTING, scpi_bool(nullptr, &Device_vcoPowerUp, &Device_vcoPowerDown)),
    scpi_row(D "VCO:CONFigure:READ", SCPI_SETTING,
             scpi_bool(nullptr, &Device_enableReadConfMode, &Device_disableReadConfMode)),
    scpi_row(D "VCO:POWer", SCPI_BOTH, scpi_int32(&Device_getRfVcoPower, nullptr, nullptr, &Device_setRfVcoPower)),
    scpi_row(D "VCO:TEST:HIGH", SCPI_ANY, scpi_call(&Device_testTuneHigh), nullptr, SCPI_MARK_CALLED),
    scpi_row(D "VCO:TUNE:DELay", SCPI_BOTH,
             scpi_time(&Automeasure_configVCO_getTuneDelay, nullptr, nullptr, &Automeasure_configVCO_setTuneDelay)),

    // Spectrum, TRAN
    scpi_row(D "SPEC:BUF1", SCPI_QUERY, spectrumBlock<1>, ScpiPushList{}, scpi_registered<&Automeasure_getSPECSpectrum>),
    scpi_row(D "SPEC:BUF2", SCPI_QUERY, spectrumBlock<2>, ScpiPushList{}, scpi_registered<&Automeasure_getSPECSpectrum>),
    scpi_row(D "SPEC:CALibration", SCPI_BOTH,
             scpi_bool(&Automeasure_configSPEC_isCalMode, &Automeasure_configSPEC_enableCalMode,
                       &Automeasure_configSPEC_disableCalMode)),
    {D "SPEC:FREQency:OFFSet", SCPI_ANY, spectrumFrequencyOffset},
    scpi_row(D "SPEC:FLO1", SCPI_QUERY, scpi_double(&Automeasure_configSPEC_getFreqLOMeas1, nullptr, nullptr, nullptr)),
    scpi_row(D "SPEC:FLO2", SCPI_QUERY, scpi_double(&Automeasure_configSPEC_getFreqLOMeas2, nullptr, nullptr, nullptr)),
    scpi_row(D "SPEC:PATH", SCPI_QUERY, scpi_int32(&Automeasure_configSPEC_getDutPath, nullptr, nullptr, nullptr)),
    scpi_row(D "TRAN:COUPling", SCPI_SETTING,
             scpi_bool(nullptr, &Device_enableTransientACCoupling, &Device_disableTransientACCoupling)),

    // CNTR
    {D "CNTR:BYTEs", SCPI_QUERY, uint32Leaf<&Device_getCntrAvailableBytes, kNone, kNone, kNone>},
    scpi_row(D "CNTR:DDC:STAT", SCPI_SETTING, scpi_bool(nullptr, &Device_cntrEnableDDC, &Device_cntrDisableDDC)),
    {D "CNTR:DDC:PINC", SCPI_BOTH,
     uint32Leaf<&Device_getCntrDDCPhaseIncrement, kNone, kNone, &Device_setCntrDDCPhaseIncrement>},
    scpi_row(D "CNTR:FILTer", SCPI_SETTING,
             scpi_bool(nullptr, &Device_cntrEnableInputFilter, &Device_cntrDisableInputFilter)),
    scpi_row(D "CNTR:GATE", SCPI_BOTH,
             scpi_double(&Device_getCntrGateTime, nullptr, nullptr, &Device_setCntrGateTime)),
    // Success whatever the entry returns.
    scpi_row(D "CNTR:STARt", SCPI_ANY, scpi_call(&Device_cntrStartContinuousCounting), nullptr,
             SCPI_MARK_NOT_REPORTED),
    scpi_row(D "CNTR:STOP", SCPI_ANY, scpi_call(&Device_cntrStopContinuousCounting), nullptr,
             SCPI_MARK_NOT_REPORTED),
    {D "CNTR:READ", SCPI_QUERY, counterRead},

    // FVST
    scpi_row(D "FVST:CAPTure", SCPI_EVENT, scpi_call(&Device_captureFvstSamples)),
    scpi_row(D "FVST:CONTinuous", SCPI_BOTH,
             scpi_bool(&Device_isContinousCaptureEnabled, &Device_enableContinousCapture,
                       &Device_disableContinousCapture)),
    scpi_row(D "FVST:DIVider:A", SCPI_BOTH,
             scpi_uint32(&Device_getFvstADivider, nullptr, nullptr, &Device_setFvstADivider)),
    scpi_row(D "FVST:DIVider:B", SCPI_BOTH,
             scpi_uint32(&Device_getFvstBDivider, nullptr, nullptr, &Device_setFvstBDivider)),
    scpi_row(D "FVST:HYSTeresis", SCPI_BOTH,
             scpi_double(&Device_getTriggerHysteresis, nullptr, nullptr, &Device_setTriggerHysteresis)),
    scpi_row(D "FVST:LEVel", SCPI_BOTH, scpi_double(&Device_getTriggerLevel, nullptr, nullptr, &Device_setTriggerLevel)),
    scpi_row(D "FVST:LEVel:HIGH", SCPI_BOTH,
             scpi_double(&Device_getTriggerLevelHigh, nullptr, nullptr, &Device_setTriggerLevelHigh)),
    scpi_row(D "FVST:LEVel:LOW", SCPI_BOTH,
             scpi_double(&Device_getTriggerLevelLow, nullptr, nullptr, &Device_setTriggerLevelLow)),
    scpi_row(D "FVST:MODE", SCPI_BOTH, scpi_enum(kTriggerModes)),
    scpi_row(D "FVST:OFFSet:A", SCPI_BOTH,
             scpi_uint32(&Device_getTriggerOffsetA, nullptr, nullptr, &Device_setTriggerOffsetA)),
    scpi_row(D "FVST:OFFSet:B", SCPI_BOTH,
             scpi_uint32(&Device_getTriggerOffsetB, nullptr, nullptr, &Device_setTriggerOffsetB)),
    scpi_row(D "FVST:SAMPles:A", SCPI_BOTH,
             scpi_uint32(&Device_getFvstASamplesCount, nullptr, nullptr, &Device_setFvstASamplesCount)),
    scpi_row(D "FVST:SAMPles:B", SCPI_BOTH,
             scpi_uint32(&Device_getFvstBSamplesCount, nullptr, nullptr, &Device_setFvstBSamplesCount)),
    scpi_row(D "FVST:DEMOD:A", SCPI_BOTH, scpi_enum(kDemodA)),
    scpi_row(D "FVST:DEMOD:B", SCPI_BOTH, scpi_enum(kDemodB)),
    scpi_row(D "FVST:DEMOD:MONO", SCPI_BOTH,
             scpi_bool(&Device_isDemodMonoEnabled, &Device_enableDemodMonoB, &Device_disableDemodMono)),
    scpi_row(D "FVST:TRIGger", SCPI_BOTH, scpi_enum(kTriggerSources)),
    {D "FVST:READ:A", SCPI_QUERY, captureRead<&Device_fvstAGetHBytes, &Device_fvstAHandler>},
    {D "FVST:READ:B", SCPI_QUERY, captureRead<&Device_fvstBGetHBytes, &Device_fvstBHandler>},

    {D "COMPlete", SCPI_QUERY, complete},
};

#undef NOISE_GROUP
#undef D

}  // namespace

// A namespace-scope const object has internal linkage by default in C++, so this extern
// declaration is what makes the table visible to other translation units.
extern const ScpiTable scpi_diag_table;
// The table is built from kRows as a whole array.
const ScpiTable scpi_diag_table = scpi_table(kRows);
