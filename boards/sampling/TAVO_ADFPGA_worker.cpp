// The sampling board's single worker slot, the one-activity guard, the abort
// path with the exit hook, txEvent and the OPERation bits.
#include <atomic>
#include <cerrno>
#include <ctime>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlstuff.h"
#include "platform/clock.h"
#include "platform/pthread_guard.h"

namespace {

constexpr size_t kWorkerStack = 0x4000;
// transferEndless of a worker that only an abort ends (1: other endless ones).
constexpr int32_t kStream = 2;
// How long a join waits for a stream to end by itself (process time).
constexpr uint64_t kStreamJoinUs = 5000000;

std::atomic_ref<int32_t> cancel_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->cancel); }
std::atomic_ref<int32_t> armed_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->fvstArmed); }
std::atomic_ref<int32_t> endless_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->transferEndless); }

// Under joinMutex. Joining the worker from the worker itself would never
// return: the slot stays for the thread that started it.
void joinLocked(TAVO_ADFPGA* b) {
  if (!b->transferRunning || pthread_equal(b->transferThread, pthread_self())) return;
  pthread_join(b->transferThread, nullptr);
  b->transferRunning = 0;
}

// Waits on completeCond (completeMutex held) for at most a slice of wall
// time towards a deadline on the process clock.
void waitSlice(TAVO_ADFPGA* b, uint64_t now, uint64_t deadline) {
  const bool virt = platform_clock_is_virtual();
  double wall = double(deadline - now) / platform_time_scale();
  // Slices: the process clock may be scaled or virtual. A virtual one jumps
  // only after a worker has had 50 ms of wall time to end or to move it.
  const double cap = virt ? 5e7 : 1e7;
  if (wall > cap) wall = cap;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ns = uint64_t(ts.tv_nsec) + uint64_t(wall) + 1;
  ts.tv_sec += time_t(ns / 1000000000u);
  ts.tv_nsec = long(ns % 1000000000u);
  pthread_cond_timedwait(&b->completeCond, &b->completeMutex, &ts);
  // A virtual clock moves only by waits: when nothing else moved it, this
  // wait is the time step.
  if (virt && !b->transferComplete && platform_clock_ns() == now) platform_sleep_until_ns(deadline);
}

// Waits for the worker in the slot to end, whatever it is.
void joinWorker(TAVO_ADFPGA* b, int32_t* result) {
  {
    PthreadGuard join(&b->joinMutex);
    joinLocked(b);
  }
  if (result) {
    PthreadGuard complete(&b->completeMutex);
    *result = b->transferResult;
  }
}

// Before another worker or activity: the endless ones are stopped as the
// abort stops them, a finite one is waited for.
void settle(TAVO_ADFPGA* b) {
  if (endless_of(b).load()) TAVO_ADFPGA_abort(b);
  joinWorker(b, nullptr);
}

void clearOperation(TAVO_ADFPGA* b, unsigned bits) {
  if (b->statusRegister) statusregister_clearCondition(&b->statusRegister->operation, bits);
}

}  // namespace

// ---- worker slot

int TAVO_ADFPGA_startTransferTask(TAVO_ADFPGA* board, TAVO_ADFPGA_Worker entry) {
  return TAVO_ADFPGA_startTransferTaskWith(board, entry, 0);
}

int TAVO_ADFPGA_startTransferTaskWith(TAVO_ADFPGA* board, TAVO_ADFPGA_Worker entry, unsigned flags) {
  // A continuous counter never ends by itself: joining it would hang.
  settle(board);
  PthreadGuard join(&board->joinMutex);
  joinLocked(board);
  {
    PthreadGuard complete(&board->completeMutex);
    board->transferResult = 0;
    board->transferComplete = 0;
  }
  board->transferRunning = 1;
  // Marked before the thread exists: a worker that ends at once clears both
  // after, never before.
  endless_of(board).store((flags & TAVO_ADFPGA_WORKER_STREAM) ? kStream : (flags & TAVO_ADFPGA_WORKER_ENDLESS) ? 1 : 0);
  if (flags & TAVO_ADFPGA_WORKER_EXIT_HOOK) TAVO_ADFPGA_setExitHook(board);
  vlstuffPthreadCreate(&board->transferThread, entry, board, kWorkerStack);
  return 0;
}

void TAVO_ADFPGA_exitTransferTask(TAVO_ADFPGA* board, int32_t result) {
  endless_of(board).store(0);
  PthreadGuard complete(&board->completeMutex);
  board->transferResult = result;
  pthread_cond_broadcast(&board->completeCond);
  board->transferComplete = 1;
}

int TAVO_ADFPGA_joinTransferTask(TAVO_ADFPGA* board, int32_t* result) {
  // An endless worker ends by itself only on an overflow or a failure (the
  // continuous counter, a continuous capture waiting for room in its ring):
  // waiting for it without a bound would hold the caller (and the command
  // executor) for good.
  if (endless_of(board).load() != 0) {
    const int rc = TAVO_ADFPGA_joinTransferTask_timeout(board, result, kStreamJoinUs);
    if (rc != 0) {
      printd("TAVO_ADFPGA_joinTransferTask(): the endless worker goes on\n");
      if (result) *result = rc;
    }
    return rc;
  }
  joinWorker(board, result);
  return 0;
}

