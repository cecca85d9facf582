#include "remote/scpi_link.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_handoff.h"
#include "remote/vl_event.h"

ScpiLink link_list;
ScpiLink link_hc{.flags = SCPI_LINK_FLAG_PANEL};
ScpiLink link_file, link_console, link_socket, link_vxiA, link_vxiB, link_usb, link_gpib;
Device* debug_device;

pthread_mutex_t deviceAccessMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t vlcommDoMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t vlcommDoCond = PTHREAD_COND_INITIALIZER;
int vlcommDo;

void scpi_link_initAll(ScpiLink* head) {
  head->next = nullptr;
  pthread_mutex_init(&vlcommDoMutex, nullptr);
  pthread_mutex_init(&deviceAccessMutex, nullptr);
  // The executor's deadlines are on the monotonic process clock.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&vlcommDoCond, &attr);
  pthread_condattr_destroy(&attr);
  vlcommDo = 0;
}

int scpi_link_init(ScpiLink* head, ScpiLink* link, int cmdSize, int ansSize, const char* name) {
  char* cmd = static_cast<char*>(std::calloc(static_cast<size_t>(cmdSize) + 1, 1));
  char* ans = static_cast<char*>(std::calloc(static_cast<size_t>(ansSize) + SCPI_ANS_SPARE + 1, 1));
  if (!cmd || !ans || cmdSize <= 0 || ansSize <= 2) {
    std::free(cmd);
    std::free(ans);
    printd("scpi_link_init(): no buffers for link <%s>\n", name ? name : "");
    return -1;
  }
  const int panel = link->flags & SCPI_LINK_FLAG_PANEL;
  std::memset(link, 0, sizeof *link);
  link->flags = panel;
  link->cmdBuf = cmd;
  link->cmdSize = cmdSize;
  link->hashPos = -1;
  link->endPos = -1;
  link->resumePos = -1;
  link->ansBuf = ans;
  link->ansSize = ansSize;
  pthread_mutex_init(&link->bufferMutex, nullptr);
  pthread_mutex_init(&link->handleMutex, nullptr);
  pthread_cond_init(&link->handledCond, nullptr);
  std::snprintf(link->name, sizeof link->name, "%s", name ? name : "");
  link->pathCursor = link->storedPath;
  link->queryInterruptOff = 1;
  ScpiLink* last = head;
  while (last->next) last = last->next;
  last->next = link;
  return 0;
}

void scpi_link_checkLinkList(ScpiLink* head) {
  for (ScpiLink* l = head->next; l; l = l->next) printd("    at %p link name: <%s>\n", static_cast<void*>(l), l->name);
}

void scpi_link_destroy(ScpiLink* link) {
  std::free(link->cmdBuf);
  std::free(link->ansBuf);
  link->cmdBuf = nullptr;
  link->ansBuf = nullptr;
}

int vlcommOpenCmd(ScpiLink* link, char** where) {
  pthread_mutex_lock(&link->bufferMutex);
  *where = link->cmdBuf + link->cmdFill;
  return link->endPos >= 0 ? 0 : link->cmdSize - link->cmdFill;
}

void vlcommEndCmd(ScpiLink* link, int n) {
  if (n > 0) link->endPos = link->cmdFill + n - 1;
}

void vlcommCloseCmd(ScpiLink* link, int n) {
  if (n > 0) link->cmdFill += std::min(n, link->cmdSize - link->cmdFill);
  pthread_mutex_unlock(&link->bufferMutex);
}

int vlcommWriteCmd(ScpiLink* link, const char* bytes, int n) {
  PthreadGuard lock(&link->bufferMutex);
  int count = std::max(0, std::min(n, link->cmdSize - link->cmdFill));
  std::memcpy(link->cmdBuf + link->cmdFill, bytes, static_cast<size_t>(count));
  link->cmdFill += count;
  return count;
}

