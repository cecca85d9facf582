/*
 * Implements the simulated bus that hands frames, chip selects and I/O updates to chip models,
 * plus a router model that picks a sub-model per frame and a recording model for tests. SpiBus
 * keeps all its state behind one recursive mutex: the address-to-model map, the held select with
 * its transaction number and joined models, module registers, pins, fault settings and a bounded
 * log. Each bus operation builds an SpiLogEntry, reaches the model through frameLocked or join,
 * and stores the entry with logLocked, which evicts the oldest entries beyond the capacity. Models
 * joined to a held select are deselected only by release().
 */
#include "sim/bus/spibus.h"

#include <algorithm>

#include "platform/clock.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Depth-first walk over a model and the models it forwards to. It skips nulls and anything already
// collected, so a model attached at several addresses or shared by routers appears once, and a
// cycle of children cannot recurse forever.
void gather(SpiModel* m, std::vector<SpiModel*>& out) {
  if (!m || std::find(out.begin(), out.end(), m) != out.end()) return;
  out.push_back(m);
  std::vector<SpiModel*> kids;
  m->children(kids);
  for (SpiModel* k : kids) gather(k, out);
}
}  // namespace

// ---- SpiRouter

SpiModel* SpiRouter::route(const SpiXfer& x) {
  // The sub-model is chosen again for every call; without a chooser, or when it returns null,
  // nobody answers and the frame is dropped.
  SpiModel* m = choose_ ? choose_(x) : nullptr;
  // A sub-model is selected only the first time it is picked in the running transaction. active_
  // remembers it so that deselect() reaches it.
  if (m && std::find(active_.begin(), active_.end(), m) == active_.end()) {
    active_.push_back(m);
    SpiXfer s = x;
    // The forwarded select carries board word 0, as selects have no board word; the frame itself
    // still reaches the sub-model with the original x.
    s.board = 0;
    m->select(s);
  }
  return m;
}

// Only the sub-model chosen for the select is selected here; a later frame routed elsewhere
// selects its own target through route().
void SpiRouter::select(const SpiXfer& x) { route(x); }

void SpiRouter::write(const SpiXfer& x, const uint8_t* wire, size_t n) {
  if (SpiModel* m = route(x)) m->write(x, wire, n);
}

void SpiRouter::read(const SpiXfer& x, uint8_t* wire, size_t n) {
  if (SpiModel* m = route(x)) m->read(x, wire, n);
}

void SpiRouter::deselect(const SpiXfer& x) {
  std::vector<SpiModel*> done;
  // active_ is emptied before the callbacks run, so the router is clear for the next transaction
  // even if a deselect callback calls back into it.
  done.swap(active_);
  for (SpiModel* m : done) m->deselect(x);
}

// Lists every possible sub-model, not only the active ones, so bus-wide I/O updates reach each of
// them through gather.
void SpiRouter::children(std::vector<SpiModel*>& out) const { out.insert(out.end(), subs_.begin(), subs_.end()); }

// ---- SpiRecorder

void SpiRecorder::select(const SpiXfer& x) {
  std::lock_guard<std::mutex> g(m_);
  events_.push_back({Ev::Select, x, {}});
}

void SpiRecorder::write(const SpiXfer& x, const uint8_t* wire, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  events_.push_back({Ev::Write, x, std::vector<uint8_t>(wire, wire + n)});
  // With echo on, written bytes are queued for later reads: writing {1,2} and then reading 3 bytes
  // gives {1,2,idle}.
  if (echo_) pending_.insert(pending_.end(), wire, wire + n);
}

void SpiRecorder::read(const SpiXfer& x, uint8_t* wire, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  // Serves only as many queued bytes as exist. The rest of wire keeps what the caller put there,
  // which is idleByte() when the bus calls. With 2 queued and a read of 5, the first 2 are
  // replaced and 3 stay idle. The event logs all n bytes as served.
  size_t k = std::min(n, pending_.size());
  std::copy_n(pending_.begin(), k, wire);
  pending_.erase(pending_.begin(), pending_.begin() + long(k));
  events_.push_back({Ev::Read, x, std::vector<uint8_t>(wire, wire + n)});
}

void SpiRecorder::deselect(const SpiXfer& x) {
  std::lock_guard<std::mutex> g(m_);
  events_.push_back({Ev::Deselect, x, {}});
}

void SpiRecorder::ioUpdate() {
  std::lock_guard<std::mutex> g(m_);
  // An I/O update has no frame, so its event carries a default SpiXfer.
  events_.push_back({Ev::IoUpdate, SpiXfer{}, {}});
}

