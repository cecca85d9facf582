/*
 * Drives the SPI/GPIO kernel module through ioctl requests on one descriptor, and can capture
 * writes into a batch sent as one request. Reads and direct writes go through lockedRequest, which
 * applies the refusal switch, the process-wide spiMutex with its per-thread lock and bypass, and
 * one retry; registered replacement functions skip all of that. vlspiOpen comes first: it clears
 * replacements and switches, takes an exclusive flock and empties the slave name table. Capture
 * runs between vlspi_startCapture and vlspi_stopCapture, nests, can be suspended with
 * vlspi_breakCapture/vlspi_resumeCapture, and its state is shared without a lock.
 */
#include "foundation/vlspi.h"
#include "foundation/scpi_errors.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>

#include "foundation/printd.h"
#include "platform/rtapi.h"

// -1 while no device is open; lockedRequest, vlspiReadPinState and the divider and delay setters
// then make no ioctl.
int vlkono = -1;
// Statically initialised so it can be locked before vlspiOpen, which initialises it again;
// vlspiClose destroys it.
pthread_mutex_t spiMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Set by vlspiLock; lockedRequest and vlspiModule0Recv refuse while it is non-zero.
std::atomic<int> spiLock{0};
// While set, requests use trylock instead of waiting, so the thread holding spiMutex does not
// block on itself and other threads fail instead of queueing.
std::atomic<int> spiLockedByThread{0};
// The thread that last called vlspiLockForThread; unlocking does not clear it.
std::atomic<pthread_t> spiMutexLockThread{};
// Lets requests from any thread go ahead without spiMutex while the thread lock holds it.
std::atomic<int> spiMutexBypass{0};
// Sticky flag raised on a refused mutex; vlspiMutexLockFailed reads and clears it.
std::atomic<int> spiMutexLockFailed{0};
// When set, sendNow and vlspiRecv hand the whole transfer to these functions, with no lock and no
// refusal switch; vlspiOpen clears them.
std::atomic<VlspiSendFunction> vlspiSend_alt{nullptr};
std::atomic<VlspiRecvFunction> vlspiRecv_alt{nullptr};

// addr -1 marks a free entry.
struct SlaveEntry {
  int32_t addr;
  char name[32];
};
// All 32 entries free with empty names; used at start-up and again by vlspiOpen.
constexpr std::array<SlaveEntry, 32> freeSlaveList() {
  std::array<SlaveEntry, 32> list{};
  for (auto& e : list) e.addr = -1;
  return list;
}
std::array<SlaveEntry, 32> vlspi_slave_list = freeSlaveList();
std::mutex slaveListMutex;

// Capture state. Driven from one thread at a time by design (nothing in the
// daemon starts a capture), so it is not locked.
uint8_t* capBuf = nullptr;  // installed batch; null while no capture or in a break
// The batch held back by vlspi_breakCapture until vlspi_resumeCapture reinstalls it.
uint8_t* capAside = nullptr;
int capCapacity = 0;
// Bytes of records in the batch; the end word sits right after them.
int capUsed = 0;
// 0: captured writes are only stored; otherwise vlspi_doCapture returns 0 so each write is also
// sent at once.
int capConfig = 0;
// Nesting count of start calls; only the outermost start and stop take effect.
int capDepth = 0;
int capBreakDepth = 0;
// Largest capture size seen at stop; once set to -1 by an overflow found at a break it is no
// longer updated.
int capMaxSize = 0;

// Message texts per caller, so the shared lockedRequest prints the right function name.
struct Messages {
  const char* locked;
  const char* mutex;
  const char* retry;
};
constexpr Messages sendMessages{
    "vlspiSend(): Error: SPI is locked!\n", "vlspiSend() error: SPI mutex is locked by another thread\n",
    "vlspiSend() error: Data could not be transferred from/to kernel space, retrying...\n"};
constexpr Messages recvMessages{
    "vlspiRecv(): Error: SPI is locked!\n", "vlspiRecv() error: SPI mutex is locked by another thread\n",
    "vlspiRecv() error: Data could not be transferred from/to kernel space, retrying...\n"};
constexpr Messages batchMessages{
    "vlspi_sendCapture() error: SPI is locked!\n",
    "vlspi_sendCapture() error: SPI mutex is locked by another thread\n",
    "vlspi_sendCapture() error: Data could not be transferred from/to kernel space, retrying...\n"};