int TAVO_ADFPGA_joinTransferTask_timeout(TAVO_ADFPGA* board, int32_t* result, uint64_t timeout_us) {
  {
    PthreadGuard complete(&board->completeMutex);
    const uint64_t deadline = platform_clock_ns() + timeout_us * 1000u;
    while (!board->transferComplete) {
      const uint64_t now = platform_clock_ns();
      if (now >= deadline) return kScpiTimeOut;
      waitSlice(board, now, deadline);
    }
  }
  return TAVO_ADFPGA_joinTransferTask(board, result);
}

int TAVO_ADFPGA_cancelTransferTask(TAVO_ADFPGA* board) {
  cancel_of(board).store(1);
  TAVO_ADFPGA_cancelSsc(board);
  joinWorker(board, nullptr);
  cancel_of(board).store(0);
  return 0;
}

int TAVO_ADFPGA_waitComplete(TAVO_ADFPGA* board) {
  if (endless_of(board).load() == kStream) return TAVO_ADFPGA_joinTransferTask_timeout(board, nullptr, kStreamJoinUs);
  // Under joinMutex like every join: two joins of one thread are undefined.
  PthreadGuard join(&board->joinMutex);
  joinLocked(board);
  return 0;
}

int TAVO_ADFPGA_settleTransferTask(TAVO_ADFPGA* board) {
  settle(board);
  return 0;
}

void TAVO_ADFPGA_setTransferEndless(TAVO_ADFPGA* board, int endless) { endless_of(board).store(endless ? 1 : 0); }

int TAVO_ADFPGA_isCancelled(TAVO_ADFPGA* board) { return cancel_of(board).load() != 0; }

// ---- one activity at a time

int TAVO_ADFPGA_beginActivity(TAVO_ADFPGA* board) {
  pthread_mutex_lock(&board->activityMutex);
  settle(board);
  return 0;
}

void TAVO_ADFPGA_endActivity(TAVO_ADFPGA* board) { pthread_mutex_unlock(&board->activityMutex); }

// ---- abort and the exit hook

int TAVO_ADFPGA_abort(TAVO_ADFPGA* board) {
  // Noted first: the status thread clears it when the cancel ends it, and the
  // board must still hear "dmafi".
  const bool armed = armed_of(board).load() != 0;
  TAVO_ADFPGA_txEventSignal(board, TAVO_ADFPGA_EV_ABORT);
  TAVO_ADFPGA_cancelTransferTask(board);
  TAVO_ADFPGA_txEventClear(board, TAVO_ADFPGA_EV_ABORT);
  endless_of(board).store(0);
  std::atomic_ref<int32_t>(board->vl_ssc_state).store(TAVO_ADFPGA_SSC_CANCELLED);
  if (armed || armed_of(board).load()) TAVO_ADFPGA_sendFpga(board, "dmafi");
  clearOperation(board, TAVO_ADFPGA_OPER_WAIT_TRIGGER);
  clearOperation(board, TAVO_ADFPGA_OPER_RUNNING);
  armed_of(board).store(0);
  rt_dev_ioctl(std::atomic_ref<int32_t>(board->sscFd).load(), TAVO_ADFPGA_SSC_CANCEL, 0ul);
  return 0;
}

void TAVO_ADFPGA_transferTask_exit(void* board) { TAVO_ADFPGA_abort(static_cast<TAVO_ADFPGA*>(board)); }

void TAVO_ADFPGA_setExitHook(TAVO_ADFPGA* board) { vlhooks_setRtThreadExit(TAVO_ADFPGA_transferTask_exit, board); }

void TAVO_ADFPGA_clearExitHook(TAVO_ADFPGA* board) {
  (void)board;
  vlhooks_setRtThreadExit(nullptr, nullptr);
}

// ---- txEvent and the OPERation bits

void TAVO_ADFPGA_txEventSignal(TAVO_ADFPGA* board, unsigned long mask) {
  // A missing event (its creation failed) cannot succeed: give up then.
  for (int rc = rt_event_signal(&board->txEvent, mask); rc != 0 && rc != -EINVAL;
       rc = rt_event_signal(&board->txEvent, mask)) {
  }
}

void TAVO_ADFPGA_txEventClear(TAVO_ADFPGA* board, unsigned long mask) {
  rt_event_clear(&board->txEvent, mask, nullptr);
}

unsigned long TAVO_ADFPGA_txEventWait(TAVO_ADFPGA* board, unsigned long mask) {
  unsigned long got = 0;
  TAVO_ADFPGA_enterPrimary();
  rt_event_wait(&board->txEvent, mask, &got, EV_ANY, TM_INFINITE);
  TAVO_ADFPGA_leavePrimary();
  return got & mask;
}

void TAVO_ADFPGA_setOperation(TAVO_ADFPGA* board, unsigned bits) {
  if (board->statusRegister) statusregister_setCondition(&board->statusRegister->operation, bits);
}

void TAVO_ADFPGA_clearOperation(TAVO_ADFPGA* board, unsigned bits) { clearOperation(board, bits); }
