/*
 * Connects the function-output and LF-generator entries of the device table to VLCONT operations.
 * Every adapter finds the board through Funcout_getVlcontPointer and the FUNCOUT record through
 * Funcout_getFuncoutPointer, which falls back to the system provider when no board is registered.
 * In that case function-output operations still run, while LF-generator operations return
 * kScpiHardwareMissing. Source changes also drive the trigger output line through optional
 * Device_setTriggerOutputLine* hooks. Funcout_init registers the entries and then sets the
 * start-up state by calling through the table.
 */
#include "boards/controller/funcout.h"
#include "foundation/scpi_errors.h"

#include "boards/controller/VLCONT.h"
#include "boards/controller/VLCONT_funcout.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "foundation/printd.h"

namespace {
// Start-up values applied by Funcout_init; the limits are copied into the FUNCOUT record by
// Funcout_setDefaults.
constexpr vlfreq kDefaultLfgFrequency{400, 0};
constexpr double kDefaultLfgAmplitude = 1.0;
constexpr vlfreq kLfgMinimum{10, 0};
constexpr vlfreq kLfgMaximum{5000000, 0};

using Hook = int (*)(Device*);

// The trigger-line hooks are optional; an unregistered one is skipped.
void callHook(Hook hook, Device* device) {
  if (DEVICE_REGISTERED(hook)) hook(device);
}

// Function-output operations: the board part is skipped without a board.
template <auto Op>
int onFuncout(Device* device, Hook hook = nullptr) {
  // Op is handed the board pointer even when it is null and the FUNCOUT record came from the
  // system provider.
  FUNCOUT* funcout = Funcout_getFuncoutPointer(device);
  if (!funcout) return kScpiHardwareMissing;
  // The hook runs before Op and its result is ignored, so a failing line change does not stop the
  // source change.
  if (hook) callHook(hook, device);
  return Op(Funcout_getVlcontPointer(device), funcout);
}

template <auto Op>
int isFuncout(Device* device) {
  FUNCOUT* funcout = Funcout_getFuncoutPointer(device);
  // 0 (not selected) when neither provider yields a FUNCOUT.
  return funcout ? Op(Funcout_getVlcontPointer(device), funcout) : 0;
}

// LF generator operations need the board.
template <auto Op, class... A>
int onBoard(Device* device, A... args) {
  VLCONT* board = Funcout_getVlcontPointer(device);
  return board ? Op(board, args...) : kScpiHardwareMissing;
}

template <auto Op>
int isBoard(Device* device) {
  VLCONT* board = Funcout_getVlcontPointer(device);
  return board ? Op(board) : 0;
}

// Without a board the result points at the shared globalVlFreq, zeroed here and overwritten by the
// next such call, so callers copy it before another query.
vlfreq* boardFrequency(Device* device, vlfreq* (*field)(VLCONT*)) {
  VLCONT* board = Funcout_getVlcontPointer(device);
  if (board) return field(board);
  globalVlFreq = vlfreq{0, 0};
  return &globalVlFreq;
}

int setFuncoutSourcePulm(Device* d) { return onFuncout<VLCONT_setFuncoutSourcePulm>(d, Device_setTriggerOutputLineOff); }
int isFuncoutSourcePulm(Device* d) { return isFuncout<VLCONT_isFuncoutSourcePulm>(d); }

int setFuncoutSourceTrigger(Device* d) {
  // Unlike the other sources, the trigger source needs its line hook. Without the hook the call
  // fails with kScpiExecutionError, and a failing hook stops the source change with the hook's
  // result.
  if (!Funcout_getFuncoutPointer(d)) return kScpiHardwareMissing;
  if (!DEVICE_REGISTERED(Device_setTriggerOutputLineTrigger)) return kScpiExecutionError;
  if (int r = Device_setTriggerOutputLineTrigger(d)) return r;
  return onFuncout<VLCONT_setFuncoutSourceTrigger>(d);
}
int isFuncoutSourceTrigger(Device* d) { return isFuncout<VLCONT_isFuncoutSourceTrigger>(d); }
int setFuncoutSourceLow(Device* d) { return onFuncout<VLCONT_setFuncoutSourceLow>(d, Device_setTriggerOutputLineLow); }
int isFuncoutSourceLow(Device* d) { return isFuncout<VLCONT_isFuncoutSourceLow>(d); }
int setFuncoutSourceHigh(Device* d) { return onFuncout<VLCONT_setFuncoutSourceHigh>(d, Device_setTriggerOutputLineHigh); }
int isFuncoutSourceHigh(Device* d) { return isFuncout<VLCONT_isFuncoutSourceHigh>(d); }
int setFuncoutSourceDac(Device* d) { return onFuncout<VLCONT_setFuncoutSourceDac>(d, Device_setTriggerOutputLineOff); }
int isFuncoutSourceDac(Device* d) { return isFuncout<VLCONT_isFuncoutSourceDac>(d); }
int disableFuncout(Device* d) { return onFuncout<VLCONT_disableFuncout>(d, Device_setTriggerOutputLineOff); }

// A trigger, low or high source is selected again so its line hook runs;
// the output goes on even when that fails (no trigger-line hook).
int enableFuncout(Device* d) {
  FUNCOUT* funcout = Funcout_getFuncoutPointer(d);
  if (!funcout) return kScpiHardwareMissing;
  // Codes 2, 3 and 4 are re-selected here through the table entries, so the adapters above run
  // with their hooks; their results are ignored. Any other code leaves the source as it is.
  if (funcout->source == 2)
    Device_setFuncoutSourceTrigger(d);
  else if (funcout->source == 3)
    Device_setFuncoutSourceLow(d);
  else if (funcout->source == 4)
    Device_setFuncoutSourceHigh(d);
  return onFuncout<VLCONT_enableFuncout>(d);
}
int isFuncoutEnabled(Device* d) { return isFuncout<VLCONT_isFuncoutEnabled>(d); }

int setFuncoutSourceLfg(Device* d) {
  // The LF generator is a board source, so the system FUNCOUT record is not enough here.
  VLCONT* board = Funcout_getVlcontPointer(d);
  if (!board) return kScpiHardwareMissing;
  callHook(Device_setTriggerOutputLineOff, d);
  return VLCONT_setFuncoutSourceLfg(board);
}
int isFuncoutSourceLfg(Device* d) { return VLCONT_isFuncoutSourceLfg(Funcout_getVlcontPointer(d)); }

int setLfgFrequency(Device* d, const vlfreq* f) { return onBoard<VLCONT_LFG_setFrequency>(d, f); }
vlfreq* getLfgFrequency(Device* d) { return boardFrequency(d, VLCONT_LFG_getFrequency); }
vlfreq* getLfgFrequencyMin(Device* d) {
  // A capture-less lambda converts to the plain function pointer that boardFrequency takes.
  return boardFrequency(d, [](VLCONT* b) { return &b->funcout.lfgMinimum; });
}
vlfreq* getLfgFrequencyMax(Device* d) {
  return boardFrequency(d, [](VLCONT* b) { return &b->funcout.lfgMaximum; });
}
// The amplitude is narrowed to float for the board.
int setLfgAmplitude(Device* d, double volts) { return onBoard<VLCONT_LFG_setVoltage>(d, float(volts)); }
double getLfgAmplitude(Device* d) {
  VLCONT* board = Funcout_getVlcontPointer(d);
  // 0.0 V when no board is found.
  return board ? double(VLCONT_LFG_getVoltage(board)) : 0.0;
}
int setLfgShapeSine(Device* d) { return onBoard<VLCONT_LFG_setShapeSine>(d); }
int setLfgShapeTriangle(Device* d) { return onBoard<VLCONT_LFG_setShapeTriangle>(d); }
int setLfgShapeSquare(Device* d) { return onBoard<VLCONT_LFG_setShapeSquare>(d); }
int isLfgShapeSine(Device* d) { return isBoard<VLCONT_LFG_isShapeSine>(d); }
int isLfgShapeTriangle(Device* d) { return isBoard<VLCONT_LFG_isShapeTriangle>(d); }
int isLfgShapeSquare(Device* d) { return isBoard<VLCONT_LFG_isShapeSquare>(d); }

int setFuncoutDac(Device* d, uint32_t code) { return onBoard<VLCONT_setUserOutputDac>(d, code); }
int isTriggerOutputPulseAtIoupdateEnabled(Device* d) { return isBoard<VLCONT_isTriggerOutputPulseAtIoupdateEnabled>(d); }
int disableTriggerOutputPulseAtIoupdate(Device* d) { return onBoard<VLCONT_disableTriggerOutputPulseAtIoupdate>(d); }
int enableTriggerOutputPulseAtIoupdate(Device* d, int mode) {
  return onBoard<VLCONT_enableTriggerOutputPulseAtIoupdate>(d, mode);
}
}  // namespace