// memcpy places no alignment demand on the caller's batch; words are in host byte order.
void putWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
uint32_t getWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Passes a number as the ioctl argument itself rather than as a pointer.
unsigned long byValue(unsigned v) { return v; }

// One request under the transfer rules: refusal switch, spiMutex (or the
// thread lock), one retry. The lock is released on every path that took it.
int lockedRequest(const Messages& m, bool haveData, int request, void* arg) {
  if (spiLock) {
    printd("%s", m.locked);
    return -1;
  }
  bool taken;
  if (spiLockedByThread)
    taken = pthread_mutex_trylock(&spiMutex) == 0;
  else
    taken = pthread_mutex_lock(&spiMutex) == 0;
  // A failed lock still proceeds when the bypass is on or the caller is the thread holding the
  // thread lock; otherwise the request fails and raises spiMutexLockFailed.
  if (!taken && !spiMutexBypass && !pthread_equal(pthread_self(), spiMutexLockThread.load())) {
    printd("%s", m.mutex);
    spiMutexLockFailed = 1;
    return -1;
  }
  int result = -1;
  // Without data or without an open device no ioctl is made and the result is -1.
  if (haveData && vlkono >= 0) {
    int r = rt_dev_ioctl(vlkono, request, arg);
    // The ioctl is retried once; only a second failure gives -1.
    if (r != 0) {
      printd("%s", m.retry);
      r = rt_dev_ioctl(vlkono, request, arg);
    }
    result = r == 0 ? 0 : -1;
  }
  if (taken) pthread_mutex_unlock(&spiMutex);
  return result;
}

// A write without the capture offer.
int sendNow(unsigned addr, unsigned len, unsigned mode, const void* data) {
  // A replacement takes over before the lock and the device check.
  if (VlspiSendFunction alt = vlspiSend_alt) return alt(addr, len, mode, data);
  // board is 0 for writes.
  SpiTransferRecord rec{addr, len, mode, 0, const_cast<uint8_t*>(static_cast<const uint8_t*>(data))};
  return lockedRequest(sendMessages, data != nullptr, VLKO_WRITE, &rec);
}

int sendBatch(uint8_t* batch) {
  // Ends the batch at its first word whether or not the send worked, so the batch reads empty and
  // vlspi_sendCapture will not send it twice.
  int r = lockedRequest(batchMessages, true, VLKO_BATCH, batch);
  putWord(batch, VLSPI_CAPTURE_END);
  return r;
}

// Markers are captured as 12-byte headers without data.
bool isMarker(unsigned addr) {
  return addr == VLSPI_MARKER_IOUPDATE || addr == VLSPI_MARKER_IOUPDATE_TRIGGER || addr == VLSPI_MARKER_DELAY;
}

}  // namespace

int vlspiOpen(void) {
  // Cleared before the device is opened, so a failed open still leaves the replacements and
  // switches off.
  vlspiSend_alt = nullptr;
  vlspiRecv_alt = nullptr;
  spiMutexBypass = 0;
  spiLockedByThread = 0;
  pthread_mutex_init(&spiMutex, nullptr);
  int fd = rt_dev_open("vlko", O_RDWR);
  printd("vlspiOpen(): fileno %d\n", fd);
  if (fd < 0) {
    vlkono = -1;
    printd("vlspiOpen(): could not open the SPI/GPIO kernel module device node\n");
    return -1;
  }
  // Non-blocking exclusive flock: a second process fails at once instead of waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another process owns the module: give the descriptor back so that no
    // transfer of ours reaches it.
    rt_dev_close(fd);
    vlkono = -1;
    printd(
        "vlspiOpen(): could not get exclusive access to the SPI/GPIO kernel module,\nterminate all processes "
        "accessing SPI/GPIO\n");
    return -1;
  }
  vlkono = fd;
  {
    std::lock_guard<std::mutex> g(slaveListMutex);
    vlspi_slave_list = freeSlaveList();
  }
  // Needs vlkono set first, since the setter makes no ioctl without a device.
  vlspiSetBitrateDivider(40);
  return 0;
}

void vlspiClose(void) {
  if (vlkono >= 0) rt_dev_close(vlkono);
  vlkono = -1;
  pthread_mutex_destroy(&spiMutex);
}

int vlspiSend(unsigned addr, unsigned len, unsigned mode, const void* data) {
  // Only nine address bits are kept, 0..511; the same mask applies in capture, reads and the slave
  // table.
  addr &= 0x1FF;
  // A non-zero return means the write was captured or already sent by the capture code and must
  // not go out again.
  if (vlspi_doCapture(addr, len, mode, data)) return 0;
  return sendNow(addr, len, mode, data);
}

