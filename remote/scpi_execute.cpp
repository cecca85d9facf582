#include "remote/scpi_execute.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "remote/anritsu.h"
#include "platform/clock.h"
#include "foundation/device_fptrs.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "platform/pthread_guard.h"
#include "platform/rtapi.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_handoff.h"
#include "remote/scpi_link.h"
#include "remote/scpi_parser.h"
#include "remote/vl_event.h"
#include "foundation/vlstuff.h"

namespace {

RTIME abstime;         // next tick's deadline, process time
uint8_t pdivCounter;   // 8-bit tick counter

// A unit's answer may run past its room by the 2 reserved and 64 spare bytes.
constexpr int kOverrun = 2 + SCPI_ANS_SPARE;
constexpr int kNoAnswer = kScpiQueryError;

bool isBlank(char c) { return static_cast<unsigned char>(c) < '!' && c != '\n'; }

// After a pass that answered a link, the next message of a client in a tight
// query loop is near: looking for it a little while saves the sleep and
// wake-up of the wait. After a pass that answered nobody (a tick) nothing is
// near, and an idle daemon sleeps between its ticks.
constexpr int kRequestSpinUs = 100;

// Links handled since the start (the command-file runner counts too).
std::atomic<unsigned> linksHandled;

bool requested(const void*) { return __atomic_load_n(&vlcommDo, __ATOMIC_ACQUIRE) != 0; }

// A tick with no periodic entry and both deferred-call slots free does
// nothing (the analyzer registers no periodic entry, and only this thread
// queues deferred calls, between its waits): an idle daemon then sleeps until
// a link asks, bounded all the same, instead of waking four times a second.
constexpr RTIME kIdleWaitNs = 5'000'000'000;

bool tickHasWork() {
  if (DEVICE_REGISTERED(Device_periodic)) return true;
  return std::any_of(std::begin(deferredCalls), std::end(deferredCalls),
                     [](const VlDeferredCall& slot) { return slot.function != nullptr; });
}

void waitForRequestOrTick(bool answered) {
  static ScpiSpin spin{kRequestSpinUs, 0, 0};
  if (answered) scpi_handoff_spin(&spin, requested, nullptr);
  const bool virtualClock = platform_clock_is_virtual();
  const RTIME start = rt_timer_read();
  const RTIME until = virtualClock || tickHasWork() || start >= abstime ? abstime : start + kIdleWaitNs;
  while (!__atomic_load_n(&vlcommDo, __ATOMIC_ACQUIRE)) {
    RTIME now = rt_timer_read();
    if (now >= until) break;
    if (virtualClock) {
      // A virtual clock only moves by waits: the wait is the time step.
      platform_clock_advance(until - now);
      break;
    }
    const double wallNs = static_cast<double>(until - now) / platform_time_scale();
    const uint64_t ns = static_cast<uint64_t>(wallNs) + 1;
    const timespec timeout{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    // Asleep first, then the word tested once more by the sleep itself: a
    // link thread either sees the executor asleep and wakes it, or its
    // request is seen here.
    scpi_handoff_setExecutorAwake(false);
    scpi_handoff_sleep(&vlcommDo, 0, &timeout);
    scpi_handoff_setExecutorAwake(true);
  }
  __atomic_store_n(&vlcommDo, 0, __ATOMIC_RELEASE);
}

void tick(void* device, int periodMs, RTIME now_ns) {
  uint8_t old = pdivCounter;
  uint8_t now = static_cast<uint8_t>(old + 1);
  pdivCounter = now;
  if (DEVICE_REGISTERED(Device_periodic))
    Device_periodic(static_cast<Device*>(device), now & static_cast<uint8_t>(~old), now);
  const uint32_t periodUs = static_cast<uint32_t>(periodMs) * 1000u;
  for (VlDeferredCall& slot : deferredCalls) {
    if (!slot.function) continue;
    if (slot.remaining_us < periodUs) {
      vlstuff_deferredFunction f = slot.function;
      int32_t arg = slot.argument;
      slot.function = nullptr;
      f(arg);
    } else {
      slot.remaining_us -= periodUs;
    }
  }
  abstime = now_ns + static_cast<RTIME>(periodMs) * 1000000u;
}

// Legacy cut: the blank after a data terminator word that is itself followed
// by a blank, searching backwards from pos. -1 when none.
int findLegacyCut(ScpiLink* link, int pos) {
  char* buf = link->cmdBuf;
  buf[link->cmdFill] = '\0';  // the extra byte: the word tests need an end
  for (int p = std::min(pos, link->cmdFill) - 1; p >= 0; --p) {
    if (buf[p] != ' ' || !ANRITSU_isDataTerminator(buf + p + 1)) continue;
    int q = p + 1;
    while (q < link->cmdFill && !isBlank(buf[q]) && buf[q] != '\n') ++q;
    if (q < link->cmdFill && buf[q] == ' ') return q;
  }
  return -1;
}

// Appends the carried rest of the last answer element as far as the room
// allows. True when nothing is carried any more (the element then still
// lacks its newline). The last byte of the room stays free: what is still
// carried is kept from there on.
bool appendCarry(ScpiLink* link) {
  int count = link->carryCount;
  if (count == -1) return true;
  count = std::min(count, kOverrun);
  std::array<char, kOverrun> carried;
  carried[0] = link->carryByte;
  if (count > 1) std::memcpy(&carried[1], link->ansBuf + link->ansSize - 1, static_cast<size_t>(count - 1));
  int n = std::max(0, std::min(count, link->ansSize - 1 - link->ansFill));
  std::memcpy(link->ansBuf + link->ansFill, carried.data(), static_cast<size_t>(n));
  link->ansFill += n;
  int left = count - n;
  if (left == 0) return true;
  link->carryByte = carried[n];
  if (left > 1) std::memcpy(link->ansBuf + link->ansSize - 1, &carried[n + 1], static_cast<size_t>(left - 1));
  link->carryCount = left;
  return false;
}

void appendNewline(ScpiLink* link) {
  if (link->ansFill < link->ansSize) {
    link->ansBuf[link->ansFill++] = '\n';
  } else {
    link->carryCount = -1;  // no room: the newline follows with the next pass
  }
}

enum class Cut { None, UnitEnd, BlockHeader, BufferFull, BufferEnd };

void markHandled(ScpiLink* link) {
  linksHandled.fetch_add(1, std::memory_order_relaxed);
  scpi_link_markHandled(link);
}

}  // namespace

void scpi_execute(ScpiLink* head, void* device, int periodMs) {
  static unsigned handledBefore;
  waitForRequestOrTick(linksHandled.load(std::memory_order_relaxed) != handledBefore);
  PthreadGuard lock(&deviceAccessMutex);
  handledBefore = linksHandled.load(std::memory_order_relaxed);
  RTIME now = rt_timer_read();
  if (now >= abstime) tick(device, periodMs, now);
  for (ScpiLink* link = head->next; link; link = link->next) scpi_execute_link(link);
}

int scpi_execute_linkProgramMessage(ScpiLink* link, int bufferFull, int* carryCount, char* carryByte) {
  *carryCount = 0;
  scpi_parser_prepare();
  char* buf = link->cmdBuf;
  char* ans = link->ansBuf;
  int w = link->ansFill;
  int unitStart = link->cmdExecuted;
  // Resuming behind a carried answer: its element was just closed by the
  // newline at w - 1, which the next answer turns into ";".
  bool joined = link->resumePos >= 0 && w > 0 && ans[w - 1] == '\n';
  link->resumePos = -1;
  bool carried = false;
  for (int i = link->cmdExecuted; i <= link->cmdScan; ++i) {
    if (i == unitStart && i > link->cmdExecuted && (carried || (w > 0 && link->ansSize - 2 - w < kOverrun))) {
      // The carry store lies where the next answer would go, or the room
      // left is too small for an ordinary answer: the rest of the message
      // waits until the link thread has taken what is there. An element
      // closed here stays open for it.
      if (!carried && joined) {
        ans[--w] = '\0';
        *carryCount = -1;
      }
      link->resumePos = i;
      break;
    }
    char c = buf[i];
    bool end = c == '\n' || c == ';' || c == '\0';
    int restoreAt = -1;
    char restoreByte = 0;
    if (end) {
      buf[i] = '\0';
    } else if (i == link->endPos) {
      restoreAt = i + 1;
      restoreByte = buf[restoreAt];
      buf[restoreAt] = '\0';
      end = true;
    } else if ((bufferFull || link->contParser) && i == link->cmdScan) {
      buf[i] = '\0';
      end = true;
    }
    if (!end) continue;

    // The answer may run kOverrun bytes past the room, to the end of the buffer.
    int room = link->ansSize - 2 - w;
    char* unit = buf + unitStart;
    int r = scpi_parser(link, unit, ans + w, room, bufferFull, 0);
    if (r > room + kOverrun) {
      printd("scpi_execute_linkProgramMessage(): answer of %d bytes overran its room of %d on <%s>\n", r, room, unit);
      scpi_parser_error(kNoAnswer);
      r = room + kOverrun;
    }
    if (restoreAt >= 0) buf[restoreAt] = restoreByte;

    if (r > 0) {
      int len = (r == 1 && ans[w] == '\0') ? 0 : r;
      if (joined) ans[w - 1] = ';';
      if (len < room) {
        ans[w + len] = '\n';
        ans[w + len + 1] = '\0';
        w += len + 1;
      } else {
        w += room;
        *carryCount = len > room ? len - room : -1;
        *carryByte = ans[w];
        ans[w] = '\0';
        carried = true;
      }
      joined = true;
    }
    unitStart = i + 1;
  }
  scpi_parser_execute();
  if (link->resumePos < 0) {
    link->storedPath[0] = '\0';
    link->pathCursor = link->storedPath;
  }
  return w - link->ansFill;
}

namespace {

// What one pass over a link carries from phase to phase.
struct Pass {
  int more = 0;              // the link thread is to ask again
  int added = 0;             // answer bytes written behind ansFill, not yet counted
  bool elementOpen = false;  // a carried answer element still lacks its newline
  bool emptyAtStart = false;
};

enum class Step { Next, Stop };

// Locks: takes and releases handleMutex. True when the link asked to be handled.
bool takeRequest(ScpiLink* link) {
  PthreadGuard lock(&link->handleMutex);
  return __atomic_load_n(&link->handleRequest, __ATOMIC_ACQUIRE) != 0;
}

// Locks: none held by the caller besides the device-access lock.
void cancelTransfers(ScpiLink* link) {
  // A send started in the same message as a receive waits behind it, so
  // both can be active.
  if (link->rxBlock.flags & BD_FLAG_ACTIVE) scpi_exec_cancelBlockDataReceive(&link->rxBlock);
  if (link->txBlock.flags & BD_FLAG_ACTIVE) scpi_exec_cancelBlockDataSend(&link->txBlock);
}

// Locks: bufferMutex held on entry, none on exit; the link is marked handled.
void clearLink(ScpiLink* link) {
  pthread_mutex_unlock(&link->bufferMutex);
  vl_event_handle(link, VLEV_CLEAR);
  cancelTransfers(link);
  pthread_mutex_lock(&link->bufferMutex);
  scpi_link_flush(link);
  link->abandonRequest = 0;
  link->clearRequest = 0;
  pthread_mutex_unlock(&link->bufferMutex);
  // The clearing thread waits for this pass, not for the next tick.
  markHandled(link);
}

// Locks: bufferMutex held on entry and exit. Drops what the link thread has
// read and brings back a carried answer.
void startPass(ScpiLink* link, Pass& pass) {
  if (link->ansRead > 0) {
    std::memmove(link->ansBuf, link->ansBuf + link->ansRead, static_cast<size_t>(link->ansFill - link->ansRead));
    link->ansFill -= link->ansRead;
    link->ansRead = 0;
  }
  if (link->carryCount != 0) {
    if (appendCarry(link)) {
      pass.elementOpen = true;
      link->carryCount = 0;
    } else {
      pass.more = 1;
    }
  }
  pass.emptyAtStart = link->cmdFill == 0;
}

// Locks: bufferMutex held on entry and exit, released around the block sink.
Step receiveBlock(ScpiLink* link) {
  int avail = link->cmdFill - link->cmdScan;
  const char* from = link->cmdBuf + link->cmdScan;
  pthread_mutex_unlock(&link->bufferMutex);
  int n = avail > 0 ? scpi_exec_handleBlockDataReceive(&link->rxBlock, from, avail) : 0;
  pthread_mutex_lock(&link->bufferMutex);
  if (n > 0) {
    n = std::min(n, avail);
    link->cmdScan += n;
    link->cmdExecuted = link->cmdScan;
  }
  return n <= 0 || n == avail ? Step::Stop : Step::Next;
}

// Locks: bufferMutex held on entry and exit, released around the block source.
Step sendBlock(ScpiLink* link, Pass& pass) {
  // Block bytes follow the whole answer; they would also overwrite the
  // carry store behind the room.
  if (pass.elementOpen) {
    appendNewline(link);
    pass.elementOpen = false;
  }
  if (link->carryCount != 0) {
    pass.more = 1;
    return Step::Stop;
  }
  int room = link->ansSize - link->ansFill;
  if (room <= 0) {
    pass.more = 1;
    return Step::Stop;
  }
  char* to = link->ansBuf + link->ansFill;
  pthread_mutex_unlock(&link->bufferMutex);
  int n = scpi_exec_handleBlockDataSend(&link->txBlock, to, room);
  pthread_mutex_lock(&link->bufferMutex);
  if (n <= 0) {
    printd("scpi_execute_link(): chunk is too small, returning to comm layer\n");
    pass.more = 1;
    return Step::Stop;
  }
  pass.added = std::min(n, room);
  return Step::Next;
}

// Locks: bufferMutex held on entry and exit. Scans on from cmdScan for the end
// of a unit; cmdScan is left at the cut.
Cut scanForCut(ScpiLink* link) {
  char* buf = link->cmdBuf;
  Cut cut = Cut::None;
  int i = link->cmdScan;
  for (; i < link->cmdFill; ++i) {
    char& c = buf[i];
    if (isBlank(c)) c = ' ';
    if (i == link->endPos) {
      cut = Cut::UnitEnd;
      break;
    }
    if (c == ',') link->lastComma = i;
    if (c == '#' && link->hashPos < 0) link->hashPos = i;
    if (link->hashPos >= 0) {
      int n = vlscpi_isArbitraryBlock(buf + link->hashPos, i - link->hashPos + 1);
      if (n > 0) {
        i = link->hashPos + n;
        link->hashPos = -1;
        cut = Cut::BlockHeader;
        break;
      }
      if (n == 0) {
        link->hashPos = -1;
        if (c == '\n') {
          cut = Cut::UnitEnd;
          break;
        }
      }
      continue;
    }
    if (c == '\n') {
      cut = Cut::UnitEnd;
      break;
    }
  }
  link->cmdScan = i;
  return cut;
}

// Locks: bufferMutex held on entry and exit. A full buffer without a unit end
// is cut at its last data separator, else at a legacy data terminator, else
// as a whole.
Cut cutFullBuffer(ScpiLink* link) {
  printd("cbufFull\n");
  int legacy = -1;
  if (link->cmdBuf[link->lastComma] == ',') {
    printd("scpi_execute_link(): buffer full, execute until last program data separator ','\n");
    link->cmdScan = link->lastComma;
    return Cut::BufferFull;
  }
  if ((legacy = findLegacyCut(link, link->cmdScan)) >= 0) {
    printd("scpi_execute_link(): buffer full, execute until (including) last Anritsu data terminator\n");
    link->cmdScan = legacy;
    return Cut::BufferFull;
  }
  printd("scpi_execute_link(): buffer full\n");
  printd("    - no complete SCPI message unit found\n");
  printd("    - no SCPI data separator found\n");
  printd("    - no Anritsu data terminator found\n");
  printd(" -> probably an invalid command or block data with invalid header\n");
  link->cmdScan = link->cmdFill;
  return Cut::BufferEnd;
}

// Locks: none held on entry (bufferMutex released, device-access lock held by
// the caller); bufferMutex held on exit. Runs the message up to the cut and
// moves the scan past it.
void runMessage(ScpiLink* link, Pass& pass, Cut cut, bool emptyCall) {
  if (link->resumePos >= 0 && !pass.elementOpen) link->resumePos = -1;  // nothing left to join
  if (pass.elementOpen && (link->resumePos >= 0 || !link->contParser)) {
    // Only a continuation parser continues a carried element; the rest of a
    // resumed message turns this newline into ";" when it answers.
    appendNewline(link);
    pass.elementOpen = false;
  }
  char* buf = link->cmdBuf;
  int header = link->cmdScan;
  char saved = buf[header];
  if (cut == Cut::BlockHeader) buf[header] = '\0';
  int carry = 0;
  char carryByte = 0;
  int r = scpi_execute_linkProgramMessage(link, cut == Cut::BufferFull || cut == Cut::BufferEnd, &carry, &carryByte);
  pass.added = r;
  if (pass.elementOpen) {
    if (r == 0) appendNewline(link);
    pass.elementOpen = false;
  }
  if (cut == Cut::BlockHeader) buf[header] = saved;
  link->carryCount = carry;
  link->carryByte = carryByte;

  pthread_mutex_lock(&link->bufferMutex);
  int next = link->cmdScan;
  if (cut == Cut::UnitEnd || cut == Cut::BufferFull) ++next;
  if (link->resumePos >= 0) {
    // Paused: the rest of the message is scanned again in the next pass.
    next = link->resumePos;
    link->hashPos = -1;
  }
  link->cmdScan = next;
  link->cmdExecuted = next;
  link->lastComma = 0;
  pass.more = carry != 0 || link->resumePos >= 0 ? 1 : 0;
  if (emptyCall && r == 0) pass.more = 1;
}

// Locks: bufferMutex held on entry and exit, released while a pending link
// event and the message run.
Step executeNext(ScpiLink* link, Pass& pass) {
  // A carried answer goes out first, and a message needs room to answer in:
  // otherwise what follows waits for the next pass.
  // Unread bytes must leave the next unit the overrun's worth of room.
  const int newline = pass.elementOpen ? 1 : 0;
  const int reserve = link->ansFill > 0 ? kOverrun : 0;
  const bool wait = link->carryCount != 0 || link->ansFill + newline > link->ansSize - 2 - reserve;
  Cut cut = Cut::None;
  if (!wait) {
    cut = scanForCut(link);
    if (cut == Cut::None && link->cmdExecuted == 0 && link->cmdFill == link->cmdSize) cut = cutFullBuffer(link);
  }

  int event = link->pendingEvent;
  link->pendingEvent = 0;
  pthread_mutex_unlock(&link->bufferMutex);
  if (event) vl_event_handle(link, event);

  if (wait) {
    pthread_mutex_lock(&link->bufferMutex);
    pass.more = 1;
    if (link->carryCount == 0 && pass.elementOpen && link->resumePos >= 0) {
      // The resumed message still joins this element: keep it open.
      link->carryCount = -1;
      pass.elementOpen = false;
    }
    return Step::Stop;
  }
  bool emptyCall = false;
  if (cut == Cut::None) {
    emptyCall = link->contParser && pass.more == 0 && pass.emptyAtStart;
    if (!emptyCall) {
      pthread_mutex_lock(&link->bufferMutex);
      return Step::Stop;
    }
  }
  runMessage(link, pass, cut, emptyCall);
  return Step::Next;
}

// Locks: bufferMutex held on entry, none on exit; the link is marked handled.
// Drops the executed commands and tells the link thread whether to ask again.
void finishPass(ScpiLink* link, Pass& pass) {
  link->ansFill += pass.added;
  if (pass.elementOpen) appendNewline(link);
  int ex = link->cmdExecuted;
  if (ex > 0) {
    std::memmove(link->cmdBuf, link->cmdBuf + ex, static_cast<size_t>(link->cmdFill - ex));
    link->cmdFill -= ex;
    link->cmdScan -= ex;
    link->lastComma = link->lastComma >= ex ? link->lastComma - ex : 0;
    link->hashPos = link->hashPos >= ex ? link->hashPos - ex : -1;
    link->endPos = link->endPos >= ex ? link->endPos - ex : -1;
  }
  if (link->resumePos >= 0) link->resumePos = std::max(0, link->resumePos - ex);
  link->ansMore = pass.more;
  link->cmdExecuted = 0;
  pthread_mutex_unlock(&link->bufferMutex);
  markHandled(link);
}

}  // namespace

// Locks: the caller holds the device-access lock throughout; bufferMutex is
// taken here and released by the phase that ends the pass.
void scpi_execute_link(ScpiLink* link) {
  if (!takeRequest(link)) return;
  pthread_mutex_lock(&link->bufferMutex);
  Pass pass;
  for (bool first = true;; first = false) {
    if (link->abandonRequest) {
      // The client the transfer belonged to is gone: its block must neither
      // swallow the next client's bytes nor replace a file half-written.
      link->abandonRequest = 0;
      pthread_mutex_unlock(&link->bufferMutex);
      cancelTransfers(link);
      pthread_mutex_lock(&link->bufferMutex);
    }
    if (link->clearRequest) {
      clearLink(link);
      return;
    }
    if (first) startPass(link, pass);
    link->ansFill += pass.added;
    pass.added = 0;
    Step step = Step::Stop;
    if (link->rxBlock.flags & BD_FLAG_ACTIVE) {
      step = receiveBlock(link);
    } else if (link->txBlock.flags & BD_FLAG_ACTIVE) {
      step = sendBlock(link, pass);
    } else {
      step = executeNext(link, pass);
    }
    if (step == Step::Stop) break;
  }
  finishPass(link, pass);
}

void scpi_execute_commandFile(ScpiLink* link, const char* path) {
  FILE* f = std::fopen(fsroot_path(path).c_str(), "r");
  if (!f) return;
  for (bool eof = false; !eof;) {
    char* where = nullptr;
    int room = vlcommOpenCmd(link, &where);
    int n = 0;
    // The NUL of a full line goes into the buffer's extra byte.
    if (std::fgets(where, room + 1, f)) {
      n = static_cast<int>(std::strlen(where));
    } else {
      eof = true;
    }
    vlcommCloseCmd(link, n);
    int more = 0;
    do {
      scpi_link_doHandle(link);
      {
        PthreadGuard lock(&deviceAccessMutex);
        scpi_execute_link(link);
      }
      scpi_link_waitHandled(link);
      char* answer = nullptr;
      int count = vlcommPeekAns(link, &answer, &more);
      if (count > 0) {
        std::fwrite(answer, 1, static_cast<size_t>(count), stdout);
        std::fflush(stdout);
      }
      vlcommClearAns(link, count, &more);
    } while (more == 1);
  }
  std::fclose(f);
}

int vlexecCheckQueryInterrupted(ScpiLink* link) {
  return link->queryInterruptOff == 0 && link->ansFill > link->ansRead;
}
