// CALCulate: the read-out side of the measurement engine. Result traces
// leave as definite-length blocks of the floats as they lie in memory,
// single values answer once, and three waits block the executor until a
// result or the end of a run.
#include <cstdlib>

#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"

namespace {

using TraceGetter = int (*)(Device*, void**);
using CountGetter = int (*)(Device*);
using ValueGetter = double (*)(Device*);
using SpotSetter = int (*)(Device*, double);

// The measurement-mode value fnGate requires before the FN branch opens; any other mode answers
// "not in this mode".
constexpr int kFnMode = 7;
// Buffer size handed to Automeasure_getTestSet, so the test-set text is cut to fit 2048 bytes
// including its terminator.
constexpr int kTestSetText = 2048;

// The trace and wait leaves act only when scpi_checkMessageUnitComplete returns nonzero for the
// walk's kind; otherwise they leave without touching the error.
bool headerEnded(ScpiWalk* w) { return scpi_checkMessageUnitComplete(&w->kind) != 0; }


// Done callback of a memory block send: the context is the copied trace, freed once the link has
// finished with it; the text argument is ignored and 0 is always returned.
int freeSnapshot(void* snapshot, const char*) {
  std::free(snapshot);
  return 0;
}

// The block goes out after the unit, from a copy taken now: the measurement
// thread may rewrite the live trace while the link still sends it.
void sendTrace(ScpiWalk* w, TraceGetter getter) {
  // Without a link there is nowhere to send the block, and any parameter ends the leaf before the
  // getter runs.
  if (!w->link || !scpi_tree_noParameter(w)) return;
  void* data = nullptr;
  int bytes;
  BdDoneCallback done = nullptr;
  // With the copy entry the block owns a private snapshot and frees it through freeSnapshot;
  // without it the block points straight at the getter's data, which is never freed.
  if (DEVICE_REGISTERED(Automeasure_copyTrace)) {
    bytes = Automeasure_copyTrace(w->device, getter, &data);
    // A failed copy queues an execution error and no block header goes out.
    if (bytes < 0) {
      w->error = kScpiExecutionError;
      return;
    }
    done = freeSnapshot;
  } else {
    bytes = getter(w->device, &data);
  }
  // A negative count or a null pointer becomes an empty block, e.g. a getter returning -1 still
  // yields a header for 0 bytes rather than an error.
  if (bytes < 0 || !data) bytes = 0;
  // The data pointer is passed both as the source and as the done context, which is what lets
  // freeSnapshot free the copy afterwards.
  scpi_exec_startBdSend_memory(&w->link->txBlock, unsigned(bytes), data, done, data);
  // The header's result becomes the leaf's error, so a header failure is reported for the unit.
  w->error = scpi_exec_bdSend_asciiHeader(&w->link->txBlock);
}

// ---- Leaf templates over the table entries --------------------------------
// Registered: the PN, spectrum, VCO and FN leaves test their entry; the AN leaves
// are behind the branch's gate and call theirs directly.

template <TraceGetter* Entry, bool Registered = true>
void traceAny(ScpiWalk* w) {
  // With Registered false the registration test is skipped, because the AN gate has already
  // required the AN spectrum entry.
  if (!headerEnded(w) || (Registered && !DEVICE_REGISTERED(*Entry))) return;
  sendTrace(w, *Entry);
}

// Unlike traceAny, this form does not check that the header ended; it only tests that the entry is
// registered.
template <TraceGetter* Entry>
void traceQuery(ScpiWalk* w) {
  if (DEVICE_REGISTERED(*Entry)) sendTrace(w, *Entry);
}

// Answers the getter's count as a decimal, e.g. 12 gives "12"; the AN rows pass Registered false
// since their gate is in front.
template <CountGetter* Entry, bool Registered = true>
void count(ScpiWalk* w) {
  if (Registered && !DEVICE_REGISTERED(*Entry)) return;
  // The count is read only when no parameter follows; with one, the leaf sends no answer.
  if (scpi_tree_noParameter(w)) w->error = scpi_tree_answer(w, "%d", (*Entry)(w->device));
}

template <ValueGetter* Getter>
void value(ScpiWalk* w) {
  // Only the getter slot is filled, so the generic double handler has no limits and no setter for
  // these rows.
  scpi_node_double(SCPI_NODE_ARGS(w), *Getter, nullptr, nullptr, nullptr);
}

// The carrier values are those of the phase-noise configuration.
template <ValueGetter* Getter>
void carrierValue(ScpiWalk* w) {
  // Selecting configuration 0 before each read makes the answer come from that configuration, and
  // the selection stays in effect after the leaf.
  Automeasure_config_selectConfiguration(w->device, 0);
  value<Getter>(w);
}

// Answers the spot noise; when one parameter is given it is first parsed as the spot frequency in
// hertz and handed to the setter.
template <SpotSetter* Setter, ValueGetter* Noise, bool Registered = true>
void spot(ScpiWalk* w) {
  if (Registered && !DEVICE_REGISTERED(*Noise)) return;
  char* p = nullptr;
  // A return of 0 means exactly one parameter was read into p.
  if (_scpi_getParameters(w->cursor, 1, &p) == 0) {
    double hz = 0;
    w->error = scpi_str2double(p, &hz);
    if (w->error != 0) return;
    // Without a registered setter the frequency is parsed, but the answer is for the spot already
    // set.
    if (DEVICE_REGISTERED(*Setter)) {
      w->error = (*Setter)(w->device, hz);
      if (w->error != 0) return;
    }
  } else if (!scpi_tree_noParameter(w)) {
    return;
  }
  // The answer is written straight into the walk's answer buffer rather than through
  // scpi_tree_answer.
  w->error = scpi_double2str((*Noise)(w->device), w->answer, w->answerSize, &w->answerLength);
}

// ---- Gates ----------------------------------------------------------------

int anGate(ScpiWalk*) { return DEVICE_REGISTERED(Automeasure_getAnSpectrumData) ? 0 : kScpiUndefinedHeader; }

// The FN branch opens only when the mode getter is registered and the mode equals kFnMode; an
// unregistered getter makes the whole branch undefined.
int fnGate(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_config_getMeasurementMode)) return kScpiUndefinedHeader;
  return Automeasure_config_getMeasurementMode(w->device) == kFnMode ? 0 : kScpiNotInThisMode;
}

