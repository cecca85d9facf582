/*
 * Plays pulse trains of up to three pulses on the FS FPGA. multi_pulse_start turns the VLCONT_PULM
 * record into at most three on/off timer steps and queues them between a jump label and a jump
 * back to it; multi_pulse_stop halts the timer. The device entries read and write the pulse 2 and
 * pulse 3 fields through trainOf, then call VLCONT_computeApplyConfiguration_pulm.
 * multi_pulse_start relies on the minimum delay and width that multi_pulse_init stores.
 */
#include "boards/controller/multi_pulse.h"
#include "foundation/scpi_errors.h"

#include <algorithm>

#include "boards/controller/FS_FPGA.h"
#include "boards/controller/VLCONT_pulm.h"
#include "boards/controller/vlcont_pulsemod.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "foundation/device_global.h"
#include "foundation/printd.h"

int multi_pulse_isMultiPulse(VLCONT* board) {
  const int on = board && device_config_usesOptionFs() && (board->pulm->pulse2Enabled || board->pulm->pulse3Enabled);
  printd("multi_pulse_isMultiPulse(): %d\n", on);
  return on;
}

int multi_pulse_isMultiPulseActive(VLCONT* board) {
  // && binds tighter than ?:, so the flag is read only with both a board and the FS option.
  const int on = board && device_config_usesOptionFs() ? int(board->pulm->multiPulseActive) : 0;
  printd("multi_pulse_isMultiPulseActive(): %d\n", on);
  return on;
}

int multi_pulse_start(VLCONT* board) {
  if (!board) return kScpiExecutionError;
  VLCONT_PULM* p = board->pulm;
  const double minDelay = p->minimumDelay, minWidth = p->minimumWidth;
  // Delays count from the start of pulse 1, so each gap is the next delay minus the end of the
  // previous pulse, never below minimumDelay.
  const double gap1 = std::max(p->pulse2Delay - p->width, minDelay);
  const double gap2 = std::max(p->pulse3Delay - p->pulse2Delay - p->pulse2Width, minDelay);
  double on[3] = {p->width, 0, 0}, off[3] = {0, 0, 0};
  int last = 0;
  if (p->pulse2Enabled) {
    off[0] = gap1;
    on[1] = std::max(p->pulse2Width, minWidth);
    last = 1;
  }
  if (p->pulse3Enabled) {
    off[1] = gap2;
    on[2] = std::max(p->pulse3Width, minWidth);
    last = 2;
  }
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += on[i] + off[i];
  // The last pulse's off time fills the rest of the period. Example: width 1 ms, period 10 ms,
  // pulse 2 at delay 3 ms with width 2 ms gives on = {1, 2, 0} and off = {2, 0, 0}, so sum is 5 ms
  // and off[1] becomes 5 ms.
  off[last] = p->period - sum;
  if (off[last] < minDelay) {
    // The train does not fit the period: the period grows.
    off[last] = minDelay;
    // With a 4 ms period in that example off[1] would be -1 ms. It is raised to minimumDelay, the
    // period becomes sum plus minimumDelay, and internalFrequency is set to its reciprocal.
    p->period = sum + minDelay;
    const double frequency = 1.0 / p->period;
    double2vlfreq(&frequency, &p->internalFrequency);
  }

  FS_FPGA_IF_setSweepCount(0);
  // The program is queued with the flush mode set to never and sent by the single FS_FPGA_flush;
  // the mode goes back to always before the timer is started.
  FS_FPGA_setFlushModeNever();
  FS_FPGA_IF_setJumpLabel();
  FS_FPGA_IF_requestAwaitSweepTrigger();
  for (int i = 0; i < 3; ++i) {
    // Unused pulses have zero on and off times and produce no timer step.
    if (on[i] == 0 && off[i] == 0) continue;
    FS_FPGA_IF_awaitSweepPointProg();
    FS_FPGA_IF_setSweepTimer(on[i], off[i]);
  }
  FS_FPGA_IF_jumpToLabel();
  FS_FPGA_flush();
  FS_FPGA_setFlushModeAlways();
  FS_FPGA_IF_setSweepTimerState_async(1);
  // Set once the program is sent; the results of the FS_FPGA calls are not checked.
  p->multiPulseActive = 1;
  return 0;
}

