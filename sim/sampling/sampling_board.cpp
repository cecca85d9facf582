/*
 * Simulates the sampling board behind the SPI bus and the real-time device "vl_ssc_adc_driver": a
 * control register on slave 248, clock and ADC chips on 249/250, a text command port on 251, flash
 * on 252/253 and a reply port on 254. A command written to 251 reaches command(), which matches it
 * against table(); the handler either changes the shared SamplingState s_, posts a reply for 254
 * through setReply(), or calls deliver(). deliver() runs the producer for a data kind and queues
 * its bytes on the armed Transfer, which a host then drains through Device::read, subject to
 * hold-back times and a time-out. All state is guarded by m_; the *Locked methods, the command
 * handlers and deliver() expect it held. reset(version) must come before attach(), which builds
 * the chips for that version and connects them to the bus; a device write must arm a transfer
 * before data commands can hand it bytes.
 */
#include "sim/sampling/sampling_board.h"
#include "sim/sampling/sampling_beat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/fsroot.h"
#include "platform/rtapi.h"
#include "sim/sampling/sampling_counter.h"
#include "sim/dut/dut.h"
#include "sim/chips/model_S25FL.h"
#include "sim/chips/model_W25Q.h"
#include "sim/sampling/sampling_fd.h"
#include "sim/sampling/sampling_fvst.h"
#include "sim/sampling/sampling_stats.h"
#include "sim/sampling/sampling_amfm.h"

namespace {

// Accepts only 1 to 19 decimal digits with no sign or spaces. Nineteen digits always fit in 64
// bits, so the accumulation cannot wrap.
bool parse_uint(std::string_view s, uint64_t* v) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + uint64_t(c - '0');
  }
  *v = r;
  return true;
}

// A single leading '-' is allowed, and the magnitude must not exceed 0x7FFFFFFF, so "-2147483648"
// is rejected while "-2147483647" is accepted.
bool parse_int(std::string_view s, long* v) {
  bool neg = !s.empty() && s[0] == '-';
  uint64_t u = 0;
  if (!parse_uint(neg ? s.substr(1) : s, &u) || u > 0x7FFFFFFFull) return false;
  *v = neg ? -long(u) : long(u);
  return true;
}

// The text is copied so strtod sees a NUL-terminated string. The parse succeeds only if strtod
// consumed every character, so trailing text such as "1.5x" fails, and so does leading whitespace
// that strtod skips only when a number follows.
bool parse_double(std::string_view s, double* v) {
  if (s.empty() || s.size() > 64) return false;
  std::string t(s);
  char* end = nullptr;
  *v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size();
}

// Returns 0 for 'a', 1 for 'b' and -1 otherwise. Callers that index with the result rely on a
// table prefix having already fixed the character to 'a' or 'b'.
int channel_of(char c) { return c == 'a' ? 0 : c == 'b' ? 1 : -1; }