namespace {

// How long a link thread keeps looking for its answer before it sleeps: a
// query usually returns within this, and the sleep and wake-up would cost a
// multiple of the query itself.
constexpr int kAnswerSpinUs = 60;

bool handled(const void* link) {
  return __atomic_load_n(&static_cast<const ScpiLink*>(link)->handleRequest, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace

// The flags are written under their mutexes (for waiters on the condition
// variables) and read without them by the spins and sleeps of the daemon's
// own threads, which wait on the words themselves: hence the atomics.
void scpi_link_doHandle(ScpiLink* link) {
  if (link) {
    // A request still pending stays as it is: its 2 may mark another
    // thread asleep on the word, which the executor is to wake.
    PthreadGuard lock(&link->handleMutex);
    int idle = 0;
    __atomic_compare_exchange_n(&link->handleRequest, &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  {
    PthreadGuard lock(&vlcommDoMutex);
    __atomic_store_n(&vlcommDo, 1, __ATOMIC_SEQ_CST);
  }
  // Signalled after the unlock: a woken waiter that preempts this thread
  // would otherwise find the mutex still held and sleep once more on it.
  pthread_cond_signal(&vlcommDoCond);
  if (!scpi_handoff_isExecutorAwake()) scpi_handoff_wake(&vlcommDo, 1);
}

void scpi_link_waitHandled(ScpiLink* link) {
  // An executor asleep has still to be woken and scheduled: not worth a spin.
  thread_local ScpiSpin spin{kAnswerSpinUs, 0, 0};
  if (scpi_handoff_isExecutorAwake() && scpi_handoff_spin(&spin, handled, link)) return;
  // 2 tells the executor that this thread sleeps on the word.
  for (int v; (v = __atomic_load_n(&link->handleRequest, __ATOMIC_ACQUIRE)) != 0;) {
    if (v == 1 && !__atomic_compare_exchange_n(&link->handleRequest, &v, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      continue;
    scpi_handoff_sleep(&link->handleRequest, 2, nullptr);
  }
}

void scpi_link_markHandled(ScpiLink* link) {
  int was;
  {
    PthreadGuard lock(&link->handleMutex);
    was = __atomic_exchange_n(&link->handleRequest, 0, __ATOMIC_ACQ_REL);
  }
  // After the unlock, as in scpi_link_doHandle.
  pthread_cond_broadcast(&link->handledCond);
  if (was == 2) scpi_handoff_wake(&link->handleRequest, INT_MAX);
}

int vlcommPeekAns(ScpiLink* link, char** where, int* more) {
  pthread_mutex_lock(&link->bufferMutex);
  *where = link->ansBuf + link->ansRead;
  if (more) *more = link->ansMore;
  return link->ansFill - link->ansRead;
}

int vlcommClearAns(ScpiLink* link, int n, int* more) {
  int count = std::max(0, std::min(n, link->ansFill - link->ansRead));
  link->ansRead += count;
  if (more) *more = link->ansMore;
  pthread_mutex_unlock(&link->bufferMutex);
  return count;
}

void vlcommEvent(ScpiLink* link, int event) {
  if (!link) {
    scpi_executeNullLinkEvent(event);
    return;
  }
  {
    PthreadGuard lock(&link->bufferMutex);
    link->pendingEvent = event;
  }
  scpi_link_doHandle(link);
  scpi_link_waitHandled(link);
}

void vlcommClear(ScpiLink* link) {
  {
    PthreadGuard lock(&link->bufferMutex);
    link->clearRequest = 1;
  }
  scpi_link_doHandle(link);
  scpi_link_waitHandled(link);
}

int scpi_link_flush(ScpiLink* link) {
  link->ansRead = 0;
  link->cmdFill = 0;
  link->cmdExecuted = 0;
  link->cmdScan = 0;
  link->ansFill = 0;
  link->endPos = -1;
  link->hashPos = -1;
  // A clear drops every answer byte, the carried rest of an answer included.
  link->lastComma = 0;
  link->carryCount = 0;
  link->resumePos = -1;
  link->ansMore = 0;
  link->abandonRequest = 1;
  return 1;
}

int scpi_link_isPanel(const ScpiLink* link) { return link && (link->flags & SCPI_LINK_FLAG_PANEL) != 0; }

int scpi_link_isQueryEchoEnabled(ScpiLink* link) { return link->flags & SCPI_LINK_FLAG_QUERY_ECHO; }
void scpi_link_enableQueryEcho(ScpiLink* link) { link->flags |= SCPI_LINK_FLAG_QUERY_ECHO; }
void scpi_link_disableQueryEcho(ScpiLink* link) { link->flags &= ~SCPI_LINK_FLAG_QUERY_ECHO; }

void openSynchronousDeviceAccess(void) { pthread_mutex_lock(&deviceAccessMutex); }
void closeSynchronousDeviceAccess(void) { pthread_mutex_unlock(&deviceAccessMutex); }

void scpi_executeNullLinkEvent(int event) {
  PthreadGuard lock(&deviceAccessMutex);
  vl_event_handle(nullptr, event);
}