// ---- BB -------------------------------------------------------------------

void bbPrelAverage(ScpiWalk* w) {
  // A query first checks that no parameters follow; either form then reports not implemented.
  if (w->kind == SCPI_KIND_QUERY) _scpi_getParameters(w->cursor, 0);
  printd("CALC:BB:PREL:AVER -> not yet implemented\n");
  w->error = kScpiNotImplemented;
}
void bbTraceFrequency(ScpiWalk* w) {
  printd("CALC:BB:TRAC:FREQ -> not yet implemented\n");
  w->error = kScpiNotImplemented;
}
void bbTraceNoise(ScpiWalk* w) {
  printd("CALC:BB:TRAC:NOIS -> not yet implemented\n");
  w->error = kScpiNotImplemented;
}

// ---- PN functions ---------------------------------------------------------

void testSet(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_getTestSet) || !scpi_tree_noParameter(w)) return;
  // Zero-initialised, so if the getter writes nothing but succeeds the answer is an empty string.
  char text[kTestSetText] = "";
  w->error = Automeasure_getTestSet(w->device, text, int(sizeof text));
  if (w->error == 0) w->error = scpi_tree_answer(w, "%s", text);
}

void jitter(ScpiWalk* w) {
  // The jitter goes through the unit-aware double handler with the time unit table, query slot
  // only.
  scpi_node_dblunit(SCPI_NODE_ARGS(w), &unitTime, Automeasure_getFunctionJitter, nullptr, nullptr, nullptr);
}

void allanDeviation(ScpiWalk* w) {
  // Runs the Allan variance calculation; its sigma and tau results are read afterwards by the two
  // AVARiance trace queries.
  if (DEVICE_REGISTERED(Automeasure_calculateAVariance)) w->error = Automeasure_calculateAVariance(w->device);
}

// ---- Spectrum and VCO -----------------------------------------------------

int spectrumResult(Device* device, void** data) { return Automeasure_getSPECSpectrum(device, 0, data); }

void spectrumTrace(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Automeasure_getSPECSpectrum)) sendTrace(w, spectrumResult);
}

void vcoIteration(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_getVCOIteration) || !scpi_tree_noParameter(w)) return;
  // The iteration count is formatted into the answer buffer as an integer.
  w->error = scpi_int2str(Automeasure_getVCOIteration(w->device), w->answer, w->answerSize, &w->answerLength);
}

