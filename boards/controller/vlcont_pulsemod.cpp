/*
 * Adapts the controller board's pulse-modulation operations to the device function table. Each
 * adapter finds the board record, drives the device-side board hooks when it may, and then updates
 * the record through the VLCONT_* calls. Output protection and the modulation state decide whether
 * the board hooks run. While the output is protected and modulation is off, the board is held on
 * an external source with normal polarity. The record still takes new source and polarity
 * settings, which setSourceAgain and setPolarityAgain replay later. Limits depend on the FS
 * option, which is read from the serial number on every call. VlcontPulsemod_init loads the
 * modulator driver and then registers the adapters.
 */
#include "boards/controller/vlcont_pulsemod.h"
#include "foundation/scpi_errors.h"

#include <cstdio>

#include "boards/controller/VLCONT_pulm.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "foundation/printd.h"

namespace {
// Every int adapter returns this when no board record is found. Getters that return pointers give
// null instead, and unsigned getters give 0.
constexpr int kNoBoard = kScpiUndefinedHeader;
constexpr int kStatePulseModulation = 8;
// 0x1FFFC00 steps at divider 4095: the longest internal period without FS.
constexpr double kLongestClocks = 137401205760.0;

// The serial number is queried on every call, so each limit below follows the current
// configuration.
bool fs() { return device_config_snHas(device_config_getSN(), DeviceConfigPredicate::usesOptionFs) != 0; }
// Generator clock in Hz. Only the non-FS value of 66.048 MHz reaches the limit formulas, because
// every FS branch uses fixed numbers.
double clockBase() { return fs() ? 200000000.0 : 66048000.0; }

// Calls a table entry only when it is registered. Otherwise it evaluates to 0, which callers take
// as success or as index 0.
#define CALL_IF(entry, ...) (DEVICE_REGISTERED(entry) ? entry(__VA_ARGS__) : 0)

// Protection holds the output while modulation is off: the board's path
// is then left alone.
bool protectedAndOff(VLCONT* b) { return b->pulm->outputProtection && !b->pulm->enabled; }

// Results come back as pointers to one shared global, so the minimum and maximum period share
// storage. A caller must copy the first value before asking for the second.
double* timeResult(double v) {
  globalVlTime = v;
  return &globalVlTime;
}
// Converts a local copy into globalVlFreq. The same shared-storage rule as timeResult applies.
vlfreq* freqResult(double v) {
  double2vlfreq(&v, &globalVlFreq);
  return &globalVlFreq;
}

// A jump request moves at least to the next achievable value its way.
double jumped(double requested, double current, double higher, double lower) {
  // Example: with current 1 kHz and higher 1.1 kHz, a request of 1.05 kHz becomes 1.1 kHz, while a
  // request of 2 kHz stays 2 kHz. A request equal to the current value passes through unchanged.
  if (requested > current) return requested > higher ? requested : higher;
  if (requested < current) return requested < lower ? requested : lower;
  return requested;
}

// ---- Output protection and polarity -------------------------------------------

int setPulmPolarityNormal(Device* d) {
  // A missing board stops the adapter before any hook runs.
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // The board hook is skipped while the output is held. The record below always takes the new
  // polarity, so a later replay through setPolarityAgain applies it.
  if (!protectedAndOff(b)) CALL_IF(Device_setPulmPolarityNormalOnBoard, d);
  VLCONT_setPulmPolarity(b, 0);
  return 0;
}

int setPulmPolarityInverted(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  if (!protectedAndOff(b)) CALL_IF(Device_setPulmPolarityInvertedOnBoard, d);
  VLCONT_setPulmPolarity(b, 1);
  return 0;
}

int setPolarityAgain(Device* d, VLCONT* b) {
  // Replays the stored polarity through the adapters above, so the protection check and the board
  // hook run again. A stored value other than 0 or 1 yields kScpiExecutionError without touching
  // the board.
  switch (b->pulm->polarity) {
    case 0: return setPulmPolarityNormal(d);
    case 1: return setPulmPolarityInverted(d);
    default: return kScpiExecutionError;
  }
}

int isPulmPolarityNormal(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  // Returns 1 or 0, or kNoBoard. kNoBoard is negative, so it is also true in a plain truth test.
  return b ? !VLCONT_isPulmPolarityInverted(b) : kNoBoard;
}
int isPulmPolarityInverted(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmPolarityInverted(b) : kNoBoard;
}

// ---- Source ---------------------------------------------------------------------

int setInternalOrBitstream(Device* d, int (*boardSetter)(VLCONT*)) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  if (!protectedAndOff(b)) CALL_IF(Device_setPulmSourceInternalOnBoard, d);
  // The record setter's result is returned. Notify runs even when that setter fails.
  const int rc = boardSetter(b);
  VlcontPulsemod_notify(d);
  return rc;
}
int setPulmSourceInternal(Device* d) { return setInternalOrBitstream(d, VLCONT_setPulmSourceInternal); }
int setPulmSourceBitstream(Device* d) { return setInternalOrBitstream(d, VLCONT_setPulmSourceBitstream); }