int vlspiSend_async(unsigned addr, unsigned len, unsigned mode, const void* data) {
  // Synchronous: the same as vlspiSend.
  return vlspiSend(addr, len, mode, data);
}

int vlspiRecv(unsigned addr, unsigned board, unsigned len, unsigned mode, void* buf) {
  // Reads are never captured, even during a capture.
  if (VlspiRecvFunction alt = vlspiRecv_alt) return alt(addr, board, len, mode, buf);
  SpiTransferRecord rec{addr & 0x1FF, len, mode, board, static_cast<uint8_t*>(buf)};
  return lockedRequest(recvMessages, buf != nullptr, VLKO_READ, &rec);
}

int vlspiRecv_async(unsigned addr, unsigned board, unsigned len, unsigned mode, void* buf) {
  return vlspiRecv(addr, board, len, mode, buf);
}

int vlspiSelectChip(unsigned addr) {
  // Returns 0 whatever the ioctl gives.
  rt_dev_ioctl(vlkono, VLKO_SELECT, byValue(addr & 0x1FF));
  return 0;
}

int vlspiDeselectChip(void) {
  rt_dev_ioctl(vlkono, VLKO_DESELECT, byValue(0));
  return 0;
}

int vlspiReadPinState(int request) {
  if (vlkono < 0) return -1;
  uint32_t word = 0;
  // The request code is passed through unchanged; the word the module fills is returned as an int.
  if (rt_dev_ioctl(vlkono, request, &word) != 0) return -1;
  return int(word);
}

int vlspiSetBitrateDivider(int divider) {
  if (vlkono < 0) return -1;
  printd("vlspiSetBitrateDivider( %d )\n", divider);
  // 0 becomes 1 and values above 255 become 255. Example: 300 sends 255.
  unsigned v = divider == 0 ? 1 : divider > 255 ? 255 : unsigned(divider);
  rt_dev_ioctl(vlkono, VLKO_DIVIDER, byValue(v));
  return 0;
}

int vlspiSetChipSelectDelay(int delay) {
  if (vlkono < 0) return -1;
  printd("vlspiSetChipSelectDelay( %d )\n", delay);
  // Only the upper bound is clamped; 0 is passed as is.
  unsigned v = delay > 255 ? 255 : unsigned(delay);
  rt_dev_ioctl(vlkono, VLKO_CS_DELAY, byValue(v));
  return 0;
}

void vlspiModule0Recv(unsigned len, void* buf) {
  // Checks only the refusal switch; it neither takes spiMutex nor reports the ioctl result.
  if (spiLock) {
    printd("vlspiModule0Recv() cancelled as SPI1 is locked\n");
    return;
  }
  SpiTransferRecord rec{0, len, 0, 0, static_cast<uint8_t*>(buf)};
  rt_dev_ioctl(vlkono, VLKO_MODULE0_READ, &rec);
}

int vlspiReset(void) { return 0; }

void vlspi_addSlave(unsigned addr, const char* name) {
  std::lock_guard<std::mutex> g(slaveListMutex);
  // Takes the first free entry; when all 32 are taken the name is dropped without notice, and a
  // repeated address gets a second entry that vlspi_getSlaveName never reaches.
  for (auto& e : vlspi_slave_list) {
    if (e.addr != -1) continue;
    e.addr = int32_t(addr & 0x1FF);
    // snprintf truncates to 31 characters and always terminates; a null name becomes an empty one.
    std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    return;
  }
}

// The returned pointer is into the table and stays valid after the lock is released, but vlspiOpen
// clears its text.
const char* vlspi_getSlaveName(unsigned addr) {
  std::lock_guard<std::mutex> g(slaveListMutex);
  for (auto& e : vlspi_slave_list)
    if (e.addr == int32_t(addr & 0x1FF)) return e.name;
  return "(unknown)";
}

// Returns the listener unchanged; nothing is registered or notified.
VlspiInvalidationListener* vlspi_addInvalidationListener(VlspiInvalidationListener* listener) { return listener; }
void vlspi_notifyInvalidationListener(void) {}
unsigned vlspi_getCurrentAddressRoute(void) { return 0; }
void vlspi_setCurrentAddressRoute(unsigned) {}