// The offset number for the copy's getter; the executor runs one unit at a time.
int vcoOffsetNumber = 0;
int vcoOffsetTrace(Device* device, void** data) { return Automeasure_getVcoPnOffset(device, data, vcoOffsetNumber); }

void vcoPhaseNoise(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Automeasure_getVcoPnOffset) || !w->link) return;
  char* p = nullptr;
  // Exactly one parameter is required; its absence or extra parameters end the leaf with the
  // check's error.
  w->error = _scpi_getParameters(w->cursor, 1, &p);
  if (w->error != 0) return;
  int n = 0;
  // A value that is not an integer is reported as an illegal value rather than as the conversion's
  // own error.
  if (scpi_str2int(p, &n) != 0) {
    w->error = kScpiIllegalParameterValue;
    return;
  }
  vcoOffsetNumber = n;
  void* data = nullptr;
  int bytes;
  BdDoneCallback done = nullptr;
  if (DEVICE_REGISTERED(Automeasure_copyTrace)) {
    // A failed copy is not checked on its own here; a negative count falls into the test below.
    bytes = Automeasure_copyTrace(w->device, vcoOffsetTrace, &data);
    done = freeSnapshot;
  } else {
    bytes = vcoOffsetTrace(w->device, &data);
  }
  // An offset with no trace, i.e. a count below 1 or no data, sends nothing and queues an illegal
  // parameter value.
  if (bytes < 1 || !data) {
    // Only an owned copy is freed; with done null the pointer is the getter's and free(nullptr)
    // does nothing.
    std::free(done ? data : nullptr);
    w->error = kScpiIllegalParameterValue;
    return;
  }
  scpi_exec_startBdSend_memory(&w->link->txBlock, unsigned(bytes), data, done, data);
  w->error = scpi_exec_bdSend_asciiHeader(&w->link->txBlock);
}

// ---- Waits ----------------------------------------------------------------
// Without parameters: the next result, no time-out. A parameter that is not
// understood queues its error and nothing waits: a client would otherwise
// block and then be told the wait's result as if its command were good.

struct WaitForm {
  // 1 for ALL, 0 for NEXT.
  int all = 0;
  // Only waitAverage fills this, from a numeric first parameter.
  int count = 0;
  // 0 selects the untimed wait; only a positive value chooses the timed form.
  int timeoutMs = 0;
};

// 0 and the form, or the error to queue.
int readWait(ScpiWalk* w, bool withCount, WaitForm* form) {
  char* what = nullptr;
  char* timeout = nullptr;
  // Two parameters are tried first, then one; finding neither leaves the defaults, i.e. wait for
  // the next result with no time-out.
  int r = _scpi_getParameters(w->cursor, 2, &what, &timeout);
  if (r == kScpiMissingParameter) {
    timeout = nullptr;
    r = _scpi_getParameters(w->cursor, 1, &what);
    if (r == kScpiMissingParameter) return 0;  // none at all
  }
  if (r != 0) return r;
  if (timeout) {
    r = scpi_str2int(timeout, &form->timeoutMs);
    if (r != 0) return r;
    // A negative time-out is refused before anything waits; e.g. "ALL,-1" queues an illegal value.
    if (form->timeoutMs < 0) return kScpiIllegalParameterValue;
  }
  // e.g. "ALL,500" gives all 1 and timeoutMs 500, so the timed wait is chosen.
  if (scpi_isParam("ALL", what)) {
    form->all = 1;
  } else if (scpi_isParam("NEXT", what)) {
    form->all = 0;
  } else if (withCount) {
    r = scpi_str2int(what, &form->count);
    if (r != 0) return r;
  } else {
    return kScpiParameterNotAllowed;
  }
  return 0;
}

void waitAverage(ScpiWalk* w) {
  if (!headerEnded(w)) return;
  WaitForm f;
  w->error = readWait(w, true, &f);
  if (w->error != 0) return;
  // An explicit time-out of 0 behaves as no time-out.
  w->error = f.timeoutMs > 0 ? Automeasure_timedWaitForMeasurement(w->device, f.all, f.count, f.timeoutMs)
                             : Automeasure_waitForMeasurement(w->device, f.all, f.count);
}

void waitSpectrum(ScpiWalk* w) {
  if (!headerEnded(w)) return;
  WaitForm f;
  w->error = readWait(w, false, &f);
  if (w->error != 0) return;
  // The spectrum wait takes no count, so a number as first parameter is refused by readWait.
  w->error = f.timeoutMs > 0 ? Automeasure_timedWaitForSPECMeasurement(w->device, f.all, f.timeoutMs)
                             : Automeasure_waitForSPECMeasurement(w->device, f.all);
}

