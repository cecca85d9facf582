/*
 * Implements the "vlko" RTDM device. Each ioctl runs under the bus's lock, is checked first for an
 * injected fault, and is turned into a bus call, with firmware buffers reversed into wire order on
 * the way in and out. Requests without a bus transfer, and rejected requests, are logged directly
 * through record() or fail(). A batch is a run of three-word headers (address, length, mode), each
 * followed by its data padded to four bytes or being a marker, ended by the capture end word.
 * SimLockHolder forks a child that takes the device's lock file with flock and keeps it until the
 * parent closes the release pipe.
 */
#include "sim/bus/vlko.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/fsroot.h"
#include "platform/rtdm.h"
#include "sim/bus/spibus.h"
#include "foundation/vlspi.h"

namespace {

constexpr uint32_t kMaxFrame = 1u << 20;  // larger than any chip transfer
constexpr size_t kMaxBatch = 16u << 20;   // a batch without its end word stops here

uint32_t word(const uint8_t* p) {
  uint32_t w;
  // memcpy reads a possibly unaligned word in host byte order.
  std::memcpy(&w, p, 4);
  return w;
}

// The byte-order rule: the buffer's highest index is the first byte on the wire.
std::vector<uint8_t> toWire(const uint8_t* buf, size_t n) {
  std::vector<uint8_t> w(n);
  // A buffer {A,B,C} becomes the wire bytes {C,B,A}.
  for (size_t i = 0; i < n; ++i) w[i] = buf[n - 1 - i];
  return w;
}
void fromWire(const std::vector<uint8_t>& w, uint8_t* buf) {
  size_t n = w.size();
  // The inverse: wire byte 0 lands at the highest index. buf must hold w.size() bytes.
  for (size_t i = 0; i < n; ++i) buf[n - 1 - i] = w[i];
}

class Vlko : public RtdmDevice {
 public:
  // Opening returns whatever refuseOpen() set, so 0 means success.
  int open(int, std::unique_ptr<RtdmContext>&) override { return sim_bus().openRefusal(); }
  int ioctl(RtdmContext*, int request, uintptr_t arg) override;