void vlspiLock(void) { spiLock = 1; }
void vlspiUnlock(void) { spiLock = 0; }

void vlspiLockForThread(void) {
  // The flag and thread are set before blocking on the mutex, so while this waits other threads'
  // requests already switch to trylock.
  spiLockedByThread = 1;
  spiMutexLockThread = pthread_self();
  pthread_mutex_lock(&spiMutex);
}

void vlspiUnlockForThread(void) {
  // spiMutexLockThread keeps its value.
  spiLockedByThread = 0;
  pthread_mutex_unlock(&spiMutex);
}

void vlspiPauseLockForThread(void) { spiMutexBypass = 1; }
void vlspiResumeLockForThread(void) { spiMutexBypass = 0; }

// Answers what lockedRequest would decide, without transferring: no while switched off, otherwise
// yes if the mutex is free, bypassed or held by this thread.
int vlspiAccessibleByThread(void) {
  if (spiLock) return 0;
  if (pthread_mutex_trylock(&spiMutex) == 0) {
    pthread_mutex_unlock(&spiMutex);
    return 1;
  }
  if (spiMutexBypass) return 1;
  return pthread_equal(pthread_self(), spiMutexLockThread.load()) ? 1 : 0;
}

// The atomic exchange returns the flag and clears it in one step, so a failure raised in between
// is not lost.
int vlspiMutexLockFailed(void) { return spiMutexLockFailed.exchange(0); }

void vlspiRegisterSendFunction(VlspiSendFunction f) {
  printd("vlspiRegisterSendFunction()\n");
  // stdout is flushed so the message appears before the switch takes effect.
  std::fflush(stdout);
  vlspiSend_alt = f;
}

void vlspiRegisterRecvFunction(VlspiRecvFunction f) {
  printd("vlspiRegisterRecvFunction()\n");
  std::fflush(stdout);
  vlspiRecv_alt = f;
}

// Failures of these requests map to kScpiExecutionError.
int vlspi_spiTimerInit(void) { return rt_dev_ioctl(vlkono, VLKO_TIMER_INIT, byValue(0)) == 0 ? 0 : kScpiExecutionError; }
int vlspi_spiTimerRelease(void) { return rt_dev_ioctl(vlkono, VLKO_TIMER_RELEASE, byValue(0)) == 0 ? 0 : kScpiExecutionError; }
int vlspi_spiTimerFreemem(void) { return rt_dev_ioctl(vlkono, VLKO_TIMER_FREEMEM, byValue(0)) == 0 ? 0 : kScpiExecutionError; }

int vlspi_spiTimerAllocmem(uint32_t size) {
  // The size goes in the first of three words.
  uint32_t words[3] = {size, 0, 0};
  return rt_dev_ioctl(vlkono, VLKO_TIMER_ALLOCMEM, words) == 0 ? 0 : kScpiExecutionError;
}

int vlspi_spiTimerWritemem(uint32_t v1, uint32_t v2, uint32_t v3, int nx8) {
  if (nx8 != 0) {
    std::printf("vlspi_spiTimerWritemem() error: SPI transfer mode nx8 = %d not supported\n", nx8);
    return kScpiExecutionError;
  }
  uint32_t words[3] = {v1, v2, v3};
  return rt_dev_ioctl(vlkono, VLKO_TIMER_WRITEMEM, words) == 0 ? 0 : kScpiExecutionError;
}

int vlspi_spiTimerStart(unsigned addr, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  // The start ioctl takes a nine-word block; its result is ignored and 0 is returned.
  uint32_t words[9] = {addr & 0x1FF, a, b, 0, 0, c, d, e, 78};
  rt_dev_ioctl(vlkono, VLKO_TIMER_START, words);
  printd("vlspi_spiTimerStart()\n");
  return 0;
}

int vlspi_spiTimerStop(void) {
  rt_dev_ioctl(vlkono, VLKO_TIMER_STOP, byValue(0));
  printd("vlspi_spiTimerStop()\n");
  return 0;
}

int vlspi_startCapture(void* batch, int capacity, int config) {
  // A start during a break is ignored and does not count toward nesting.
  if (capBreakDepth > 0) return 0;
  // Nested starts only count; their batch, capacity and config are ignored.
  if (capDepth > 0) {
    ++capDepth;
    return 0;
  }
  // The end word must fit: a smaller buffer would be written past its end.
  if (!batch || capacity < 4) return kScpiExecutionError;
  capDepth = 1;
  capBuf = static_cast<uint8_t*>(batch);
  capCapacity = capacity;
  capConfig = config;
  capUsed = 0;
  // The batch begins empty: its first word is the end marker.
  putWord(capBuf, VLSPI_CAPTURE_END);
  return 0;
}