void waitVco(ScpiWalk* w) {
  if (!headerEnded(w)) return;
  WaitForm f;
  w->error = readWait(w, false, &f);
  if (w->error != 0) return;
  // Same choice as the spectrum wait, against the VCO measurement.
  w->error = f.timeoutMs > 0 ? Automeasure_timedWaitForVCOMeasurement(w->device, f.all, f.timeoutMs)
                             : Automeasure_waitForVCOMeasurement(w->device, f.all);
}

// AN and BB share anGate, so both branches exist only while the AN spectrum entry is registered;
// the FN branch additionally depends on the measurement mode.
constexpr ScpiRow kRows[] = {
    {"CALCulate:AN", SCPI_ROW_GATE, nullptr, nullptr, anGate},
    {"CALCulate:AN:PRELiminary:AVERage", SCPI_QUERY, count<&Automeasure_getPreliminaryAverageCount, false>},
    {"CALCulate:AN:PRELiminary:CORRelation", SCPI_QUERY,
     count<&Automeasure_getPreliminaryCorrelationCount, false>},
    {"CALCulate:AN:TRACe:NOISe", SCPI_ANY, traceAny<&Automeasure_getAnSpectrumData, false>},
    {"CALCulate:AN:TRACe:IMAGinary", SCPI_ANY, traceAny<&Automeasure_getAnSpectrumImagData, false>},
    {"CALCulate:AN:TRACe:POWer", SCPI_ANY, traceAny<&Automeasure_getAnSpectrumPowerData, false>},
    {"CALCulate:AN:TRACe:FREQuency", SCPI_ANY, traceAny<&Automeasure_getAnSpectrumFreq, false>},
    {"CALCulate:AN:TRACe:SPOT", SCPI_QUERY,
     spot<&Automeasure_configAN_setSpotFrequency, &Automeasure_getAnSpotSpectrumData, false>},
    {"CALCulate:AN:TRACe:SPUR:POWer", SCPI_ANY, traceAny<&Automeasure_getSpurData, false>},
    {"CALCulate:AN:TRACe:SPUR:FREQuency", SCPI_ANY, traceAny<&Automeasure_getSpurFreq, false>},
    {"CALCulate:BB", SCPI_ROW_GATE, nullptr, nullptr, anGate},
    {"CALCulate:BB:PRELiminary:AVERage", SCPI_ANY, bbPrelAverage},
    {"CALCulate:BB:TRACe:FREQuency", SCPI_ANY, bbTraceFrequency},
    {"CALCulate:BB:TRACe:NOISe", SCPI_ANY, bbTraceNoise},
    {"CALCulate:FN", SCPI_ROW_GATE, nullptr, nullptr, fnGate},
    {"CALCulate:FN:PRELiminary:AVERage", SCPI_QUERY, count<&Automeasure_getPreliminaryAverageCount>},
    {"CALCulate:FN:PRELiminary:CORRelation", SCPI_QUERY, count<&Automeasure_getPreliminaryCorrelationCount>},
    {"CALCulate:FN:TRACe:NOISe", SCPI_ANY, traceAny<&Automeasure_getFnSpectrumData>},
    {"CALCulate:FN:TRACe:IMAGinary", SCPI_ANY, traceAny<&Automeasure_getFnSpectrumImagData>},
    {"CALCulate:FN:TRACe:POWer", SCPI_ANY, traceAny<&Automeasure_getFnSpectrumPowerData>},
    {"CALCulate:FN:TRACe:FREQuency", SCPI_ANY, traceAny<&Automeasure_getFnSpectrumFreq>},
    {"CALCulate:FN:TRACe:SPOT", SCPI_QUERY,
     spot<&Automeasure_configFN_setSpotFrequency, &Automeasure_getFnSpotSpectrumData>},
    {"CALCulate:FN:TRACe:SPUR:POWer", SCPI_ANY, traceAny<&Automeasure_getSpurData>},
    {"CALCulate:FN:TRACe:SPUR:FREQuency", SCPI_ANY, traceAny<&Automeasure_getSpurFreq>},
    {"CALCulate:FREQuency", SCPI_QUERY, carrierValue<&Automeasure_config_getFrequency>},
    {"CALCulate:FREQuency:RAW", SCPI_QUERY, carrierValue<&Automeasure_config_getFrequencyRaw>},
    {"CALCulate:POWer", SCPI_QUERY, carrierValue<&Automeasure_config_getPower>},
    {"CALCulate:POWer:RAW", SCPI_QUERY, carrierValue<&Automeasure_config_getPowerRaw>},
    {"CALCulate:PN:PRELiminary:AVERage", SCPI_QUERY, count<&Automeasure_getPreliminaryAverageCount>},
    {"CALCulate:PN:PRELiminary:CORRelation", SCPI_QUERY, count<&Automeasure_getPreliminaryCorrelationCount>},
    {"CALCulate:PN:TEST", SCPI_QUERY, testSet},
    {"CALCulate:PN:TRACe:NOISe", SCPI_ANY, traceAny<&Automeasure_getPnSpectrumData>},
    {"CALCulate:PN:TRACe:IMAGinary", SCPI_ANY, traceAny<&Automeasure_getPnSpectrumImagData>},
    {"CALCulate:PN:TRACe:POWer", SCPI_ANY, traceAny<&Automeasure_getPnSpectrumPowerData>},
    {"CALCulate:PN:TRACe:FREQuency", SCPI_ANY, traceAny<&Automeasure_getPnSpectrumFreq>},
    {"CALCulate:PN:TRACe:SPOT", SCPI_QUERY,
     spot<&Automeasure_configPN_setSpotFrequency, &Automeasure_getPnSpotSpectrumData>},
    {"CALCulate:PN:TRACe:SPUR:POWer", SCPI_ANY, traceAny<&Automeasure_getSpurData>},
    {"CALCulate:PN:TRACe:SPUR:FREQuency", SCPI_ANY, traceAny<&Automeasure_getSpurFreq>},
    {"CALCulate:PN:TRACe:FUNCtion:JITTer", SCPI_QUERY, jitter},
    scpi_row("CALCulate:PN:TRACe:FUNCtion:INTegral", SCPI_QUERY,
             scpi_double(&Automeasure_getFunctionIntegral, nullptr, nullptr, nullptr)),
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance", SCPI_EVENT, allanDeviation},
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance:SIGMa", SCPI_QUERY,
     traceQuery<&Automeasure_getFunctionAVarianceSigma>},
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance:TAU", SCPI_QUERY, traceQuery<&Automeasure_getFunctionAVarianceTau>},
    scpi_row("CALCulate:SPEC:ITERation", SCPI_QUERY, scpi_int32(&Automeasure_getSPECIteration, nullptr, nullptr, nullptr)),
    {"CALCulate:SPEC:TRACe:FREQuency", SCPI_QUERY, traceQuery<&Automeasure_getSPECFrequency>},
    {"CALCulate:SPEC:TRACe:SPECtrum", SCPI_QUERY, spectrumTrace},
    {"CALCulate:SPEC:WAIT", SCPI_ANY, waitSpectrum},
    {"CALCulate:VCO:ITERation", SCPI_QUERY, vcoIteration},
    {"CALCulate:VCO:TRACe:FREQuency", SCPI_QUERY, traceQuery<&Automeasure_getVCOFrequency>},
    {"CALCulate:VCO:TRACe:ISUPply", SCPI_QUERY, traceQuery<&Automeasure_getISupply>},
    {"CALCulate:VCO:TRACe:KPUSh", SCPI_QUERY, traceQuery<&Automeasure_getKPush>},
    {"CALCulate:VCO:TRACe:KVCO", SCPI_QUERY, traceQuery<&Automeasure_getKVCO>},
    {"CALCulate:VCO:TRACe:PNoise", SCPI_QUERY, vcoPhaseNoise},
    {"CALCulate:VCO:TRACe:POWer", SCPI_QUERY, traceQuery<&Automeasure_getVCOPower>},
    {"CALCulate:VCO:TRACe:VOLTage", SCPI_QUERY, traceQuery<&Automeasure_getVoltage>},
    {"CALCulate:VCO:WAIT", SCPI_ANY, waitVco},
    {"CALCulate:WAIT:AVERage", SCPI_ANY, waitAverage},
};

}  // namespace

// The extern declaration gives this namespace-scope const table external linkage, which a const
// object would otherwise lack in C++, so the root list can refer to it.
extern const ScpiTable scpi_calc_table;
const ScpiTable scpi_calc_table = scpi_table(kRows);