void SpiRecorder::queueRead(const std::vector<uint8_t>& wire) {
  std::lock_guard<std::mutex> g(m_);
  pending_.insert(pending_.end(), wire.begin(), wire.end());
}

std::vector<SpiRecorder::Event> SpiRecorder::events() const {
  std::lock_guard<std::mutex> g(m_);
  return events_;
}

std::vector<uint8_t> SpiRecorder::written() const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<uint8_t> out;
  for (auto& e : events_)
    if (e.ev == Ev::Write) out.insert(out.end(), e.wire.begin(), e.wire.end());
  return out;
}

// Also drops queued read bytes, not only the history.
void SpiRecorder::clear() {
  std::lock_guard<std::mutex> g(m_);
  events_.clear();
  pending_.clear();
}

// ---- SpiBus

void SpiBus::attach(unsigned addr, SpiModel* model, std::string label) {
  Guard g(m_);
  // Addresses are masked to 9 bits, so 0x201 and 0x001 share a slot. Attaching again at an address
  // replaces both model and label.
  models_[addr & 0x1FF] = model;
  labels_[addr & 0x1FF] = std::move(label);
}

void SpiBus::detach(unsigned addr) {
  Guard g(m_);
  // Detaching an address with nothing attached does nothing.
  models_.erase(addr & 0x1FF);
  labels_.erase(addr & 0x1FF);
}

std::vector<SpiSlave> SpiBus::inventory() const {
  Guard g(m_);
  std::vector<SpiSlave> out;
  // The map iterates in ascending address order; a model without a label entry is listed with "".
  for (auto& [a, m] : models_) {
    auto l = labels_.find(a);
    out.push_back({a, l == labels_.end() ? std::string() : l->second, m});
  }
  return out;
}

SpiModel* SpiBus::adopt(std::unique_ptr<SpiModel> model) {
  Guard g(m_);
  // Adopted models live until the bus is destroyed; the returned pointer is what the caller
  // attaches.
  owned_.push_back(std::move(model));
  return owned_.back().get();
}

SpiModel* SpiBus::model(unsigned addr) const {
  Guard g(m_);
  return modelLocked(addr);
}

// Caller holds m_.
SpiModel* SpiBus::modelLocked(unsigned addr) const {
  auto it = models_.find(addr & 0x1FF);
  return it == models_.end() ? nullptr : it->second;
}

void SpiBus::setModule0(SpiModel* model) {
  Guard g(m_);
  module0_ = model;
}

void SpiBus::setIdleByte(uint8_t b) {
  Guard g(m_);
  idle_ = b;
}

uint8_t SpiBus::idleByte() const {
  Guard g(m_);
  return idle_;
}

void SpiBus::join(SpiModel* m, const SpiXfer& x) {
  // Adds a model to the held transaction at most once and selects it then. A null model is
  // ignored, so selecting an empty address still holds it.
  if (!m || std::find(joined_.begin(), joined_.end(), m) != joined_.end()) return;
  joined_.push_back(m);
  m->select(x);
}

// One frame: inside the held select it joins that transaction, otherwise it
// is a transaction of its own (logged as interleaved while another is held).
template <class Frame>
uint64_t SpiBus::frameLocked(unsigned addr, uint32_t mode, uint32_t board, SpiLogEntry& e, Frame&& frame) {
  e.slave = int(addr);
  e.mode = mode;
  e.board = board;
  // e.held records the select held before this frame: with 5 held, a frame to 7 logs held 5 and is
  // marked interleaved.
  e.held = held_;
  SpiXfer x{addr, mode, board, false, 0, 1};
  SpiModel* m = modelLocked(addr);
  // A frame to the held address shares the held transaction. The model joins with mode and board
  // cleared, as selects carry neither, while the frame itself gets both.
  if (held_ == int(addr)) {
    x.held = true;
    x.txn = txn_;
    SpiXfer s = x;
    s.mode = s.board = 0;
    join(m, s);
    if (m) frame(m, x);
  } else {
    // Any other frame takes a fresh transaction number and is bracketed by select and deselect,
    // leaving the held select untouched. With no model at the address nothing is called, but the
    // number is still used.
    x.txn = nextTxn_++;
    e.interleaved = held_ >= 0;
    if (m) {
      m->select(x);
      frame(m, x);
      m->deselect(x);
    }
  }
  return x.txn;
}