// Returns 1 when the caller must not send the write itself, 0 when it should go ahead.
int vlspi_doCapture(unsigned addr, unsigned len, unsigned mode, const void* data) {
  if (!capBuf) return 0;
  addr &= 0x1FF;
  bool marker = isMarker(addr);
  // A data write without data is left to the transfer, which refuses it.
  if (!marker && !data && len > 0) return 0;
  // Data records are a 12-byte header plus data padded to a multiple of 4. Example: len 5 gives
  // (12 + 5 + 3) / 4 × 4 = 20 bytes, with 3 zero bytes of padding.
  long size = marker ? 12 : (12 + long(len) + 3) / 4 * 4;
  // 12 bytes stay free behind each record so the end word always fits. A write too big even for an
  // empty batch goes out at once through sendNow, while the records already captured stay in the
  // batch.
  if (size + 12 > capCapacity) {
    // Markers cannot be sent as writes: the caller performs them itself.
    if (marker) return 0;
    sendNow(addr, len, mode, data);
    return 1;
  }
  // A full batch is sent and refilled from the start.
  if (size + 12 > capCapacity - capUsed) {
    sendBatch(capBuf);
    capUsed = 0;
  }
  uint8_t* p = capBuf + capUsed;
  putWord(p, addr);
  putWord(p + 4, len);
  putWord(p + 8, mode);
  if (!marker) {
    if (len) std::memcpy(p + 12, data, len);
    std::memset(p + 12 + len, 0, size_t(size - 12 - long(len)));
  }
  capUsed += int(size);
  // Keeps the batch terminated after every record.
  putWord(capBuf + capUsed, VLSPI_CAPTURE_END);
  return capConfig == 0 ? 1 : 0;
}

int vlspi_breakCapture(void) {
  // Only the outermost break acts; nested ones just count. Without an active capture nothing is
  // set aside, but the count still rises.
  if (capBreakDepth++ > 0) return 0;
  capAside = capBuf;
  if (!capAside) return 0;
  // capBuf is cleared before sending because vlspi_sendCapture refuses while a capture is
  // installed; writes during the break go out directly.
  capBuf = nullptr;
  int r = 0;
  if (capUsed > capCapacity) {
    capMaxSize = -1;
    r = kScpiTooMuchData;
  }
  // The records so far are sent now; capUsed is reset by vlspi_resumeCapture.
  vlspi_sendCapture(capAside);
  return r;
}

int vlspi_resumeCapture(void) {
  if (capBreakDepth == 0) {
    printd("vlspi_resumeCapture() error: resume exceeds break\n");
    return kScpiExecutionError;
  }
  // Only the last matching resume reinstalls the batch, emptied because its records went out at
  // the break.
  if (--capBreakDepth > 0) return 0;
  if (capAside) {
    capBuf = capAside;
    capAside = nullptr;
    capUsed = 0;
    putWord(capBuf, VLSPI_CAPTURE_END);
  }
  return 0;
}

int vlspi_stopCapture(void) {
  if (capDepth == 0) {
    printd("vlspi_stopCapture() error: stop exceeds start\n");
    return kScpiExecutionError;
  }
  if (capBreakDepth > 0) {
    printd("vlspi_stopCapture() error: can't stop capture while in break mode\n");
    return kScpiExecutionError;
  }
  // Only the outermost stop ends the capture; the batch is not sent here but left for
  // vlspi_sendCapture.
  if (--capDepth > 0) return 0;
  capBuf = nullptr;
  // Records the largest used size plus the 12-byte reserve.
  if (capMaxSize >= 0 && capUsed + 12 > capMaxSize) capMaxSize = capUsed + 12;
  return capUsed > capCapacity ? kScpiTooMuchData : 0;
}

// -1 marks a capture larger than its capacity.
int vlspi_getCaptureSize(void) { return capUsed > capCapacity ? -1 : capUsed + 12; }

int vlspi_sendCapture(void* batch) {
  uint8_t* b = static_cast<uint8_t*>(batch);
  // Returns 0 without sending while a capture is installed, for a null batch, or for an empty one.
  if (capBuf || !b || getWord(b) == VLSPI_CAPTURE_END) return 0;
  return sendBatch(b);
}