// Writes the word least significant byte first.
void put_le32(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// Emits r.bytes / 4 words alternating 0x55555555 and 0xAAAAAAAA, starting with 0x55555555 at word
// 0. A remainder of 1 to 3 bytes produces nothing, so a request of 10 bytes yields 8.
std::vector<uint8_t> test_pattern(const SamplingState&, const SamplingRequest& r) {
  std::vector<uint8_t> out;
  out.reserve(r.bytes);
  for (size_t i = 0; i < r.bytes / 4; ++i) put_le32(out, i % 2 ? 0xAAAAAAAAu : 0x55555555u);
  return out;
}

// The bytes a transfer holds for its reader, taken from the front: a chunk
// of megabytes stays the one buffer its producer made (a byte deque split it
// into thousands of small blocks that scattered over the heap).
class ByteQueue {
 public:
  // Counts the bytes not yet taken, not the whole buffer.
  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  void clear() {
    buf_.clear();
    head_ = 0;
  }
  // Keeps at most n bytes of the chunk. When nothing is queued the chunk's own buffer is adopted
  // by swap with no copy; otherwise it is appended after the unread bytes.
  void append(std::vector<uint8_t>&& bytes, size_t n) {
    bytes.resize(std::min(n, bytes.size()));
    if (empty()) {
      buf_.swap(bytes);
      head_ = 0;
    } else {
      buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    }
  }
  // Precondition: k <= size(). Once the last byte has been taken the buffer is reset, so head_
  // never points past the end of an emptied buffer.
  void take(uint8_t* out, size_t k) {
    std::copy_n(buf_.begin() + long(head_), k, out);
    head_ += k;
    if (head_ == buf_.size()) clear();
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

}  // namespace

// The state of one open of the sample device.
struct SamplingBoard::Transfer : RtdmContext {
  // handle is the per-board open number that Device::open assigns, starting at 1.
  explicit Transfer(int h) : handle(h) {}
  int handle;
  // Set by a valid device write. Reads on a transfer that was never armed fail with -EINVAL.
  bool armed = false;
  // Set by ioctl 0xE004 and cleared by the next arming write. While it is set, reads return 0 and
  // deliver() drops data.
  bool cancelled = false;
  bool closed = false;
  // count is the byte total the arming write asked for. delivered is what reads have returned so
  // far. deliver() never queues beyond count - delivered.
  size_t count = 0;
  size_t delivered = 0;
  ByteQueue data;
  // Zero means no time-out. Otherwise it is the number of microseconds from timeout_start, which
  // the first read resets.
  uint32_t timeout_us = 0;
  uint64_t timeout_start = 0;
  bool reading = false;   // a read has started the time-out's count
  uint64_t ready_ns = 0;  // data is held back until then (stage latency)
  bool ended = false;     // "stagea" dropped the pending stage
};

// The chips behind slaves 248-250 and 252/253, built per version.
struct SamplingBoard::Chips {
  // port248 routes writes to the control register and reads to the shift register that presents
  // the status byte, so both must exist before it does; the member order below ensures this.
  explicit Chips(SamplingBoard& b) : control(b), port248(&control, &status) {}
  ControlRegister control;
  ShiftRegisterOutModel status;
  SpiDirectionRouter port248;  // writes: control register, reads: status byte
  ADF4002Model adf;
  AD9512Model ad9512;
  AD9268Model ad9268;
  AD9467Model ad9467[2];
  LTC6950Model ltc;
  // Chosen in attach(): an S25FL model for version 3 and later, a W25Q model before that. Both
  // slaves 252 and 253 reach the same flash.
  std::unique_ptr<SpiFlashModel> flash;
  std::unique_ptr<SpiRouter> clockPort;  // 249
  std::unique_ptr<SpiRouter> adcPort;    // 250
};

namespace {
// Control register bits as they are tested below. kBitSelect steers slaves 249/250; kBitAdcA/B
// deselect an AD9467 on version 3 and later boards.
constexpr uint32_t kBitSelect = 1u << 0;
constexpr uint32_t kBitLink = 1u << 3;
constexpr uint32_t kBitReset = 1u << 4;
constexpr uint32_t kBitSync = 1u << 9;
constexpr uint32_t kBitAdcA = 1u << 13;
constexpr uint32_t kBitAdcB = 1u << 14;
constexpr uint32_t kBitRefExt = 1u << 16;
constexpr uint32_t kBitRun = 1u << 21;
// One mebibyte. A record already larger than this is truncated to empty before the next lines are
// appended.
constexpr off_t kEventsMax = 1 << 20;    // the event record starts afresh beyond this

// Appends lines to the event record (see the header); a root of "/" keeps none.
void noteEvents(const std::vector<std::string>& lines) {
  // With an empty filesystem root nothing is written at all.
  if (lines.empty() || fsroot_get().empty()) return;
  const std::string path = fsroot_path("/sim/sampling.events");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st{};
  // The size check happens after the open, so the record is truncated only when it already exceeds
  // kEventsMax. If the truncation fails, the lines are dropped rather than appended to the
  // oversized file.
  if (::fstat(fd, &st) == 0 && st.st_size > kEventsMax && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // One write per call, so lines of two processes never interleave; a lost
  // line shows in the test that reads the record.
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}
}  // namespace

// The constructor goes through reset() so that a fresh board and a reset board start from the same
// state.
SamplingBoard::SamplingBoard(int version) { reset(version); }
SamplingBoard::~SamplingBoard() = default;

// Restores every setting and log to its start-up value and installs the default producer for each
// data kind. Any producer set with setProducer() is lost. chips_ and the bus attachment are
// untouched; attach() rebuilds them.
void SamplingBoard::reset(int version) {
  std::lock_guard<std::mutex> g(m_);
  s_ = SamplingState{};
  s_.version = version;
  // Version 3 and later boards sample at 250 MHz, older ones at 125 MHz. Gate times and Td
  // hold-back times are derived from this value.
  s_.baseFs = version >= 3 ? 250e6 : 125e6;
  // Version 1 boards never send the lengths of stages 0 to 5.
  std::fill(std::begin(s_.stagePoints), std::end(s_.stagePoints), 512);
  producers_.clear();
  producers_[SamplingData::TestPattern] = test_pattern;
  producers_[SamplingData::FdStage] = sim_fdDefaultProducer();
  producers_[SamplingData::Statistics] = sim_statsProducer(sim_statsDutSource());
  producers_[SamplingData::AdcCounters] = sim_counterAdcProducer();
  producers_[SamplingData::GatedResult] = sim_counterGatedProducer();
  producers_[SamplingData::CounterStatus] = sim_counterStatusProducer();
  producers_[SamplingData::CounterBlock] = sim_counterBlockProducer();
  sim_counterReset();
  producers_[SamplingData::FvstStatus] = sim_fvstStatusProducer();
  producers_[SamplingData::FvstData] = sim_fvstDataProducer();
  sim_fvstReset();
  // The time-domain producer captures this pointer and calls a *Locked method, so it relies on
  // deliver() being called with m_ held.
  producers_[SamplingData::Td] = [this](const SamplingState& s, const SamplingRequest& r) {
    return timeDomainLocked(s, r);
  };
  inputs_[0] = inputs_[1] = nullptr;
  reply_text_.clear();
  reply_pending_ = false;
  cmd_log_.clear();
  reply_log_.clear();
  dev_log_.clear();
  armed_ = nullptr;
  latency_ns_ = 0;
  no_pong_ = false;
  open_refusal_ = 0;
  data_limit_ = -1;
  chunk_ = 0;
  std::fill(std::begin(stage_latency_ns_), std::end(stage_latency_ns_), 0);
  control_log_.clear();
  control_ = 0;
  released_ns_ = 0;
  run_since_ns_ = 0;
  not_configured_ = false;
  no_softcore_ = false;
  unlocked_ = false;
  flash_b_ = false;
  event_linked_ = false;
  reset_since_ns_ = 0;
  pong_failures_ = 0;
  temperature_ = 45.0;
  // Installed last so that it is bound to temperature_ after temperature_ has been reset.
  producers_[SamplingData::Temperature] = sampling_temperatureProducer(temperature_);
}

// Under the lock, first applies any periodic trigger edge that is already due, so the snapshot
// does not show a capture as running after its edge. The configured flag is computed for the
// current time rather than taken from s_.
SamplingState SamplingBoard::state() const {
  std::lock_guard<std::mutex> g(m_);
  const_cast<SamplingBoard*>(this)->followTriggerLocked(platform_clock_ns());
  SamplingState s = s_;
  s.configured = configuredLocked(platform_clock_ns());
  return s;
}
std::vector<SamplingCommandLog> SamplingBoard::commands() const {
  std::lock_guard<std::mutex> g(m_);
  return cmd_log_.snapshot();
}
std::vector<SamplingReplyLog> SamplingBoard::replies() const {
  std::lock_guard<std::mutex> g(m_);
  return reply_log_.snapshot();
}
std::vector<SamplingDeviceCall> SamplingBoard::deviceCalls() const {
  std::lock_guard<std::mutex> g(m_);
  return dev_log_.snapshot();
}
void SamplingBoard::clearLogs() {
  std::lock_guard<std::mutex> g(m_);
  cmd_log_.clear();
  reply_log_.clear();
  dev_log_.clear();
}

// An empty producer removes the kind. deliver() then produces nothing for it, and the reader gets
// no bytes from that command.
void SamplingBoard::setProducer(SamplingData kind, SamplingProducer producer) {
  std::lock_guard<std::mutex> g(m_);
  if (producer)
    producers_[kind] = std::move(producer);
  else
    producers_.erase(kind);
}

// Each call hands out the next blob in order. Once all blobs are used up, every further call
// returns an empty vector. The queue is shared, so copies of the returned producer consume the
// same sequence.
SamplingProducer SamplingBoard::scripted(std::vector<std::vector<uint8_t>> blobs) {
  auto q = std::make_shared<std::deque<std::vector<uint8_t>>>(blobs.begin(), blobs.end());
  return [q](const SamplingState&, const SamplingRequest&) {
    std::vector<uint8_t> out;
    if (!q->empty()) {
      out = std::move(q->front());
      q->pop_front();
    }
    return out;
  };
}

// Non-positive values mean no delay. Otherwise a reply becomes readable ms milliseconds after
// setReply().
void SamplingBoard::setReplyLatencyMs(double ms) {
  std::lock_guard<std::mutex> g(m_);
  latency_ns_ = ms > 0 ? uint64_t(ms * 1e6) : 0;
}
void SamplingBoard::setNoPong(bool on) {
  std::lock_guard<std::mutex> g(m_);
  no_pong_ = on;
}
void SamplingBoard::setOpenRefusal(int err) {
  std::lock_guard<std::mutex> g(m_);
  open_refusal_ = err;
}
void SamplingBoard::setDataLimit(long bytes) {
  std::lock_guard<std::mutex> g(m_);
  data_limit_ = bytes;
}
void SamplingBoard::setReadChunk(size_t bytes) {
  std::lock_guard<std::mutex> g(m_);
  chunk_ = bytes;
}
void SamplingBoard::setStageLatencyMs(int stage, double ms) {
  std::lock_guard<std::mutex> g(m_);
  // Stage indices outside 0 to 8 are silently ignored, which matches the digit range that cStage
  // accepts.
  if (stage >= 0 && stage < 9) stage_latency_ns_[stage] = ms > 0 ? uint64_t(ms * 1e6) : 0;
}
void SamplingBoard::setConfigured(bool on) {
  std::lock_guard<std::mutex> g(m_);
  not_configured_ = !on;
}
void SamplingBoard::setSoftCoreStarted(bool on) {
  std::lock_guard<std::mutex> g(m_);
  no_softcore_ = !on;
}
void SamplingBoard::setReferenceUnlocked(bool on) {
  std::lock_guard<std::mutex> g(m_);
  unlocked_ = on;
}
// The flash model is told the new link state only after m_ is released, as in latched() and
// attach().
void SamplingBoard::setFlashB(bool on) {
  SpiFlashModel* f = nullptr;
  bool linked = false;
  {
    std::lock_guard<std::mutex> g(m_);
    flash_b_ = on;
    f = chips_ ? chips_->flash.get() : nullptr;
    linked = linkedLocked();
    // Updating event_linked_ here means the next control register write logs "link on" or "link
    // off" only for a change that the register itself causes.
    event_linked_ = linked;  // fitting another flash is no switch of the link
  }
  if (f) f->setLinked(linked);
}

std::vector<SamplingControl> SamplingBoard::controlHistory() const {
  std::lock_guard<std::mutex> g(m_);
  return control_log_.snapshot();
}
// Before the first control register write this is a default-constructed SamplingControl.
SamplingControl SamplingBoard::control() const {
  std::lock_guard<std::mutex> g(m_);
  return control_log_.empty() ? SamplingControl{} : control_log_.back();
}
uint8_t SamplingBoard::status() const {
  std::lock_guard<std::mutex> g(m_);
  return statusLocked(platform_clock_ns());
}

// These accessors dereference chips_ without a check, so they require a prior attach().
// fittedFlash() is the variant that tolerates an unattached board.
ADF4002Model& SamplingBoard::adf4002() { return chips_->adf; }
AD9512Model& SamplingBoard::ad9512() { return chips_->ad9512; }
AD9268Model& SamplingBoard::ad9268() { return chips_->ad9268; }
AD9467Model& SamplingBoard::ad9467(int adc) { return chips_->ad9467[adc ? 1 : 0]; }
LTC6950Model& SamplingBoard::ltc6950() { return chips_->ltc; }
SpiFlashModel& SamplingBoard::flash() { return *chips_->flash; }
SpiFlashModel* SamplingBoard::fittedFlash() {
  std::lock_guard<std::mutex> g(m_);
  return chips_ ? chips_->flash.get() : nullptr;
}

// A fitted B flash inverts the polarity of the link bit: with flash_b_ set, a low kBitLink means
// linked.
bool SamplingBoard::linkedLocked() const {
  const bool high = (control_ & kBitLink) != 0;
  return flash_b_ ? !high : high;
}

// Configured requires that configuration has not been disabled through setConfigured, that the
// reset bit is low, and that kConfiguredNs has passed since reset was released. released_ns_
// starts at 0, so without any reset the condition holds once the clock passes kConfiguredNs.
bool SamplingBoard::configuredLocked(uint64_t now) const {
  return !not_configured_ && !(control_ & kBitReset) && now >= released_ns_ + kConfiguredNs;
}

// The soft core parses the commands; it runs only on a configured FPGA.
bool SamplingBoard::readyLocked(uint64_t now) const {
  // Measured from the same release time as configuredLocked(); kSoftCoreNs sets how long after
  // release commands start to be parsed.
  return configuredLocked(now) && !no_softcore_ && now >= released_ns_ + kSoftCoreNs;
}

// setReferenceUnlocked overrides all other conditions. Version 3 and later boards count as locked
// only once the LTC6950 has seen at least one burst, the run bit is set, and kLockNs has passed
// since the run bit rose.
bool SamplingBoard::lockedLocked(uint64_t now) const {
  if (unlocked_) return false;
  if (s_.version == 0) return true;  // free-running reference: nothing to lock
  if (!chips_) return false;
  if (s_.version < 3) {
    // The 125 MHz sample clock locks to the 10 MHz reference once the PLL runs with R and N that fit.
    const ADF4002Model& p = chips_->adf;
    return !p.poweredDown() && !p.counterReset() && p.lockedFrequency(10e6) == 125e6;
  }
  return chips_->ltc.bursts() > 0 && (control_ & kBitRun) && now >= run_since_ns_ + kLockNs;
}

// The bits are independent, so a board can report configured without being locked, or locked
// without the soft core running.
uint8_t SamplingBoard::statusLocked(uint64_t now) const {
  uint8_t s = 0;
  if (lockedLocked(now)) s |= SAMPLING_STATUS_LOCKED;
  if (configuredLocked(now)) s |= SAMPLING_STATUS_CONFIGURED;
  if (readyLocked(now)) s |= SAMPLING_STATUS_SOFTCORE;
  return s;
}

// ---- slave 248: the control register

void SamplingBoard::ControlRegister::latched(const std::vector<uint8_t>& image) {
  // The image is read least significant byte first, and bytes beyond the fourth are ignored. A
  // 2-byte image {0x10, 0x02} gives 0x0210, which has kBitReset and kBitSync set and the upper
  // bits clear.
  uint32_t v = 0;
  for (size_t i = 0; i < image.size() && i < 4; ++i) v |= uint32_t(image[i]) << (8 * i);
  SpiFlashModel* flash = nullptr;
  bool linked = false;
  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> g(b_.m_);
    const uint64_t now = platform_clock_ns();
    const uint32_t old = b_.control_;
    b_.control_ = v;
    // On a falling reset edge, the configured and soft-core timers restart from now, and the time
    // spent in reset is logged.
    if ((old & kBitReset) && !(v & kBitReset)) {
      b_.released_ns_ = now;
      events.push_back("reset " + std::to_string(now - b_.reset_since_ns_));
    }
    // A reset FPGA forgets the reply it had.
    if (!(old & kBitReset) && (v & kBitReset)) {
      b_.reply_pending_ = false;
      b_.reset_since_ns_ = now;
    }
    // Only a rising run edge restarts the kLockNs wait. Writing the register again with run still
    // set keeps the original start time.
    if (!(old & kBitRun) && (v & kBitRun)) b_.run_since_ns_ = now;
    SamplingControl c;
    c.t_ns = now;
    c.image = v;
    c.select = v & kBitSelect;
    c.linkBit = v & kBitLink;
    c.fpgaReset = v & kBitReset;
    c.sync = v & kBitSync;
    c.adcADeselected = v & kBitAdcA;
    c.adcBDeselected = v & kBitAdcB;
    c.refExternal = v & kBitRefExt;
    // On version 3 and later boards, any image with run low is recorded as an R-divider write.
    c.rDividerWrite = b_.s_.version >= 3 && !(v & kBitRun);
    c.flashLinked = b_.linkedLocked();
    b_.control_log_.push(c);
    linked = c.flashLinked;
    if (linked != b_.event_linked_) {
      b_.event_linked_ = linked;
      // The link change is placed at the front so that it precedes a "reset" line produced by the
      // same write.
      events.insert(events.begin(), linked ? "link on" : "link off");
    }
    flash = b_.chips_ ? b_.chips_->flash.get() : nullptr;
  }
  // The flash update and the file write both happen after m_ is released.
  if (flash) flash->setLinked(linked);
  noteEvents(events);
}

// Reports the bytes read on the currently armed transfer, or 0 when none is armed.
long SamplingBoard::delivered() const {
  std::lock_guard<std::mutex> g(m_);
  return armed_ ? long(armed_->delivered) : 0;
}

// Counts readers blocked in an untimed wait in Device::read, that is, readers with neither a
// deadline nor held data to wait for.
int SamplingBoard::waitingReads() const {
  std::lock_guard<std::mutex> g(m_);
  return waiting_;
}

// Ends the capture as if the trigger had fired, regardless of which trigger inputs the armed word
// listens to. The overload below first checks that input.
void SamplingBoard::injectTrigger() {
  std::lock_guard<std::mutex> g(m_);
  if (!s_.fvstArmed || s_.fvstEnded) return;
  endCaptureLocked();
}

void SamplingBoard::injectTrigger(SamplingTriggerInput input) {
  std::lock_guard<std::mutex> g(m_);
  if (!s_.fvstArmed || s_.fvstEnded || !sim_fvstListensTo(s_.fvstWord, input)) return;
  endCaptureLocked();
}

// Clearing fvstEndNs makes a status delivered from here readable at once, because deliver() copies
// fvstEndNs into ready_ns.
void SamplingBoard::endCaptureLocked() {
  s_.fvstEnded = true;
  s_.fvstEndNs = 0;
  ++s_.fvstTriggers;
  // A single capture is over; continuous mode stays armed.
  if (!(s_.fvstWord & 0x020)) s_.fvstArmed = false;
  // A status request that was deferred while the capture waited for its trigger is answered now,
  // under the text "dmafr".
  if (s_.statusWanted) {
    s_.statusWanted = false;
    deliver({SamplingData::FvstStatus, "dmafr", 0, 4});
  }
}

// Called with m_ held, before any state is read. A scheduled edge that has passed ends the capture
// lazily, so no timer thread is needed.
void SamplingBoard::followTriggerLocked(uint64_t now) {
  if (s_.fvstArmed && !s_.fvstEnded && s_.fvstEndNs && now >= s_.fvstEndNs) endCaptureLocked();
}

// ---- commands

const std::vector<SamplingBoard::Entry>& SamplingBoard::table() {
  // First match wins: a prefix comes before every shorter prefix of it.
  static const std::vector<Entry> t = {
      {"ping", &SamplingBoard::cPing},
      {"dbg", &SamplingBoard::cDbg},
      {"muxr", &SamplingBoard::cMux},
      {"muxd", &SamplingBoard::cMux},
      {"muxe", &SamplingBoard::cMuxEnd},
      {"muxaa", &SamplingBoard::cMuxInput},
      {"muxba", &SamplingBoard::cMuxInput},
      {"muxax", &SamplingBoard::cMuxOut},
      {"muxbx", &SamplingBoard::cMuxOut},
      {"muxsf", &SamplingBoard::cMuxPath},
      {"muxsa", &SamplingBoard::cMuxPath},
      {"muxme", &SamplingBoard::cMuxGate},
      {"muxmt", &SamplingBoard::cMuxLevel},
      {"muxas", &SamplingBoard::cMuxScale},
      {"muxbs", &SamplingBoard::cMuxScale},
      {"dmafan", &SamplingBoard::cFvstSamples},
      {"dmafbn", &SamplingBoard::cFvstSamples},
      {"dmafar", &SamplingBoard::cFvstDivider},
      {"dmafbr", &SamplingBoard::cFvstDivider},
      {"dmaft", &SamplingBoard::cFvstTrigger},
      {"dmaflh", &SamplingBoard::cFvstLevel},
      {"dmafll", &SamplingBoard::cFvstLevel},
      {"dmafao", &SamplingBoard::cFvstOffset},
      {"dmafbo", &SamplingBoard::cFvstOffset},
      {"dmafad", &SamplingBoard::cFvstFetch},
      {"dmafbd", &SamplingBoard::cFvstFetch},
      {"dmafs", &SamplingBoard::cFvstArm},
      {"dmafr", &SamplingBoard::cFvstStatus},
      {"dmafi", &SamplingBoard::cFvstDisarm},
      {"dmad", &SamplingBoard::cTdDivider},
      {"dmas", &SamplingBoard::cTdStart},
      {"deca", &SamplingBoard::cDemod},
      {"decb", &SamplingBoard::cDemod},
      {"test0x55555555", &SamplingBoard::cTestPattern},
      {"stage#", &SamplingBoard::cStageMode},
      {"stagea", &SamplingBoard::cStageAbort},
      {"stage", &SamplingBoard::cStage},
      {"bfifo", &SamplingBoard::cStatistics},
      {"filt", &SamplingBoard::cFilt},
      {"freqae", &SamplingBoard::cFreqOn},
      {"freqad", &SamplingBoard::cFreqOff},
      {"freqag", &SamplingBoard::cFreqGet},
      {"freqac", &SamplingBoard::cCntrStart},
      {"freqat", &SamplingBoard::cCntrStatus},
      {"freqap", &SamplingBoard::cCntrFetch},
      {"freq0", &SamplingBoard::cGated},
      {"ddcfe", &SamplingBoard::cDdcFilter},
      {"ddcd", &SamplingBoard::cDdc},
      {"xadcp", &SamplingBoard::cTemperature},
  };
  // Each entry is matched against the start of the command. "stage#n" hits "stage#" and "stagea"
  // hits "stagea" only because both precede "stage"; moving "stage" earlier would send both to
  // cStage.
  return t;
}

// Called with m_ held, by CommandPort::write. A command that arrives before the soft core is ready
// is logged as ignored and has no effect. Otherwise it counts as known only if a prefix matched
// and the handler accepted the rest. The handler gets both the rest after the prefix and the full
// text, because several handlers read a channel or mode character from the full text.
void SamplingBoard::command(std::string_view text) {
  SamplingCommandLog e{std::string(text), platform_clock_ns(), true, false};
  followTriggerLocked(e.t_ns);
  if (!readyLocked(e.t_ns)) {
    e.ignored = true;
  } else {
    const Entry* hit = nullptr;
    for (const Entry& en : table())
      if (text.substr(0, en.prefix.size()) == en.prefix) {
        hit = &en;
        break;
      }
    e.known = hit && (this->*(hit->handler))(text.substr(hit->prefix.size()), text);
  }
  cmd_log_.push(std::move(e));
}

// A new reply replaces any unread one. Its readiness time is taken now, so a latency change
// affects only later replies.
void SamplingBoard::setReply(std::string text) {
  reply_text_ = std::move(text);
  reply_pending_ = true;
  reply_ready_ns_ = platform_clock_ns() + latency_ns_;
}

// Called with m_ held. GatedResult is the one kind that produces a reply rather than transfer
// bytes, which is why it is exempt from the armed-transfer check above.
void SamplingBoard::deliver(SamplingRequest req) {
  // Data without an armed transfer is dropped, so one transfer never sees
  // another's bytes.
  Transfer* t = armed_;
  if (req.kind != SamplingData::GatedResult && (!t || t->cancelled || t->closed)) return;
  // The test pattern is sized to fill the whole transfer, whatever the command asked for.
  if (req.kind == SamplingData::TestPattern) req.bytes = t->count;
  auto it = producers_.find(req.kind);
  if (it == producers_.end()) return;
  std::vector<uint8_t> bytes = it->second(s_, req);
  if (req.kind == SamplingData::GatedResult) {
    setReply(std::string(bytes.begin(), bytes.end()));
    return;
  }
  size_t n = bytes.size();
  if (data_limit_ >= 0) n = std::min(n, size_t(data_limit_));
  // room is what the transfer still accepts, clamped at 0. With count 1000, delivered 600 and 300
  // queued, room is 100, so at most 100 of the new bytes are kept.
  const size_t room = t->count - std::min(t->count, t->delivered + t->data.size());
  n = std::min(n, room);
  t->data.append(std::move(bytes), n);
  // req.index is a stage digit 0 to 8 from cStage, which keeps it within stage_latency_ns_.
  if (req.kind == SamplingData::FdStage) t->ready_ns = platform_clock_ns() + stage_latency_ns_[req.index];
  // A capture is readable once its last sample is taken.
  if (req.kind == SamplingData::Td && s_.baseFs > 0)
    t->ready_ns = platform_clock_ns() +
                  uint64_t(double(n / 4) * double(std::max(s_.tdDivider, 1)) / double(s_.baseFs) * 1e9);
  // The capture time is samples × divider / base rate. For 4000 bytes (1000 samples), divider 10
  // and 125 MHz, the data becomes readable 80 µs after delivery.
  if (req.kind == SamplingData::AdcCounters) t->ready_ns = platform_clock_ns() + kSimAdcCounterReadoutNs;
  // The status of a capture a periodic trigger ends is readable from its edge.
  if (req.kind == SamplingData::FvstStatus) t->ready_ns = s_.fvstEndNs;
  cv_.notify_all();
}

// The call is stamped with the time it is logged, which for a read is when the read returns, not
// when it began.
void SamplingBoard::logCall(SamplingDeviceCall c) {
  c.t_ns = platform_clock_ns();
  dev_log_.push(std::move(c));
}

// Each pending pong failure swallows one ping without a reply while still counting the ping as
// known. setNoPong suppresses every reply instead.
bool SamplingBoard::cPing(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  if (pong_failures_ > 0) {
    --pong_failures_;
    return true;
  }
  if (!no_pong_) setReply("*pong");
  return true;
}
bool SamplingBoard::cDbg(std::string_view rest, std::string_view) {
  long v;
  if (!parse_int(rest, &v)) return false;
  s_.debug = int(v);
  return true;
}
// text[3] is 'r' or 'd', as fixed by the table. Both enter setup mode; only 'r' also restores the
// defaults below.
bool SamplingBoard::cMux(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  s_.setupMode = text[3];
  s_.inSetup = true;
  // The mux reset takes the FM/AM path and the gating off again.
  if (text[3] == 'r') {
    s_.path = 0;
    s_.gating = false;
    // ... and the stage filters and channel scales to their start-up values.
    s_.scale[0] = s_.scale[1] = 1;
    for (auto& f : s_.filtOffset) f[0] = f[1] = 0;
    for (auto& l : s_.filtLevel) l[0] = l[1] = 0;
  }
  return true;
}
// Leaves setup mode and counts a completed setup, even if no "muxr" or "muxd" came first.
bool SamplingBoard::cMuxEnd(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.inSetup = false;
  ++s_.setups;
  return true;
}
// The input flag is only ever set here; nothing in this file clears it again.
bool SamplingBoard::cMuxInput(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  s_.input[channel_of(text[3])] = true;
  return true;
}
// Only the exact strings "0" and "1" are accepted.
bool SamplingBoard::cMuxOut(std::string_view rest, std::string_view text) {
  if (rest != "0" && rest != "1") return false;
  s_.channelOut[channel_of(text[3])] = rest[0] - '0';
  return true;
}
// text[4] is the 'f' or 'a' of "muxsf" or "muxsa", stored as the character itself.
bool SamplingBoard::cMuxPath(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  s_.path = text[4];
  return true;
}
bool SamplingBoard::cMuxGate(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.gating = true;
  return true;
}
// Both this and cMuxScale take the whole rest as a decimal number, using the strict parse above.
bool SamplingBoard::cMuxLevel(std::string_view rest, std::string_view) { return parse_double(rest, &s_.gatingLevel); }
bool SamplingBoard::cMuxScale(std::string_view rest, std::string_view text) {
  return parse_double(rest, &s_.scale[channel_of(text[3])]);
}
// The divider must be between 1 and 2000000. An out-of-range value is rejected and the previous
// divider stays in force.
bool SamplingBoard::cTdDivider(std::string_view rest, std::string_view) {
  long v;
  if (!parse_int(rest, &v) || v < 1 || v > 2000000) return false;
  s_.tdDivider = int(v);
  return true;
}
// Each sample is 4 bytes, so "dmas1000" asks for 4000 bytes. "dmas0" delivers nothing but still
// counts as known.
bool SamplingBoard::cTdStart(std::string_view rest, std::string_view text) {
  long v;
  if (!parse_int(rest, &v) || v < 0) return false;
  s_.tdSamples = int(v);
  deliver({SamplingData::Td, std::string(text), 0, size_t(v) * 4});
  return true;
}
bool SamplingBoard::cTestPattern(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  deliver({SamplingData::TestPattern, std::string(text), 0, 0});
  return true;
}
// "stage#x" only counts a setup; "stage#n" and "stage#b" select the mode, and any other suffix is
// rejected.
bool SamplingBoard::cStageMode(std::string_view rest, std::string_view) {
  if (rest == "x") {
    ++s_.fdSetupX;
    return true;
  }
  if (rest != "n" && rest != "b") return false;
  s_.fdMode = rest[0];
  return true;
}
// Drops queued stage data only while it is still held back. Data that is already readable is left
// for the reader. Setting ended makes the reader's next call return 0 instead of waiting.
bool SamplingBoard::cStageAbort(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  ++s_.stageAborts;
  if (armed_ && !armed_->data.empty() && platform_clock_ns() < armed_->ready_ns) {
    armed_->data.clear();
    armed_->ended = true;
    cv_.notify_all();
  }
  return true;
}
bool SamplingBoard::cStage(std::string_view rest, std::string_view text) {
  // "stage{i}l{2N}", "stage{i}f", "stage{i}{correlations}"; the stage is one digit.
  if (rest.size() < 2 || rest[0] < '0' || rest[0] > '8') return false;
  const int i = rest[0] - '0';
  std::string_view arg = rest.substr(1);
  uint64_t v;
  if (arg == "f") {
    ++s_.stageCaptures[i];
    // Each point is 8 bytes. After "stage3l1024" sets 512 points, "stage3f" asks for 4096 bytes.
    deliver({SamplingData::FdStage, std::string(text), i, size_t(s_.stagePoints[i]) * 8});
    return true;
  }
  if (arg[0] == 'l') {
    // The length is sent as twice the point count, up to 0x200000, so at most 0x100000 points. An
    // odd value rounds down.
    if (!parse_uint(arg.substr(1), &v) || v > 0x200000) return false;
    s_.stagePoints[i] = int(v / 2);
    return true;
  }
  if (!parse_uint(arg, &v) || v > 0xFFFFFFFFull) return false;
  s_.stageCorrelations[i] = int(v);
  return true;
}
bool SamplingBoard::cStatistics(std::string_view rest, std::string_view text) {
  uint64_t m;
  // Requires "bfifo{i}m{M}" with M in decimal; the request is a fixed 24 bytes for stage i.
  if (rest.size() < 3 || rest[0] < '0' || rest[0] > '8' || rest[1] != 'm' || !parse_uint(rest.substr(2), &m)) return false;
  deliver({SamplingData::Statistics, std::string(text), rest[0] - '0', 24});
  return true;
}
bool SamplingBoard::cFilt(std::string_view rest, std::string_view) {
  // "filt{i}{a|b}o%f" or "filt{i}{a|b}l{L}"
  if (rest.size() < 4 || rest[0] < '0' || rest[0] > '8') return false;
  const int i = rest[0] - '0';
  const int ch = channel_of(rest[1]);
  if (ch < 0) return false;
  if (rest[2] == 'o') return parse_double(rest.substr(3), &s_.filtOffset[i][ch]);
  uint64_t l;
  if (rest[2] != 'l' || !parse_uint(rest.substr(3), &l) || l > 4) return false;
  s_.filtLevel[i][ch] = int(l);
  return true;
}
bool SamplingBoard::cFreqOn(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.adcCounting = true;
  s_.adcCountStart = platform_clock_ns();
  return true;
}
// Stops the block counter started by "freqac" as well as ADC counting.
bool SamplingBoard::cFreqOff(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.adcCounting = false;
  s_.cntrRunning = false;
  return true;
}
bool SamplingBoard::cFreqGet(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  deliver({SamplingData::AdcCounters, std::string(text), 0, 64});
  return true;
}
// The form is "freqac{ticks}:{records}". ticks must fit in 32 bits and records must be 1 to 1000;
// each record later costs 36 bytes in "freqap".
bool SamplingBoard::cCntrStart(std::string_view rest, std::string_view) {
  const size_t colon = rest.find(':');
  uint64_t ticks, n;
  if (colon == std::string_view::npos || !parse_uint(rest.substr(0, colon), &ticks) ||
      !parse_uint(rest.substr(colon + 1), &n) || ticks > 0xFFFFFFFFull || n < 1 || n > 1000)
    return false;
  s_.cntrTicks = uint32_t(ticks);
  s_.cntrRecords = uint32_t(n);
  s_.cntrRunning = true;
  s_.cntrStart = platform_clock_ns();
  return true;
}
bool SamplingBoard::cCntrStatus(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  deliver({SamplingData::CounterStatus, std::string(text), 0, 4});
  return true;
}
bool SamplingBoard::cCntrFetch(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  deliver({SamplingData::CounterBlock, std::string(text), 0, size_t(s_.cntrRecords) * 36});
  return true;
}
bool SamplingBoard::cGated(std::string_view rest, std::string_view text) {
  const uint64_t now = platform_clock_ns();
  if (rest == "g") {
    // Without a DUT the gate never closes.
    setReply(s_.gate0End && now >= s_.gate0End && sim_dut().present() ? "1" : "0");
    return true;
  }
  if (rest == "r") {
    // The result goes out as a reply through deliver(), which turns GatedResult bytes into reply
    // text.
    deliver({SamplingData::GatedResult, std::string(text), 0, 63});
    return true;
  }
  uint64_t gate;
  if (!parse_uint(rest, &gate) || gate == 0 || gate > 0xFFFFFFFFull) return false;
  s_.gate0 = uint32_t(gate);
  s_.gate0Start = now;
  // The gate length is counted in ADC clocks. 125000000 clocks at 125 MHz give a gate that ends 1
  // s after the command.
  s_.gate0End = now + uint64_t(double(gate) / s_.baseFs * 1e9);
  return true;
}
bool SamplingBoard::cDdcFilter(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.ddcFilter = true;
  return true;
}
// Any signed value within the 32-bit range of parse_int is accepted, and the DDC is switched on
// even if "ddcfe" never came.
bool SamplingBoard::cDdc(std::string_view rest, std::string_view) {
  long v;
  if (!parse_int(rest, &v)) return false;
  s_.ddcPhaseIncrement = int(v);
  s_.ddc = true;
  return true;
}
// text[4] is the 'a' or 'b' of "dmafan" or "dmafbn", so the channel index is always 0 or 1. The
// same holds for the divider, offset and fetch handlers below.
bool SamplingBoard::cFvstSamples(std::string_view rest, std::string_view text) {
  long v;
  if (!parse_int(rest, &v) || v < 0) return false;
  s_.fvstSamples[channel_of(text[4])] = int(v);
  return true;
}
bool SamplingBoard::cFvstDivider(std::string_view rest, std::string_view text) {
  long v;
  if (!parse_int(rest, &v) || v < 0) return false;
  s_.fvstDivider[channel_of(text[4])] = int(v);
  return true;
}
bool SamplingBoard::cFvstTrigger(std::string_view rest, std::string_view) {
  long v;
  if (!parse_int(rest, &v) || v < 0) return false;
  s_.triggerWord = uint32_t(v);
  return true;
}
bool SamplingBoard::cFvstLevel(std::string_view rest, std::string_view text) {
  // text[5] is 'h' for "dmaflh", which sets the high level; "dmafll" sets the low one.
  return parse_double(rest, text[5] == 'h' ? &s_.triggerHigh : &s_.triggerLow);
}
bool SamplingBoard::cDemod(std::string_view rest, std::string_view text) {
  if (rest != "a" && rest != "f") return false;
  s_.demod[channel_of(text[3])] = rest[0];
  return true;
}
bool SamplingBoard::cFvstOffset(std::string_view rest, std::string_view text) {
  uint64_t v;
  if (!parse_uint(rest, &v) || v > 0xFFFFFFFFull) return false;
  s_.fvstOffset[channel_of(text[4])] = uint32_t(v);
  return true;
}
// Arming latches the current trigger word, so a later "dmaft" affects only the next arming. A word
// listening to the external input gets its end time from the next periodic edge. Any other waiting
// word ends only through injectTrigger().
bool SamplingBoard::cFvstArm(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.fvstWord = s_.triggerWord;
  s_.fvstArmed = true;
  s_.fvstFetched[0] = s_.fvstFetched[1] = 0;
  s_.statusWanted = false;
  // 0x008 marks a capture that waits for a trigger; without it the capture ends at once.
  const bool waits = (s_.fvstWord & 0x008) != 0;
  s_.fvstEnded = !waits;
  // A single capture that does not wait is over at once and disarms immediately; a continuous one
  // stays armed.
  if (!waits && !(s_.fvstWord & 0x020)) s_.fvstArmed = false;
  s_.fvstEndNs = waits && sim_fvstListensTo(s_.fvstWord, SamplingTriggerInput::External)
                     ? sim_fvstNextEdgeNs(platform_clock_ns())
                     : 0;
  return true;
}
bool SamplingBoard::cFvstStatus(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  // A periodic edge still to come ends the capture by itself: the status is
  // delivered now and held until then.
  if (s_.fvstArmed && !s_.fvstEnded && !s_.fvstEndNs)
    s_.statusWanted = true;
  else
    deliver({SamplingData::FvstStatus, std::string(text), 0, 4});
  return true;
}
bool SamplingBoard::cFvstFetch(std::string_view rest, std::string_view text) {
  long v;
  if (!parse_int(rest, &v) || v < 0) return false;
  const int ch = channel_of(text[4]);
  // The words actually available may be fewer than the v asked for. The bytes delivered and the
  // count added to fvstFetched use that smaller number.
  const uint32_t n = sim_fvstFetchWords(uint32_t(v));
  deliver({SamplingData::FvstData, std::string(text), ch, size_t(n) * 4});
  // Fewer words than asked: the transfer ends with them (a read returns 0).
  if (n < uint32_t(v) && armed_ && !armed_->closed)
    armed_->count = std::min(armed_->count, armed_->delivered + armed_->data.size());
  s_.fvstFetched[ch] += n;
  cv_.notify_all();
  return true;
}
// Also drops a status request deferred by "dmafr", so a later trigger does not deliver it.
bool SamplingBoard::cFvstDisarm(std::string_view rest, std::string_view) {
  if (!rest.empty()) return false;
  s_.fvstArmed = false;
  s_.fvstEndNs = 0;
  s_.statusWanted = false;
  return true;
}
bool SamplingBoard::cTemperature(std::string_view rest, std::string_view text) {
  if (!rest.empty()) return false;
  deliver({SamplingData::Temperature, std::string(text), 0, 64});
  return true;
}

// ---- slave 251: one command per transfer, the text and then NUL

void SamplingBoard::CommandPort::write(const SpiXfer&, const uint8_t* wire, size_t n) {
  std::lock_guard<std::mutex> g(b_.m_);
  // Only the text before the first NUL is taken; any bytes after it in the same transfer are
  // ignored.
  const uint8_t* end = std::find(wire, wire + n, uint8_t(0));
  const std::string_view text(reinterpret_cast<const char*>(wire), size_t(end - wire));
  if (end == wire + n) {
    // No terminator: the board would run into whatever follows; flag it.
    b_.cmd_log_.push({std::string(text), platform_clock_ns(), false, false});
    return;
  }
  b_.command(text);
}

// ---- slave 254: the pending reply from its first character

void SamplingBoard::ReplyPort::read(const SpiXfer& x, uint8_t* wire, size_t n) {
  // The whole buffer is zero-filled first, so a read with no reply available returns zeros and is
  // still logged.
  std::lock_guard<std::mutex> g(b_.m_);
  std::fill_n(wire, n, uint8_t(0));
  SamplingReplyLog e{platform_clock_ns(), n, x.mode, {}};
  // The reply is released only once its latency has passed and the soft core is running, and it is
  // consumed by this read. A reply longer than n loses its tail, and a second read does not return
  // it.
  if (b_.reply_pending_ && e.t_ns >= b_.reply_ready_ns_ && b_.readyLocked(e.t_ns)) {
    const size_t k = std::min(n, b_.reply_text_.size());
    std::copy_n(b_.reply_text_.begin(), k, wire);
    e.text = b_.reply_text_.substr(0, k);
    b_.reply_pending_ = false;
  }
  b_.reply_log_.push(std::move(e));
}

// ---- "vl_ssc_adc_driver"

int SamplingBoard::Device::open(int, std::unique_ptr<RtdmContext>& ctx) {
  std::lock_guard<std::mutex> g(b_.m_);
  SamplingDeviceCall c{SamplingDeviceCall::Open};
  c.primary = rt_task_in_primary();
  // A negative refusal value makes every open fail with that value. Zero or a positive value lets
  // opens succeed.
  if (b_.open_refusal_ < 0) {
    c.result = b_.open_refusal_;
    b_.logCall(c);
    return b_.open_refusal_;
  }
  auto t = std::make_unique<Transfer>(++b_.opens_);
  c.handle = t->handle;
  c.result = t->handle;
  ctx = std::move(t);
  b_.logCall(c);
  return 0;
}

// Wakes any blocked reader, which then returns -EBADF. If this transfer was the armed one, later
// deliveries are dropped until another write arms a transfer.
void SamplingBoard::Device::close(RtdmContext* ctx) {
  auto* t = static_cast<Transfer*>(ctx);
  std::lock_guard<std::mutex> g(b_.m_);
  t->closed = true;
  t->data.clear();
  if (b_.armed_ == t) b_.armed_ = nullptr;
  b_.cv_.notify_all();
  SamplingDeviceCall c{SamplingDeviceCall::Close};
  c.handle = t->handle;
  b_.logCall(c);
}

ssize_t SamplingBoard::Device::write(RtdmContext* ctx, const void* buf, size_t n) {
  auto* t = static_cast<Transfer*>(ctx);
  std::lock_guard<std::mutex> g(b_.m_);
  SamplingDeviceCall c{SamplingDeviceCall::Write};
  c.handle = t->handle;
  // At most 64 bytes are kept for the log and the parse, and a request of 64 bytes or more is
  // rejected in any case.
  c.text.assign(static_cast<const char*>(buf), buf ? std::min<size_t>(n, 64) : 0);
  unsigned count = 0, a = 0, b = 0, d = 0;
  char again[64];
  int used = 0;
  // The text must be exactly "count,a,b,d\n" in canonical decimal form. It is printed back and
  // compared, so leading zeros, signs, spaces or a missing newline fail. "1024,0,0,0\n" (11 bytes)
  // is accepted and arms a transfer for 1024 bytes.
  const bool ok = buf && n < 64 && sscanf(c.text.c_str(), "%u,%u,%u,%u\n%n", &count, &a, &b, &d, &used) == 4 &&
                  size_t(used) == n && snprintf(again, sizeof again, "%u,%u,%u,%u\n", count, a, b, d) == int(n) &&
                  c.text == again;
  if (!ok) {
    c.result = -EINVAL;
    b_.logCall(c);
    return -EINVAL;
  }
  // Rearming resets the transfer completely, discarding queued bytes and any time-out. armed_
  // moves to this transfer, so a transfer armed earlier keeps its flag but receives no more data.
  t->armed = true;
  t->cancelled = false;
  t->count = count;
  t->delivered = 0;
  t->data.clear();
  t->timeout_us = 0;
  t->timeout_start = platform_clock_ns();
  t->reading = false;
  b_.armed_ = t;
  c.value = count;
  c.result = long(n);
  b_.logCall(c);
  return ssize_t(n);
}

int SamplingBoard::Device::ioctl(RtdmContext* ctx, int request, uintptr_t arg) {
  auto* t = static_cast<Transfer*>(ctx);
  std::lock_guard<std::mutex> g(b_.m_);
  SamplingDeviceCall c{SamplingDeviceCall::Ioctl};
  c.handle = t->handle;
  c.request = request;
  c.value = arg;
  c.primary = rt_task_in_primary();
  // The result is whatever c.result held before the switch unless a case below sets it.
  switch (request) {
    case 0xE005:  // the time-out for the whole transfer, counted from its first read
      t->timeout_us = uint32_t(arg);
      t->timeout_start = platform_clock_ns();
      t->reading = false;
      break;
    // Cancelling makes every read of this transfer return 0 until a write rearms it.
    case 0xE004:
      t->cancelled = true;
      b_.cv_.notify_all();
      break;
    // Writes the delivered byte count through arg as a 32-bit signed integer, or reports -EFAULT
    // when arg is null.
    case 0xE001:
      if (!arg)
        c.result = -EFAULT;
      else
        *reinterpret_cast<int32_t*>(arg) = int32_t(t->delivered);
      break;
    default:
      c.result = -ENOTTY;
  }
  b_.logCall(c);
  return int(c.result);
}

// Each call returns at most one chunk. The loop keeps m_ held except while waiting, and re-checks
// everything on each pass, because close, cancel, abort and deliver can all change the transfer
// during a wait.
ssize_t SamplingBoard::Device::read(RtdmContext* ctx, void* buf, size_t n) {
  auto* t = static_cast<Transfer*>(ctx);
  std::unique_lock<std::mutex> lk(b_.m_);
  SamplingDeviceCall c{SamplingDeviceCall::Read};
  c.handle = t->handle;
  c.value = n;
  c.primary = rt_task_in_primary();
  auto done = [&](long r) {
    c.result = r;
    b_.logCall(c);
    return ssize_t(r);
  };
  // A zero-length read succeeds before any other check, even on a transfer that was never armed.
  if (n == 0) return done(0);
  if (!buf) return done(-EFAULT);
  if (!t->armed) return done(-EINVAL);
  // The time-out counts from the first read, not from the ioctl: the host
  // may take any time to get the firmware from arming to reading, and on the
  // scaled process clock that would eat the whole time-out.
  if (!t->reading) {
    t->reading = true;
    t->timeout_start = platform_clock_ns();
  }
  // For example, a time-out of 5000 µs gives a deadline 5 ms after the first read. Zero means no
  // deadline.
  const uint64_t deadline = t->timeout_us ? t->timeout_start + uint64_t(t->timeout_us) * 1000u : 0;
  for (;;) {
    // The end-of-transfer conditions come before the closed check, so a transfer that was
    // cancelled and then closed still reads as finished (0), not as -EBADF.
    if (t->cancelled || t->ended || t->delivered >= t->count) return done(0);
    if (t->closed) return done(-EBADF);
    const bool held = !t->data.empty() && platform_clock_ns() < t->ready_ns;
    if (!t->data.empty() && !held) {
      size_t k = std::min(n, t->data.size());
      // A chunk size set through setReadChunk caps each read below the caller's n.
      if (b_.chunk_) k = std::min(k, b_.chunk_);
      t->data.take(static_cast<uint8_t*>(buf), k);
      t->delivered += k;
      return done(long(k));
    }
    const uint64_t now = platform_clock_ns();
    if (deadline && now >= deadline) return done(-ETIMEDOUT);
    // Held data wakes the reader when it becomes readable.
    const uint64_t wake = held && (!deadline || t->ready_ns < deadline) ? t->ready_ns : deadline;
    if (!wake) {
      ++b_.waiting_;
      b_.cv_.wait(lk);
      --b_.waiting_;
    } else if (platform_clock_is_virtual()) {
      // Nothing else can fill it in virtual time: the whole wait passes.
      platform_sleep_until_ns(wake);
    } else {
      // Data held since before now is readable at once; a wait is at most 10 ms.
      const double wall = double(wake > now ? wake - now : 0) / platform_time_scale();
      // The time left on the process clock is converted to wall time by the scale factor and
      // capped at 10 ms. One nanosecond is added so the wait is never zero. The loop then
      // re-checks, so a long hold costs several short waits.
      b_.cv_.wait_for(lk, std::chrono::nanoseconds(uint64_t(std::min(wall, 1e7)) + 1));
    }
  }
}

// ---- the build's board

SamplingBoard& sim_samplingBoard() {
  // A single board per process, created on first use. sim_attachSamplingBoard resets it to the
  // wanted version before use.
  static SamplingBoard board;
  return board;
}

// The version is read once at the start, and the new chips are built without the lock held. The
// routing lambdas below read control_ under m_ for each transfer, so they follow later register
// writes.
void SamplingBoard::attach() {
  int version;
  {
    std::lock_guard<std::mutex> g(m_);
    version = s_.version;
  }
  auto c = std::make_unique<Chips>(*this);
  c->status.setSource([this] {
    std::lock_guard<std::mutex> g(m_);
    // The status bits are shifted up by one before they go to the shift register model.
    return int64_t(statusLocked(platform_clock_ns())) << 1;
  });
  if (version >= 3)
    c->flash = std::make_unique<S25FLModel>();
  else
    c->flash = std::make_unique<W25QModel>();
  Chips* p = c.get();
  // Version 3 and later boards route every clock transfer to the LTC6950. Versions 1 and 2 send it
  // to the ADF4002 when the select bit is set, and every other case goes to the AD9512.
  c->clockPort = std::make_unique<SpiRouter>(
      [this, p, version](const SpiXfer&) -> SpiModel* {
        if (version >= 3) return &p->ltc;
        std::lock_guard<std::mutex> g(m_);
        // Only boards with the reference PLL route the select to it.
        if ((version == 1 || version == 2) && (control_ & kBitSelect)) return &p->adf;
        return &p->ad9512;
      },
      std::vector<SpiModel*>{&p->adf, &p->ad9512, &p->ltc});
  // On version 3 and later, the select bit picks ADC A or B, and a set deselect bit for that ADC
  // leaves the transfer with no chip (nullptr).
  c->adcPort = std::make_unique<SpiRouter>(
      [this, p, version](const SpiXfer&) -> SpiModel* {
        if (version < 3) return &p->ad9268;
        std::lock_guard<std::mutex> g(m_);
        const bool a = control_ & kBitSelect;
        if (a && !(control_ & kBitAdcA)) return &p->ad9467[0];
        if (!a && !(control_ & kBitAdcB)) return &p->ad9467[1];
        return nullptr;
      },
      std::vector<SpiModel*>{&p->ad9268, &p->ad9467[0], &p->ad9467[1]});
  bool linked;
  std::unique_ptr<Chips> old;
  {
    std::lock_guard<std::mutex> g(m_);
    // The old chips are held in old until the end of the function, after the bus has been
    // repointed at the new ones.
    old = std::move(chips_);
    chips_ = std::move(c);
    linked = linkedLocked();
    event_linked_ = linked;
  }
  noteEvents({"attach " + std::to_string(version)});
  // The link state is computed under the lock, but the flash is told only afterwards, when the new
  // chips are already in place.
  p->flash->setLinked(linked);
  SpiBus& bus = sim_bus();
  bus.attach(248, &p->port248);
  bus.attach(249, p->clockPort.get());
  bus.attach(250, p->adcPort.get());
  bus.attach(251, &commandPort());
  bus.attach(252, p->flash.get());
  bus.attach(253, p->flash.get());
  bus.attach(254, &replyPort());
  rtdm_register("vl_ssc_adc_driver", &device());
  // The previous chips go only now that the bus no longer reaches them.
}

// reset() must come first, because it clears the analog inputs that are set next and the control
// register that attach() reads for the link state.
void sim_attachSamplingBoard(int version) {
  SamplingBoard& b = sim_samplingBoard();
  b.reset(version);
  for (int c = 0; c < 2; ++c) b.setAnalogInput(c, sim_beatInput(c));
  b.attach();
}