int multi_pulse_stop(VLCONT* board) {
  if (!board) return kScpiExecutionError;
  // The timer is stopped first, then the cbuf state is set to 1 around a flush and back to 0.
  FS_FPGA_IF_setSweepTimerState_async(0);
  FS_FPGA_IF_IMM_setCbufState(1);
  FS_FPGA_flush();
  FS_FPGA_IF_IMM_setCbufState(0);
  board->pulm->multiPulseActive = 0;
  return 0;
}

// ---- Device entries ------------------------------------------------------------

namespace {
// The minimum delay is this step time minus the shortest width.
constexpr double kShortestTrainStep = 900e-9;

double* zeroTime() {
  globalVlTime = 0.0;
  return &globalVlTime;
}

VLCONT_PULM* trainOf(Device* device, uint32_t index) {
  // Only indexes 0 and 1 exist; the board comes from VlcontPulsemod_getVlcontPtr.
  if (index > 1) return nullptr;
  VLCONT* b = VlcontPulsemod_getVlcontPtr(device);
  return b ? b->pulm : nullptr;
}

int recompute(Device* device) { return VLCONT_computeApplyConfiguration_pulm(VlcontPulsemod_getVlcontPtr(device)); }
}  // namespace

double* multi_pulse_getMinimumPulseDelay(Device*) {
  // The result lives in the shared globalVlTime and is overwritten by the next getter that uses
  // it.
  globalVlTime = kShortestTrainStep - VlcontPulsemod_shortestWidth();
  return &globalVlTime;
}

double* multi_pulse_getMaximumPulseDelay(Device*) {
  globalVlTime = VlcontPulsemod_longestWidth();
  return &globalVlTime;
}

int multi_pulse_init(Device* device) {
  VLCONT* b = VlcontPulsemod_getVlcontPtr(device);
  if (!b) return kScpiExecutionError;
  // The board check comes first, so with no board the result is kScpiExecutionError even without
  // the FS option.
  if (!device_config_usesOptionFs()) return kScpiHardwareMissing;
  VLCONT_PULM* p = b->pulm;
  p->minimumDelay = *multi_pulse_getMinimumPulseDelay(device);
  p->minimumWidth = VlcontPulsemod_shortestWidth();
  p->multiPulseActive = 0;
  p->pulse2Enabled = p->pulse3Enabled = 0;
  // Both extra pulses start off, with delay and width 0.05 in the units of the period.
  p->pulse2Delay = p->pulse3Delay = 0.05;
  p->pulse2Width = p->pulse3Width = 0.05;
  multi_pulse_registerDeviceFunctions();
  return 0;
}

int multi_pulse_registerDeviceFunctions(void) {
  const int trains = device_config_usesOptionPulseTrains();
  // Returns 0 without the pulse-train option, and the Device_ entries are left as they were.
  if (!trains) return 0;
  Device_isPulse2Enabled = multi_pulse_isPulse2Enabled;
  Device_disablePulse2 = multi_pulse_disablePulse2;
  Device_enablePulse2 = multi_pulse_enablePulse2;
  Device_isPulse3Enabled = multi_pulse_isPulse3Enabled;
  Device_disablePulse3 = multi_pulse_disablePulse3;
  Device_enablePulse3 = multi_pulse_enablePulse3;
  Device_getPulseDelay2 = multi_pulse_getPulseDelay2;
  Device_setPulseDelay2 = multi_pulse_setPulseDelay2;
  Device_getPulseDelay3 = multi_pulse_getPulseDelay3;
  Device_setPulseDelay3 = multi_pulse_setPulseDelay3;
  Device_getPulseWidth2 = multi_pulse_getPulseWidth2;
  Device_setPulseWidth2 = multi_pulse_setPulseWidth2;
  Device_getPulseWidth3 = multi_pulse_getPulseWidth3;
  Device_setPulseWidth3 = multi_pulse_setPulseWidth3;
  Device_getPulseDelayMin = multi_pulse_getMinimumPulseDelay;
  Device_getPulseDelayMax = multi_pulse_getMaximumPulseDelay;
  return trains;
}