int SpiBus::write(unsigned addr, uint32_t mode, uint32_t board, const uint8_t* wire, size_t n, int request) {
  Guard g(m_);
  addr &= 0x1FF;
  SpiLogEntry e;
  e.request = request;
  // The caller's bytes are logged as given, so a write to an empty address is recorded too.
  e.wire.assign(wire, wire + n);
  e.txn = frameLocked(addr, mode, board, e, [&](SpiModel* m, const SpiXfer& x) { m->write(x, wire, n); });
  logLocked(std::move(e));
  return 0;
}

int SpiBus::read(unsigned addr, uint32_t mode, uint32_t board, uint8_t* wire, size_t n) {
  Guard g(m_);
  addr &= 0x1FF;
  // Pre-filling with the idle byte makes an unanswered read, or bytes a model leaves alone, return
  // idleByte(). The log copies wire after the model has run.
  std::fill_n(wire, n, idle_);
  SpiLogEntry e;
  e.request = 0xE00B;
  e.txn = frameLocked(addr, mode, board, e, [&](SpiModel* m, const SpiXfer& x) { m->read(x, wire, n); });
  e.wire.assign(wire, wire + n);
  logLocked(std::move(e));
  return 0;
}

int SpiBus::select(unsigned addr) {
  Guard g(m_);
  addr &= 0x1FF;
  SpiLogEntry e;
  e.request = 0xE008;
  e.slave = int(addr);
  e.held = held_;
  e.value = addr;
  // Only a select made while nothing is held starts a new transaction. Selecting another address
  // while one is held keeps txn_ and joined_, so its model joins the same transaction. Selecting
  // the held address again is harmless, because join skips models already in.
  if (held_ < 0) {
    txn_ = nextTxn_++;
    joined_.clear();
  }
  held_ = int(addr);
  join(modelLocked(addr), SpiXfer{addr, 0, 0, true, txn_, 1});
  e.txn = txn_;
  logLocked(std::move(e));
  return 0;
}

int SpiBus::release() {
  Guard g(m_);
  SpiLogEntry e;
  e.request = 0xE009;
  // A release with nothing held is still logged, with slave -1 and txn 0, and notifies nobody.
  e.slave = held_;
  e.held = held_;
  e.txn = txn_;
  if (held_ >= 0) {
    SpiXfer x{unsigned(held_), 0, 0, true, txn_, 1};
    std::vector<SpiModel*> done;
    // The bus state is reset before the callbacks, so a model that calls the bus from deselect
    // sees no held select.
    done.swap(joined_);
    held_ = -1;
    txn_ = 0;
    for (SpiModel* m : done) m->deselect(x);
  }
  logLocked(std::move(e));
  return 0;
}

int SpiBus::heldSelect() const {
  Guard g(m_);
  return held_;
}

int SpiBus::module0Read(uint8_t* wire, size_t n) {
  Guard g(m_);
  std::fill_n(wire, n, idle_);
  // A module-0 read always takes a fresh transaction on bus 0 at address 0, whatever select is
  // held on the slave bus.
  SpiXfer x{0, 0, 0, false, nextTxn_++, 0};
  if (module0_) {
    module0_->select(x);
    module0_->read(x, wire, n);
    module0_->deselect(x);
  }
  SpiLogEntry e;
  e.request = 0xE00D;
  e.slave = 0;
  e.held = held_;
  e.txn = x.txn;
  e.wire.assign(wire, wire + n);
  logLocked(std::move(e));
  return 0;
}

int SpiBus::ioUpdate(int request, int marker, bool trigger) {
  Guard g(m_);
  ++ioUpdates_;
  if (trigger) ++triggerPulses_;
  // uniqueModels gives a model attached at several addresses, or reached through a router, exactly
  // one ioUpdate per call. The counters advance even with no models attached.
  for (SpiModel* m : uniqueModels()) m->ioUpdate();
  SpiLogEntry e;
  e.request = request;
  e.marker = marker;
  e.held = held_;
  logLocked(std::move(e));
  return 0;
}

int SpiBus::delay(uint32_t us, int request) {
  {
    Guard g(m_);
    SpiLogEntry e;
    e.request = request;
    e.marker = 259;
    e.held = held_;
    e.value = us;
    logLocked(std::move(e));
  }
  // The deadline is absolute and computed in 64 bits, so an interrupted sleep resumes toward the
  // same deadline instead of restarting.
  uint64_t deadline = platform_clock_ns() + uint64_t(us) * 1000u;
  while (platform_sleep_until_ns(deadline) != 0) {
  }
  return 0;
}