int setPulmSourceExternal(Device* d) {
  printd("setPulmSourceExternal vlCont\n");
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // This block runs when the output is unprotected or modulation is on. The board hook runs only
  // with modulation on. With protection on, entering the block implies modulation is on, so the
  // stored polarity is replayed onto the external path.
  if (!protectedAndOff(b)) {
    if (b->pulm->enabled) CALL_IF(Device_setPulmSourceExternalOnBoard, d);
    if (b->pulm->outputProtection) setPolarityAgain(d, b);
  }
  const int rc = VLCONT_setPulmSourceExternal(b);
  VlcontPulsemod_notify(d);
  return rc;
}

int setSourceAgain(Device* d, VLCONT* b) {
  // Replays the stored source: 0 is internal, 1 external and 2 bitstream. Any other value gives
  // kScpiExecutionError.
  switch (b->pulm->source) {
    case 0: return setPulmSourceInternal(d);
    case 1: return setPulmSourceExternal(d);
    case 2: return setPulmSourceBitstream(d);
    default: return kScpiExecutionError;
  }
}

int isPulmSourceInternal(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmSourceInternal(b) : kNoBoard;
}
int isPulmSourceExternal(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmSourceExternal(b) : kNoBoard;
}
int isPulmSourceBitstream(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmSourceBitstream(b) : kNoBoard;
}

// Protection is a setting of every source: each index gets it in turn.
int setProtection(Device* d, bool on) {
  // Remembers the selected source index so it can be reselected after visiting every index. The
  // value is 0 when Device_getSource is unregistered.
  const int saved = CALL_IF(Device_getSource, d);
  // The loop covers indices from 0 up to one below this bound; a bound of 3 visits 0, 1 and 2.
  // With no bound entry, only index 0 is visited.
  const int last = DEVICE_REGISTERED(Device_getSourceIndexMax) ? Device_getSourceIndexMax(d) : 1;
  int rc = 0;
  for (int index = 0; index < last; ++index) {
    CALL_IF(Device_setSource, d, index);
    // Fetched after each Device_setSource, because the table may answer with the record of the
    // newly selected index.
    VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
    if (!b) return kNoBoard;
    // Reset for each index, so the returned code reflects only the last index visited.
    rc = 0;
    if (on) {
      VLCONT_enableOutputProtection(b);
      // With modulation off, the board goes straight to the held state: external source and normal
      // polarity.
      if (!b->pulm->enabled) {
        CALL_IF(Device_setPulmSourceExternalOnBoard, d);
        CALL_IF(Device_setPulmPolarityNormalOnBoard, d);
      }
    } else {
      VLCONT_disableOutputProtection(b);
      if (!b->pulm->enabled) {
        // Both replays run even if the source replay fails. A source error takes precedence over a
        // polarity error in rc.
        const int source = setSourceAgain(d, b);
        const int polarity = setPolarityAgain(d, b);
        rc = source ? source : polarity;
      }
    }
  }
  CALL_IF(Device_setSource, d, saved);
  // Enabling always reports 0. Disabling reports the replay result of the last index.
  return on ? 0 : rc;
}
int enableOutputProtection(Device* d) { return setProtection(d, true); }
int disableOutputProtection(Device* d) { return setProtection(d, false); }
int isOutputProtectionEnabled(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isOutputProtectionEnabled(b) : kNoBoard;
}

