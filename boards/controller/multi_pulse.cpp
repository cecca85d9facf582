#include "boards/controller/multi_pulse.h"

#include <algorithm>

#include "boards/controller/FS_FPGA.h"
#include "foundation/device_config.h"
#include "foundation/printd.h"

int multi_pulse_isMultiPulse(VLCONT* board) {
  const int on = board && device_config_usesOptionFs() && (board->pulm->pulse2Enabled || board->pulm->pulse3Enabled);
  printd("multi_pulse_isMultiPulse(): %d\n", on);
  return on;
}

int multi_pulse_isMultiPulseActive(VLCONT* board) {
  const int on = board && device_config_usesOptionFs() ? int(board->pulm->multiPulseActive) : 0;
  printd("multi_pulse_isMultiPulseActive(): %d\n", on);
  return on;
}

int multi_pulse_start(VLCONT* board) {
  if (!board) return -200;
  VLCONT_PULM* p = board->pulm;
  const double minDelay = p->minimumDelay, minWidth = p->minimumWidth;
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
  off[last] = p->period - sum;
  if (off[last] < minDelay) {
    // The train does not fit the period: the period grows.
    off[last] = minDelay;
    p->period = sum + minDelay;
    const double frequency = 1.0 / p->period;
    double2vlfreq(&frequency, &p->internalFrequency);
  }

  FS_FPGA_IF_setSweepCount(0);
  FS_FPGA_setFlushModeNever();
  FS_FPGA_IF_setJumpLabel();
  FS_FPGA_IF_requestAwaitSweepTrigger();
  for (int i = 0; i < 3; ++i) {
    if (on[i] == 0 && off[i] == 0) continue;
    FS_FPGA_IF_awaitSweepPointProg();
    FS_FPGA_IF_setSweepTimer(on[i], off[i]);
  }
  FS_FPGA_IF_jumpToLabel();
  FS_FPGA_flush();
  FS_FPGA_setFlushModeAlways();
  FS_FPGA_IF_setSweepTimerState_async(1);
  p->multiPulseActive = 1;
  return 0;
}

int multi_pulse_stop(VLCONT* board) {
  if (!board) return -200;
  FS_FPGA_IF_setSweepTimerState_async(0);
  FS_FPGA_IF_IMM_setCbufState(1);
  FS_FPGA_flush();
  FS_FPGA_IF_IMM_setCbufState(0);
  board->pulm->multiPulseActive = 0;
  return 0;
}