std::vector<SpiModel*> SpiBus::uniqueModels() const {
  std::vector<SpiModel*> out;
  // Caller holds m_. Attached models are collected in address order, then module 0.
  for (auto& [a, m] : models_) gather(m, out);
  gather(module0_, out);
  return out;
}

void SpiBus::setTriggerWord(uint32_t w) {
  Guard g(m_);
  trigger_ = w;
}
uint32_t SpiBus::triggerWord() const {
  Guard g(m_);
  return trigger_;
}
int SpiBus::triggerPulses() const {
  Guard g(m_);
  return triggerPulses_;
}
int SpiBus::ioUpdates() const {
  Guard g(m_);
  return ioUpdates_;
}
void SpiBus::setDivider(uint32_t v) {
  Guard g(m_);
  divider_ = v;
}
uint32_t SpiBus::divider() const {
  Guard g(m_);
  return divider_;
}
void SpiBus::setCsDelay(uint32_t v) {
  Guard g(m_);
  csDelay_ = v;
}
uint32_t SpiBus::csDelay() const {
  Guard g(m_);
  return csDelay_;
}

void SpiBus::setPin(int request, uint32_t value) {
  Guard g(m_);
  pins_[request] = value;
}

void SpiBus::setPinSource(int request, std::function<uint32_t()> source) {
  Guard g(m_);
  pinSources_[request] = std::move(source);
}

uint32_t SpiBus::pin(int request) const {
  Guard g(m_);
  auto s = pinSources_.find(request);
  // A source answers instead of the stored word and is called under the bus lock on every read. An
  // empty function falls back to the stored word; a pin never set reads 0.
  if (s != pinSources_.end() && s->second) return s->second();
  auto it = pins_.find(request);
  return it == pins_.end() ? 0 : it->second;
}

void SpiBus::logLocked(SpiLogEntry&& e) {
  // Caller holds m_. Each eviction counts in logDropped_: with capacity 2 and 2 entries, a third
  // entry drops the oldest and the dropped count becomes 1.
  while (log_.size() >= logCapacity_) {
    log_.pop_front();
    ++logDropped_;
  }
  log_.push_back(std::move(e));
}

void SpiBus::setLogCapacity(size_t entries) {
  Guard g(m_);
  // A capacity of 0 becomes 1, so the newest entry always fits. Shrinking trims the oldest entries
  // at once and counts them as dropped.
  logCapacity_ = entries ? entries : 1;
  while (log_.size() > logCapacity_) {
    log_.pop_front();
    ++logDropped_;
  }
}

size_t SpiBus::logCapacity() const {
  Guard g(m_);
  return logCapacity_;
}

uint64_t SpiBus::logDropped() const {
  Guard g(m_);
  return logDropped_;
}

std::vector<SpiLogEntry> SpiBus::log() const {
  Guard g(m_);
  return std::vector<SpiLogEntry>(log_.begin(), log_.end());
}

std::vector<SpiLogEntry> SpiBus::log(int request) const {
  Guard g(m_);
  std::vector<SpiLogEntry> out;
  for (auto& e : log_)
    if (e.request == request) out.push_back(e);
  return out;
}

void SpiBus::clearLog() {
  Guard g(m_);
  log_.clear();
  log_.shrink_to_fit();
  // The capacity is kept; only the entries and the dropped count are reset.
  logDropped_ = 0;
}

// For entries built outside the bus, such as the device's rejected requests; the same capacity
// applies.
void SpiBus::append(SpiLogEntry e) {
  Guard g(m_);
  logLocked(std::move(e));
}

void SpiBus::failNext(int n, int result, int request) {
  Guard g(m_);
  // Replaces any pending fault setting instead of adding to it.
  failCount_ = n;
  failResult_ = result;
  failRequest_ = request;
}

bool SpiBus::takeFault(int request, int* result) {
  Guard g(m_);
  // failRequest_ 0 matches every request. A non-matching request leaves the count untouched, and a
  // count of 0 or less disables faults.
  if (failCount_ <= 0 || (failRequest_ != 0 && failRequest_ != request)) return false;
  --failCount_;
  *result = failResult_;
  return true;
}

void SpiBus::refuseOpen(int err) {
  Guard g(m_);
  openRefusal_ = err;
}

int SpiBus::openRefusal() const {
  Guard g(m_);
  return openRefusal_;
}

SpiBus& sim_bus() {
  // A function-local static, constructed on first use.
  static SpiBus bus;
  return bus;
}