// ---- State ------------------------------------------------------------------------

int enablePulm(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // Notifications go out before the record changes state, with state 1 for the pulse-modulation
  // slot.
  CALL_IF(Device_enablePulmNotification, d);
  CALL_IF(Device_notifyState, d, kStatePulseModulation, 1);
  // Storing the state first makes protectedAndOff false, so the polarity replay below reaches the
  // board hook.
  VLCONT_setPulmState(b, 1);
  if (b->pulm->source == 1) {
    CALL_IF(Device_setPulmSourceExternalOnBoard, d);
    setPolarityAgain(d, b);
  } else {
    // Internal and bitstream sources both take the internal-source board hook here.
    CALL_IF(Device_setPulmSourceInternalOnBoard, d);
  }
  // Returns 0 whatever the hooks or the replay return.
  return 0;
}

int disablePulm(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // State 0 is stored before the hooks run, so later adapters see protectedAndOff as true while
  // protection is on.
  VLCONT_setPulmState(b, 0);
  CALL_IF(Device_disablePulmNotification, d);
  // With protection on, the board is held external with normal polarity and no state-0
  // notification is sent. Without protection, the state is reported and the board returns to the
  // internal source.
  if (b->pulm->outputProtection) {
    CALL_IF(Device_setPulmSourceExternalOnBoard, d);
    CALL_IF(Device_setPulmPolarityNormalOnBoard, d);
  } else {
    CALL_IF(Device_notifyState, d, kStatePulseModulation, 0);
    CALL_IF(Device_setPulmSourceInternalOnBoard, d);
  }
  return 0;
}

int isPulmEnabled(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmEnabled(b) : kNoBoard;
}
int pausePulm(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_pausePulm(b) : kNoBoard;
}
int resumePulm(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_resumePulm(b) : kNoBoard;
}

// ---- Internal timing ------------------------------------------------------------------

double* getPulmInternalPeriodMin(Device*) { return timeResult(VlcontPulsemod_shortestWidth()); }
double* getPulmInternalPeriodMax(Device*) { return timeResult(VlcontPulsemod_longestWidth()); }
// Without FS the floor is 66048000 / 137401205760 ≈ 0.00048 Hz, the reciprocal of the longest
// width. With FS it is 1/21 Hz, matching the 21 s longest width.
vlfreq* getPulmInternalFrequencyMin(Device*) { return freqResult(fs() ? 1.0 / 21.0 : clockBase() / kLongestClocks); }
// Without FS the ceiling is the clock itself, 66.048 MHz. With FS it is 50 MHz.
vlfreq* getPulmInternalFrequencyMax(Device*) { return freqResult(fs() ? 50000000.0 : clockBase()); }

vlfreq* getPulmInternalFrequency(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  // Returns null without a board, so callers must check the pointer before dereferencing it.
  return b ? VLCONT_getPulmInternalFrequency(b) : nullptr;
}
double* getPulmInternalPeriod(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmInternalPeriod(b) : nullptr;
}
double* getPulmInternalPulseWidth(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmInternalPulseWidth(b) : nullptr;
}

int setPulmInternalFrequency(Device* d, const vlfreq* f) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmInternalFrequency(b, f) : kNoBoard;
}
int setPulmInternalFrequencyJump(Device* d, const vlfreq* f) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // The comparison runs on doubles. The chosen target is converted back to vlfreq for the board
  // setter.
  const double current = vlfreqToDouble(b->pulm->internalFrequency);
  // The board supplies the neighbouring achievable values that jumped needs.
  const double higher = vlfreqToDouble(*VLCONT_getPulmInternalFrequencyHigher(b));
  const double lower = vlfreqToDouble(*VLCONT_getPulmInternalFrequencyLower(b));
  const double target = jumped(vlfreqToDouble(*f), current, higher, lower);
  vlfreq v;
  double2vlfreq(&target, &v);
  return VLCONT_setPulmInternalFrequency(b, &v);
}