 private:
  int fail(int request, uintptr_t arg, int result);
  int record(int request, uintptr_t arg, int result, std::vector<uint32_t> words = {});
  int batch(const uint8_t* p);
};

const SpiTransferRecord* asRecord(uintptr_t arg) { return reinterpret_cast<const SpiTransferRecord*>(arg); }

bool recordOk(const SpiTransferRecord* r) {
  // A zero-length record passes even with null data.
  return r && r->len <= kMaxFrame && (r->len == 0 || r->data);
}

// A request that did not reach the bus: logged with what it carried.
int Vlko::fail(int request, uintptr_t arg, int result) {
  SpiLogEntry e;
  e.request = request;
  e.held = sim_bus().heldSelect();
  e.result = result;
  e.value = uint32_t(arg);
  // Only transfer requests carry a record. Write bytes are logged only from a valid record; read
  // buffers are never logged, since nothing was read.
  if (request == VLKO_WRITE || request == VLKO_READ || request == VLKO_MODULE0_READ) {
    const SpiTransferRecord* r = asRecord(arg);
    if (r) {
      e.slave = int(r->addr & 0x1FF);
      e.mode = r->mode;
      e.board = r->board;
      if (request == VLKO_WRITE && recordOk(r)) e.wire = toWire(r->data, r->len);
    }
  }
  sim_bus().append(std::move(e));
  return result;
}

int Vlko::record(int request, uintptr_t arg, int result, std::vector<uint32_t> words) {
  SpiLogEntry e;
  e.request = request;
  e.held = sim_bus().heldSelect();
  e.value = uint32_t(arg);
  e.words = std::move(words);
  e.result = result;
  sim_bus().append(std::move(e));
  return result;
}

std::vector<uint32_t> words(uintptr_t arg, size_t n) {
  const uint32_t* p = reinterpret_cast<const uint32_t*>(arg);
  // A null pointer gives an empty list.
  return p ? std::vector<uint32_t>(p, p + n) : std::vector<uint32_t>{};
}

int Vlko::batch(const uint8_t* p) {
  SpiBus& bus = sim_bus();
  size_t off = 0;
  while (off + 4 <= kMaxBatch) {
    uint32_t addr = word(p + off);
    // A marker header is 12 bytes with no data; for the delay marker, the length word is the delay
    // in microseconds.
    if (addr == VLSPI_CAPTURE_END) return 0;
    if (off + 12 > kMaxBatch) break;
    uint32_t len = word(p + off + 4);
    uint32_t mode = word(p + off + 8);
    switch (addr) {
      case VLSPI_MARKER_IOUPDATE:
        bus.ioUpdate(VLKO_BATCH, int(addr), false);
        off += 12;
        continue;
      case VLSPI_MARKER_IOUPDATE_TRIGGER:
        bus.ioUpdate(VLKO_BATCH, int(addr), true);
        off += 12;
        continue;
      case VLSPI_MARKER_DELAY:
        bus.delay(len, VLKO_BATCH);
        off += 12;
        continue;
      default:
        break;
    }
    // A bad frame header ends the batch with -EINVAL; frames before it have already been
    // delivered.
    if (addr > 0x1FF || len > kMaxFrame) return record(VLKO_BATCH, uintptr_t(p), -EINVAL);
    // Batch frames carry board word 0 and are logged under the batch request number.
    bus.write(addr, mode, 0, toWire(p + off + 12, len).data(), len, VLKO_BATCH);
    // Data is padded to whole words: a 5-byte frame takes 12 + 5 = 17 bytes, rounded up to 20, so
    // the next header starts on a word.
    off += (12 + len + 3) / 4 * 4;
  }
  // Reaching kMaxBatch without the end word is logged as -EINVAL.
  return record(VLKO_BATCH, uintptr_t(p), -EINVAL);
}

int Vlko::ioctl(RtdmContext*, int request, uintptr_t arg) {
  SpiBus& bus = sim_bus();
  // Holding the recursive lock for the whole request keeps a batch, or a read and its reversal,
  // from interleaving with other threads; the bus calls inside lock it again freely.
  std::lock_guard<std::recursive_mutex> g(bus.lock());  // one request at a time, as the module does
  int injected;
  // An injected fault is taken before any decoding, so even a malformed argument returns the
  // injected code.
  if (bus.takeFault(request, &injected)) return fail(request, arg, injected);
  switch (request) {
    case VLKO_WRITE: {
      const SpiTransferRecord* r = asRecord(arg);
      if (!recordOk(r)) return fail(request, arg, -EFAULT);
      return bus.write(r->addr, r->mode, r->board, toWire(r->data, r->len).data(), r->len);
    }
    case VLKO_READ:
    case VLKO_MODULE0_READ: {
      const SpiTransferRecord* r = asRecord(arg);
      if (!recordOk(r)) return fail(request, arg, -EFAULT);
      // The read goes into a wire-order scratch buffer of r->len bytes, which is then reversed
      // into the caller's buffer.
      std::vector<uint8_t> w(r->len);
      int res = request == VLKO_READ ? bus.read(r->addr, r->mode, r->board, w.data(), w.size())
                                     : bus.module0Read(w.data(), w.size());
      fromWire(w, r->data);
      return res;
    }
    case VLKO_BATCH:
      if (!arg) return fail(request, arg, -EFAULT);
      return batch(reinterpret_cast<const uint8_t*>(arg));
    case VLKO_SELECT:
      // The select address travels in the argument itself.
      return bus.select(uint32_t(arg) & 0x1FF);
    case VLKO_DESELECT:
      return bus.release();
    case VLKO_IOUPDATE:
      return bus.ioUpdate();
    case VLKO_TRIGGER: {
      if (!arg) return fail(request, arg, -EFAULT);
      uint32_t w = *reinterpret_cast<const uint32_t*>(arg);
      bus.setTriggerWord(w);
      return record(request, arg, 0, {w});
    }
    case VLKO_DIVIDER:
    case VLKO_CS_DELAY: {
      uint32_t v = uint32_t(arg);
      // The divider must be 1..255 and the CS delay 0..255. A rejected value is logged with
      // -EINVAL and not stored.
      bool ok = v <= 255 && (request == VLKO_CS_DELAY || v >= 1);
      if (!ok) return record(request, arg, -EINVAL);
      request == VLKO_DIVIDER ? bus.setDivider(v) : bus.setCsDelay(v);
      return record(request, arg, 0);
    }
    case VLKO_TIMER_INIT:
    case VLKO_TIMER_RELEASE:
    case VLKO_TIMER_STOP:
    case VLKO_TIMER_FREEMEM:
      // Timer requests are only logged; start logs 9 argument words, allocation and memory writes
      // log 3.
      return record(request, arg, 0);
    case VLKO_TIMER_START:
      if (!arg) return fail(request, arg, -EFAULT);
      return record(request, arg, 0, words(arg, 9));
    case VLKO_TIMER_ALLOCMEM:
    case VLKO_TIMER_WRITEMEM:
      if (!arg) return fail(request, arg, -EFAULT);
      return record(request, arg, 0, words(arg, 3));
    default:
      break;
  }
  // Pin requests write bus.pin() (source or stored word) into the caller's word and log the value
  // read.
  if (request >= VLKO_PIN_FIRST && request <= VLKO_PIN_LAST) {
    if (!arg) return fail(request, arg, -EFAULT);
    uint32_t v = bus.pin(request);
    *reinterpret_cast<uint32_t*>(arg) = v;
    SpiLogEntry e;
    e.request = request;
    e.held = bus.heldSelect();
    e.value = v;
    bus.append(std::move(e));
    return 0;
  }
  // Unknown requests are logged and answered with -ENOTTY.
  return record(request, arg, -ENOTTY);
}

}  // namespace

int sim_install_vlko(void) {
  static Vlko dev;
  return rtdm_register("vlko", &dev);
}

SimLockHolder::SimLockHolder(const char* device) {
  ::mkdir(fsroot_path("/lock").c_str(), 0755);
  std::string path = rtdm_lock_path(device);
  int ready[2], release[2];
  // On any pipe or fork failure the constructor returns with held_ false and nothing for the
  // destructor to undo.
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The lock is non-blocking, so the child reports at once when another holder has it instead of
    // waiting.
    char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    // The child blocks until the parent closes the release pipe (end of file) or the read fails,
    // then exits, which closes fd and drops the lock.
    while (::read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  if (pid < 0) {
    ::close(ready[0]);
    ::close(release[1]);
    return;
  }
  pid_ = pid;
  release_ = release[1];
  char ok = 0;
  ssize_t n;
  // The parent waits for the child's one-byte report, retrying on EINTR; held_ is true only if the
  // child sent 1.
  while ((n = ::read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
  }
  held_ = n == 1 && ok == 1;
  ::close(ready[0]);
}

SimLockHolder::~SimLockHolder() {
  // Closing the write end gives the child end of file; waitpid then reaps it, retrying on EINTR.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}