VLCONT* Funcout_getVlcontPointer(Device* device) {
  if (!DEVICE_REGISTERED(Device_getFuncoutBoardPtr)) return nullptr;
  return static_cast<VLCONT*>(Device_getFuncoutBoardPtr(device, 0));
}

FUNCOUT* Funcout_getFuncoutPointer(Device* device) {
  // A board's FUNCOUT wins even when the system provider is also registered.
  if (VLCONT* board = Funcout_getVlcontPointer(device)) return &board->funcout;
  if (!DEVICE_REGISTERED(Device_getFuncoutSystemPtr)) return nullptr;
  return static_cast<FUNCOUT*>(Device_getFuncoutSystemPtr(device, 0));
}

void Funcout_setDefaults(Device* device) {
  FUNCOUT* funcout = Funcout_getFuncoutPointer(device);
  // Nothing to set without a FUNCOUT record.
  if (!funcout) return;
  funcout->lfgMinimum = kLfgMinimum;
  funcout->lfgMaximum = kLfgMaximum;
}

void Funcout_registerDeviceFunctions(void) {
  Device_setFuncoutSourcePulm = setFuncoutSourcePulm;
  Device_isFuncoutSourcePulm = isFuncoutSourcePulm;
  Device_setFuncoutSourceTrigger = setFuncoutSourceTrigger;
  Device_isFuncoutSourceTrigger = isFuncoutSourceTrigger;
  Device_setFuncoutSourceLow = setFuncoutSourceLow;
  Device_isFuncoutSourceLow = isFuncoutSourceLow;
  Device_setFuncoutSourceHigh = setFuncoutSourceHigh;
  Device_isFuncoutSourceHigh = isFuncoutSourceHigh;
  Device_setFuncoutSourceDac = setFuncoutSourceDac;
  Device_isFuncoutSourceDac = isFuncoutSourceDac;
  Device_disableFuncout = disableFuncout;
  Device_enableFuncout = enableFuncout;
  Device_isFuncoutEnabled = isFuncoutEnabled;
  // Without the board provider, the LF-generator entries are not stored and keep whatever they
  // held before.
  if (DEVICE_REGISTERED(Device_getFuncoutBoardPtr)) {
    Device_setFuncoutSourceLfg = setFuncoutSourceLfg;
    Device_isFuncoutSourceLfg = isFuncoutSourceLfg;
    Device_setLfgFrequency = setLfgFrequency;
    Device_getLfgFrequency = getLfgFrequency;
    Device_getLfgFrequencyMin = getLfgFrequencyMin;
    Device_getLfgFrequencyMax = getLfgFrequencyMax;
    Device_setLfgAmplitude = setLfgAmplitude;
    Device_getLfgAmplitude = getLfgAmplitude;
    Device_setLfgShapeSine = setLfgShapeSine;
    Device_setLfgShapeTriangle = setLfgShapeTriangle;
    Device_setLfgShapeSquare = setLfgShapeSquare;
    Device_isLfgShapeSine = isLfgShapeSine;
    Device_isLfgShapeTriangle = isLfgShapeTriangle;
    Device_isLfgShapeSquare = isLfgShapeSquare;
  }
  Device_setFuncoutDac = setFuncoutDac;
  Device_isTriggerOutputPulseAtIoupdateEnabled = isTriggerOutputPulseAtIoupdateEnabled;
  Device_disableTriggerOutputPulseAtIoupdate = disableTriggerOutputPulseAtIoupdate;
  Device_enableTriggerOutputPulseAtIoupdate = enableTriggerOutputPulseAtIoupdate;
}

int Funcout_init(Device* device) {
  // Board presence is decided by whether the provider is registered, not by the pointer the
  // provider returns.
  const bool board = DEVICE_REGISTERED(Device_getFuncoutBoardPtr);
  if (!board && !DEVICE_REGISTERED(Device_getFuncoutSystemPtr)) {
    printd("Funcout_init(): Error: both Device_getFuncoutBoardPtr and Device_getFuncoutSystemPtr not registered!\n");
    printd("Funcout_init(): Error: access to one FUNC OUT provider is required\n");
    return kScpiHardwareMissing;
  }
  // Registration comes first because the steps below call through the Device_ entries it stores.
  Funcout_registerDeviceFunctions();
  Funcout_setDefaults(device);
  // The output is switched off before a source is chosen.
  Device_disableFuncout(device);
  if (board) {
    Device_setFuncoutSourceLfg(device);
    Device_setLfgFrequency(device, &kDefaultLfgFrequency);
    Device_setLfgAmplitude(device, kDefaultLfgAmplitude);
    Device_setLfgShapeSine(device);
  } else {
    // Without a board the trigger source is chosen. Its result, like those of the other steps, is
    // not checked, and init returns 0.
    Device_setFuncoutSourceTrigger(device);
  }
  return 0;
}