int setPulmInternalPeriod(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmInternalPeriod(b, *s) : kNoBoard;
}
int setPulmInternalPeriodJump(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // Same jump rule as for frequency, but in seconds with no conversion. The current value is read
  // from the record field.
  const double current = b->pulm->period;
  const double higher = *VLCONT_getPulmInternalPeriodHigher(b);
  const double lower = *VLCONT_getPulmInternalPeriodLower(b);
  return VLCONT_setPulmInternalPeriod(b, jumped(*s, current, higher, lower));
}

int setPulmInternalPulseWidth(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  const int rc = VLCONT_setPulmInternalPulseWidth(b, *s);
  // Among the internal-timing setters, only the pulse-width pair calls notify afterwards.
  VlcontPulsemod_notify(d);
  return rc;
}
int setPulmInternalPulseWidthJump(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  const double current = b->pulm->width;
  const double higher = *VLCONT_getPulmInternalPulseWidthHigher(b);
  const double lower = *VLCONT_getPulmInternalPulseWidthLower(b);
  const int rc = VLCONT_setPulmInternalPulseWidth(b, jumped(*s, current, higher, lower));
  VlcontPulsemod_notify(d);
  return rc;
}

// ---- Bitstream ---------------------------------------------------------------------------

int getPulmBitstream(Device* d, char* text, int size) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  // Without a board this returns 0 rather than kNoBoard, and the text buffer is left untouched.
  return b ? VLCONT_getPulmBitstream(b, text, size) : 0;
}
int setPulmBitstream(Device* d, const char* text) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstream(b, text) : kNoBoard;
}
int setPulmBitstreamBits(Device* d, uint32_t n) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamBits(b, n) : kNoBoard;
}
uint32_t getPulmBitstreamBits(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  // Unsigned getters return 0 when no board is found, which cannot be told apart from a real 0.
  return b ? VLCONT_getPulmBitstreamBits(b) : 0;
}
int setPulmBitstreamStartbit(Device* d, uint32_t n) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamStartbit(b, n) : kNoBoard;
}
uint32_t getPulmBitstreamStartbit(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmBitstreamStartbit(b) : 0;
}
int setPulmBitstreamRate(Device* d, const vlfreq* f) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamRate(b, f) : kNoBoard;
}
vlfreq* getPulmBitstreamRate(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmBitstreamRate(b) : nullptr;
}
int setPulmBitstreamTime(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamTime(b, *s) : kNoBoard;
}
int setPulmBitstreamTimeJump(Device* d, const double* s) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  if (!b) return kNoBoard;
  // Unlike the internal period and width jumps, the current value here comes from the board getter
  // rather than a record field.
  const double current = *VLCONT_getPulmBitstreamTime(b);
  const double higher = *VLCONT_getPulmBitstreamTimeHigher(b);
  const double lower = *VLCONT_getPulmBitstreamTimeLower(b);
  return VLCONT_setPulmBitstreamTime(b, jumped(*s, current, higher, lower));
}
double* getPulmBitstreamTime(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmBitstreamTime(b) : nullptr;
}
int setPulmBitstreamDirectionMsbfirst(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamDirectionMsbfirst(b) : kNoBoard;
}
int setPulmBitstreamDirectionLsbfirst(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmBitstreamDirectionLsbfirst(b) : kNoBoard;
}
int isPulmBitstreamDirectionMsbfirst(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmBitstreamDirectionMsbfirst(b) : kNoBoard;
}
int isPulmBitstreamDirectionLsbfirst(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_isPulmBitstreamDirectionLsbfirst(b) : kNoBoard;
}

// ---- Lines and video output ----------------------------------------------------------------

int setPulmIntline(Device* d, int line) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmIntline(b, line) : kNoBoard;
}
int setPulmVideoOutputSource(Device* d, uint32_t source) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_setPulmVideoOutputSource(b, source) : kNoBoard;
}
uint32_t getPulmVideoOutputSource(Device* d) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(d);
  return b ? VLCONT_getPulmVideoOutputSource(b) : 0;
}
uint32_t getPulmVideoOutputSourceMin(Device* d) {
  // Without FS, only a message is printed and 0 is returned. With FS, the range is the device's
  // source indices, or 0 when the bound entry is unregistered.
  if (!fs()) {
    puts("getPulmVideoOutputSourceMin() error: not supported by standard (non FS) devices");
    return 0;
  }
  return uint32_t(CALL_IF(Device_getSourceIndexMin, d));
}
uint32_t getPulmVideoOutputSourceMax(Device* d) {
  if (!fs()) {
    puts("getPulmVideoOutputSourceMax() error: not supported by standard (non FS) devices");
    return 0;
  }
  return uint32_t(CALL_IF(Device_getSourceIndexMax, d));
}
}  // namespace