double* multi_pulse_getPulseWidth(Device* device, uint32_t index) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return zeroTime();
  return index == 0 ? &p->pulse2Width : &p->pulse3Width;
}

double* multi_pulse_getPulseDelay(Device* device, uint32_t index) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return zeroTime();
  return index == 0 ? &p->pulse2Delay : &p->pulse3Delay;
}

int multi_pulse_isPulseEnabled(Device* device, uint32_t index) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return 0;
  return int(index == 0 ? p->pulse2Enabled : p->pulse3Enabled);
}

int multi_pulse_setPulseWidth(Device* device, uint32_t index, const double* value) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return kScpiUndefinedHeader;
  (index == 0 ? p->pulse2Width : p->pulse3Width) = *value;
  // The value is stored unchecked and the recompute's result is not passed on, so the setter
  // returns 0 once a board is found.
  recompute(device);
  return 0;
}

int multi_pulse_setPulseDelay(Device* device, uint32_t index, const double* value) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return kScpiUndefinedHeader;
  (index == 0 ? p->pulse2Delay : p->pulse3Delay) = *value;
  recompute(device);
  return 0;
}

int multi_pulse_enablePulse(Device* device, uint32_t index) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return kScpiUndefinedHeader;
  // Enabling either pulse enables pulse 2; index 1 also enables pulse 3.
  p->pulse2Enabled = 1;
  if (index == 1) p->pulse3Enabled = 1;
  recompute(device);
  return 0;
}

int multi_pulse_disablePulse(Device* device, uint32_t index) {
  VLCONT_PULM* p = trainOf(device, index);
  if (!p) return kScpiUndefinedHeader;
  // Disabling either pulse disables pulse 3; index 0 also disables pulse 2.
  p->pulse3Enabled = 0;
  if (index == 0) p->pulse2Enabled = 0;
  recompute(device);
  return 0;
}

double* multi_pulse_getPulseWidth2(Device* d) { return multi_pulse_getPulseWidth(d, 0); }
double* multi_pulse_getPulseWidth3(Device* d) { return multi_pulse_getPulseWidth(d, 1); }
double* multi_pulse_getPulseDelay2(Device* d) { return multi_pulse_getPulseDelay(d, 0); }
double* multi_pulse_getPulseDelay3(Device* d) { return multi_pulse_getPulseDelay(d, 1); }
int multi_pulse_isPulse2Enabled(Device* d) { return multi_pulse_isPulseEnabled(d, 0); }
int multi_pulse_isPulse3Enabled(Device* d) { return multi_pulse_isPulseEnabled(d, 1); }
int multi_pulse_setPulseWidth2(Device* d, const double* v) { return multi_pulse_setPulseWidth(d, 0, v); }
int multi_pulse_setPulseWidth3(Device* d, const double* v) { return multi_pulse_setPulseWidth(d, 1, v); }
int multi_pulse_setPulseDelay2(Device* d, const double* v) { return multi_pulse_setPulseDelay(d, 0, v); }
int multi_pulse_setPulseDelay3(Device* d, const double* v) { return multi_pulse_setPulseDelay(d, 1, v); }
int multi_pulse_enablePulse2(Device* d) { return multi_pulse_enablePulse(d, 0); }
int multi_pulse_enablePulse3(Device* d) { return multi_pulse_enablePulse(d, 1); }
int multi_pulse_disablePulse2(Device* d) { return multi_pulse_disablePulse(d, 0); }
int multi_pulse_disablePulse3(Device* d) { return multi_pulse_disablePulse(d, 1); }