// Without FS the shortest width is two clocks: 2 / 66048000 ≈ 30.3 ns. With FS it is fixed at 40
// ns.
double VlcontPulsemod_shortestWidth(void) { return fs() ? 40e-9 : 2.0 / clockBase(); }
// Without FS the longest width is 137401205760 / 66048000 ≈ 2080.3 s. With FS it is 21 s.
double VlcontPulsemod_longestWidth(void) { return fs() ? 21.0 : kLongestClocks / clockBase(); }

// Prefers the pulse-modulator pointer. Falls back to the VLCONT pointer when that entry is
// unregistered or returns null.
VLCONT* VlcontPulsemod_getVlcontPtr(Device* device) {
  if (DEVICE_REGISTERED(Device_getPulseModPtr))
    if (void* p = Device_getPulseModPtr(device, 0)) return static_cast<VLCONT*>(p);
  if (DEVICE_REGISTERED(Device_getVlcontPtr)) return static_cast<VLCONT*>(Device_getVlcontPtr(device, 0));
  return nullptr;
}

int VlcontPulsemod_notify(Device* device) {
  // Sends the generic modulation notification first. Then it reports the state of slot
  // kStatePulseModulation as the board's enabled flag, or 0 without a board.
  CALL_IF(Device_pulmNotification, device, 0);
  VLCONT* b = VlcontPulsemod_getVlcontPtr(device);
  CALL_IF(Device_notifyState, device, kStatePulseModulation, b ? VLCONT_isPulmEnabled(b) : 0);
  return 0;
}

int vlcont_pulsemod_checkConflict(Device*, const void* entry) {
  // Compares entry addresses, so callers must pass &Device_isAmEnabled or &Device_isPmEnabled, not
  // the values of those entries.
  if (entry == &Device_isAmEnabled || entry == &Device_isPmEnabled) return kScpiSettingsConflict;
  return 0;
}

int VlcontPulsemod_init(Device* device, int registerFunctions) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(device);
  if (!b) {
    printd("VlcontPulsemod_init() error: can't get pointer to VLCONT board data\n");
    return kScpiHardwareMissing;
  }
  // With FS, the result of the non-SSC modulator load is not checked. Without FS, a failed SSC
  // driver load stops init before any entry is registered.
  if (fs()) {
    VLCONT_loadNonsscPulseModulator(b);
  } else if (VLCONT_loadSscPulseModulatorDriver(b) != 0) {
    printd("VlcontPulsemod_init(): error: loading SSC pulse modulator failed\n");
    return kScpiHardwareMissing;
  }
  VlcontPulsemod_registerDeviceFunctions(registerFunctions);
  return 0;
}

int pulsemod_init(Device* device, VLCONT* board, int registerFunctions) {
  VLCONT* fromTable = VlcontPulsemod_getVlcontPtr(device);
  if (!fromTable) {
    printd("pulsemod_only_init() error: can't get pointer to VLCONT board data\n");
    return kScpiHardwareMissing;
  }
  // Clears access on the board record from the table and resets the pulse channel of the passed
  // board. It then runs the full init, which looks the board up again.
  fromTable->access = 0;
  VLCONT_setPulmChannel(board, nullptr);
  return VlcontPulsemod_init(device, registerFunctions);
}

int VlcontPulsemod_free(Device* device) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(device);
  if (!b) {
    printd("VlcontPulsemod_free() error: can't get pointer to VLCONT board data\n");
    return kScpiExecutionError;
  }
  // With FS there is no driver to unload.
  if (fs()) return 0;
  VLCONT_unloadSscPulseModulatorDriver(b);
  return 0;
}

int VlcontPulsemod_registerDeviceFunctions(int registerFunctions) {
  // A zero flag leaves the table untouched, and init still reports success.
  if (!registerFunctions) return 0;
// Each entry expands to an assignment of the same-named adapter from the unnamed namespace to its
// Device_ table slot.
#define PULSEMOD_ENTRY(name) Device_##name = name;
  PULSEMOD_ENTRY(disableOutputProtection)
  PULSEMOD_ENTRY(enableOutputProtection)
  PULSEMOD_ENTRY(isOutputProtectionEnabled)
  PULSEMOD_ENTRY(setPulmPolarityNormal)
  PULSEMOD_ENTRY(setPulmPolarityInverted)
  PULSEMOD_ENTRY(isPulmPolarityNormal)
  PULSEMOD_ENTRY(isPulmPolarityInverted)
  PULSEMOD_ENTRY(enablePulm)
  PULSEMOD_ENTRY(disablePulm)
  PULSEMOD_ENTRY(isPulmEnabled)
  PULSEMOD_ENTRY(setPulmSourceInternal)
  PULSEMOD_ENTRY(setPulmSourceExternal)
  PULSEMOD_ENTRY(setPulmSourceBitstream)
  PULSEMOD_ENTRY(isPulmSourceInternal)
  PULSEMOD_ENTRY(isPulmSourceExternal)
  PULSEMOD_ENTRY(isPulmSourceBitstream)
  PULSEMOD_ENTRY(setPulmInternalFrequency)
  Device_getPulmInternalFrequencyMin = getPulmInternalFrequencyMin;
  Device_getPulmInternalFrequencyMax = getPulmInternalFrequencyMax;
  PULSEMOD_ENTRY(getPulmInternalFrequency)
  PULSEMOD_ENTRY(setPulmInternalFrequencyJump)
  PULSEMOD_ENTRY(setPulmInternalPeriod)
  Device_getPulmInternalPeriodMin = getPulmInternalPeriodMin;
  Device_getPulmInternalPeriodMax = getPulmInternalPeriodMax;
  PULSEMOD_ENTRY(getPulmInternalPeriod)
  PULSEMOD_ENTRY(setPulmInternalPeriodJump)
  PULSEMOD_ENTRY(setPulmInternalPulseWidth)
  PULSEMOD_ENTRY(setPulmInternalPulseWidthJump)
  // Width and period share their limits.
  Device_getPulmInternalPulseWidthMin = getPulmInternalPeriodMin;
  Device_getPulmInternalPulseWidthMax = getPulmInternalPeriodMax;
  PULSEMOD_ENTRY(getPulmInternalPulseWidth)
  PULSEMOD_ENTRY(pausePulm)
  PULSEMOD_ENTRY(resumePulm)
  PULSEMOD_ENTRY(getPulmBitstream)
  PULSEMOD_ENTRY(setPulmBitstream)
  PULSEMOD_ENTRY(setPulmBitstreamBits)
  PULSEMOD_ENTRY(getPulmBitstreamBits)
  PULSEMOD_ENTRY(setPulmBitstreamStartbit)
  PULSEMOD_ENTRY(getPulmBitstreamStartbit)
  PULSEMOD_ENTRY(setPulmBitstreamRate)
  PULSEMOD_ENTRY(getPulmBitstreamRate)
  PULSEMOD_ENTRY(setPulmBitstreamTime)
  PULSEMOD_ENTRY(setPulmBitstreamTimeJump)
  PULSEMOD_ENTRY(getPulmBitstreamTime)
  PULSEMOD_ENTRY(setPulmBitstreamDirectionMsbfirst)
  PULSEMOD_ENTRY(setPulmBitstreamDirectionLsbfirst)
  PULSEMOD_ENTRY(isPulmBitstreamDirectionMsbfirst)
  PULSEMOD_ENTRY(isPulmBitstreamDirectionLsbfirst)
  PULSEMOD_ENTRY(setPulmIntline)
  PULSEMOD_ENTRY(setPulmVideoOutputSource)
  PULSEMOD_ENTRY(getPulmVideoOutputSource)
  PULSEMOD_ENTRY(getPulmVideoOutputSourceMin)
  PULSEMOD_ENTRY(getPulmVideoOutputSourceMax)
#undef PULSEMOD_ENTRY
  return registerFunctions;
}
