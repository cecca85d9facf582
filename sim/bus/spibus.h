// The simulated SPI bus of the SPI/GPIO module "vlko".
//
// HOW TO WRITE A CHIP OR BOARD MODEL
//
// A model is a small class derived from SpiModel, attached to the bus at a
// 9-bit slave address (sim_bus().attach(addr, &model)). One object may be
// attached at several addresses (a flash's command and data addresses); the
// address of each frame is in SpiXfer::addr. Attaching does not transfer
// ownership unless adopt() is used.
//
// Byte order: models and tests speak WIRE ORDER only - the first byte on the
// wire is element 0, most significant bit first. The firmware's buffers are in
// the opposite order (its highest index goes on the wire first, and a read's
// first byte lands at its highest index); that reversal happens in exactly one
// place, the vlko device (vlko.cpp). Never reverse bytes in a model.
//
// Transactions: a chip select assert/release brackets every transaction.
//   - A plain write or read is its own transaction:
//       select(x), write(x, bytes) or read(x, bytes), deselect(x).
//   - Request 0xE008 holds the select of an address: the model gets select()
//     and then every frame to that address without select/deselect, until
//     0xE009 ends the transaction with deselect(). A second 0xE008 of another
//     address while one is held SWITCHES the held select and CONTINUES the same
//     transaction: the model at the new address joins it (select() once, if it
//     is not already in it) and the release deselects every model that took
//     part. This is how a flash command (command address) and its data
//     (data address) form one transaction.
//   - A frame to another address than the held one is delivered as its own
//     transaction to that address; the held select stays where it was, and the
//     log marks the frame "interleaved" (another thread's transfer inside a
//     held select), so tests can assert it never happens.
// Models see the transfer mode word and the board word in SpiXfer.
//
// Other module functions reach every attached model or the bus state:
//   - I/O update (request 0xE00E, batch markers 257/258): ioUpdate() on every
//     attached model, once per object; marker 258 also counts a trigger pulse.
//   - Trigger word (0xE011): triggerWord().
//   - GPIO pins 0xE013..0xE017: setPin() or setPinSource() (a model may drive
//     a pin from its own state).
//   - Module-0 reads (0xE00D, the battery ADC): setModule0(model); the model's
//     read() gets SpiXfer::bus == 0.
// A frame to an address with no model writes nowhere and reads idleByte().
//
// Routing (which chip answers at a shared address depends on board control
// registers): attach an SpiRouter whose chooser picks the sub-model per frame
// from the board model's state; it forwards select/deselect to the sub-models
// it used within the transaction.
//
// Every request is logged (slave, mode, board word, held select, transaction,
// wire bytes, request, result); tests read log() and clearLog(). The log is a
// ring of the newest logCapacity() entries, so a simulated instrument that
// runs for weeks keeps its memory; a test that needs a longer history raises
// the capacity. Fault
// injection: failNext() fails the next requests, refuseOpen() refuses opens;
// holding the device lock from another process is SimLockHolder (vlko.h).
//
// The bus serialises all calls with one recursive lock, so a model may call
// the bus (setPin, ...) from inside its own callbacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One frame (or a select/deselect) as a model sees it.
struct SpiXfer {
  unsigned addr = 0;    // slave address of the frame (9 bits)
  uint32_t mode = 0;    // transfer mode word (bit 0 inverted CPOL, bit 1 latch enable, 4 flash, 9 samples)
  uint32_t board = 0;   // board word of a read; 0 for writes and selects
  bool held = false;    // inside a held select (0xE008)
  uint64_t txn = 0;     // transaction number, the same for every frame of one transaction
  int bus = 1;          // 1 the SPI bus of the slaves, 0 module 0
};

class SpiModel {
 public:
  virtual ~SpiModel() = default;
  // Chip select asserted: a transaction starts for this model.
  virtual void select(const SpiXfer& x) {}
  // Bytes from the master, wire order.
  virtual void write(const SpiXfer& x, const uint8_t* wire, size_t n) {}
  // Bytes the model shifts out, wire order; wire[] arrives filled with idleByte().
  virtual void read(const SpiXfer& x, uint8_t* wire, size_t n) {}
  // Chip select released: the transaction ends.
  virtual void deselect(const SpiXfer& x) {}
  // I/O update: latch pending registers (DDS, PLL).
  virtual void ioUpdate() {}
  // Models this one forwards to (a router's sub-models), so that bus-wide
  // events reach them once.
  virtual void children(std::vector<SpiModel*>& out) const {}
};

// Forwards each frame to the sub-model the chooser picks (null: nobody
// answers). The choice is made per frame, so a routing register written in the
// middle of a held transaction takes effect at the next frame.
class SpiRouter : public SpiModel {
 public:
  using Chooser = std::function<SpiModel*(const SpiXfer&)>;
  // subs: every model the chooser may pick (they get the I/O update through
  // the router; do not attach them to the bus as well).
  SpiRouter(Chooser choose, std::vector<SpiModel*> subs) : choose_(std::move(choose)), subs_(std::move(subs)) {}
  void select(const SpiXfer& x) override;
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void deselect(const SpiXfer& x) override;
  void children(std::vector<SpiModel*>& out) const override;

 private:
  SpiModel* route(const SpiXfer& x);
  Chooser choose_;
  std::vector<SpiModel*> subs_;
  std::vector<SpiModel*> active_;  // sub-models selected in the running transaction
};

// A model for tests: records everything it sees and serves queued bytes.
class SpiRecorder : public SpiModel {
 public:
  enum class Ev { Select, Write, Read, Deselect, IoUpdate };
  struct Event {
    Ev ev;
    SpiXfer x;
    std::vector<uint8_t> wire;
  };
  void select(const SpiXfer& x) override;
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void deselect(const SpiXfer& x) override;
  void ioUpdate() override;

  // Bytes served by later reads, in wire order (reads beyond them give the idle byte).
  void queueRead(const std::vector<uint8_t>& wire);
  // When on, every write is queued to be read back (a loopback).
  void setEcho(bool on) { echo_ = on; }
  std::vector<Event> events() const;
  // All written bytes in wire order, concatenated.
  std::vector<uint8_t> written() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
  std::vector<uint8_t> pending_;
  bool echo_ = false;
};

// One logged request (or one entry of a batch).
struct SpiLogEntry {
  int request = 0;                // request number (batch entries: 0xE00C)
  int marker = 0;                 // batch marker 257/258/259, else 0
  int slave = -1;                 // slave address of the frame or select, -1 none
  uint32_t mode = 0;
  uint32_t board = 0;
  int held = -1;                  // address whose select was held before the request, -1 none
  bool interleaved = false;       // a frame to another slave while a select was held
  uint64_t txn = 0;               // transaction number, 0 outside one
  std::vector<uint8_t> wire;      // bytes in wire order (written, or read)
  std::vector<uint32_t> words;    // words of a pointer argument (timer, trigger)
  uint32_t value = 0;             // by-value argument, pin word, delay in microseconds
  int result = 0;                 // what the request returned
};

// What is attached at one slave address, as the inventory lists it.
struct SpiSlave {
  unsigned addr;
  std::string label;  // what the attaching code called it; "" when unnamed
  SpiModel* model;
};

class SpiBus {
 public:
  static constexpr size_t kDefaultLogCapacity = 16384;

  // Models (not owned; adopt() keeps one alive for the life of the bus). The
  // label names the model in the inventory ("AD9912 IS A").
  void attach(unsigned addr, SpiModel* model, std::string label = {});
  void detach(unsigned addr);
  // Every attached slave in address order.
  std::vector<SpiSlave> inventory() const;
  SpiModel* adopt(std::unique_ptr<SpiModel> model);
  SpiModel* model(unsigned addr) const;
  void setModule0(SpiModel* model);
  void setIdleByte(uint8_t b);
  uint8_t idleByte() const;

  // Bus operations in wire order. vlko calls them; tests of chip models may too.
  int write(unsigned addr, uint32_t mode, uint32_t board, const uint8_t* wire, size_t n, int request = 0xE00A);
  int read(unsigned addr, uint32_t mode, uint32_t board, uint8_t* wire, size_t n);
  int select(unsigned addr);
  int release();
  int module0Read(uint8_t* wire, size_t n);
  // A delay marker of a batch: waits on the process clock.
  int delay(uint32_t us, int request);
  // I/O update to every attached model; trigger also counts a trigger pulse.
  int ioUpdate(int request = 0xE00E, int marker = 0, bool trigger = false);
  int heldSelect() const;  // -1 when none

  // Module registers.
  void setTriggerWord(uint32_t w);
  uint32_t triggerWord() const;
  int triggerPulses() const;
  int ioUpdates() const;
  void setDivider(uint32_t v);
  uint32_t divider() const;  // 0 until set
  void setCsDelay(uint32_t v);
  uint32_t csDelay() const;

  // GPIO pins 0xE013..0xE017. A source, when set, answers instead of the stored word.
  void setPin(int request, uint32_t value);
  void setPinSource(int request, std::function<uint32_t()> source);
  uint32_t pin(int request) const;

  // Transfer log.
  std::vector<SpiLogEntry> log() const;
  // Entries of one request number only.
  std::vector<SpiLogEntry> log(int request) const;
  void clearLog();
  void append(SpiLogEntry e);
  // At least 1; the oldest entries are dropped beyond it.
  void setLogCapacity(size_t entries);
  size_t logCapacity() const;
  // Entries dropped since the last clearLog().
  uint64_t logDropped() const;

  // Faults. failNext: the next n requests (of `request` only, when non-zero)
  // return `result` without reaching the bus. refuseOpen: opens of the device
  // return `err` (a negative errno) until refuseOpen(0).
  void failNext(int n, int result = -5, int request = 0);
  // True (and counts down) when the request must fail; *result gets the code.
  bool takeFault(int request, int* result);
  void refuseOpen(int err);
  int openRefusal() const;

  std::recursive_mutex& lock() const { return m_; }

 private:
  SpiModel* modelLocked(unsigned addr) const;
  void join(SpiModel* m, const SpiXfer& x);
  template <class Frame>
  uint64_t frameLocked(unsigned addr, uint32_t mode, uint32_t board, SpiLogEntry& e, Frame&& frame);
  std::vector<SpiModel*> uniqueModels() const;

  mutable std::recursive_mutex m_;
  void logLocked(SpiLogEntry&& e);

  std::map<unsigned, SpiModel*> models_;
  std::map<unsigned, std::string> labels_;
  std::vector<std::unique_ptr<SpiModel>> owned_;
  SpiModel* module0_ = nullptr;
  uint8_t idle_ = 0x00;
  int held_ = -1;
  uint64_t txn_ = 0;        // the held transaction's number
  uint64_t nextTxn_ = 1;
  std::vector<SpiModel*> joined_;  // models in the held transaction
  uint32_t trigger_ = 0;
  int triggerPulses_ = 0;
  int ioUpdates_ = 0;
  uint32_t divider_ = 0;
  uint32_t csDelay_ = 0;
  std::map<int, uint32_t> pins_;
  std::map<int, std::function<uint32_t()>> pinSources_;
  std::deque<SpiLogEntry> log_;
  size_t logCapacity_ = kDefaultLogCapacity;
  uint64_t logDropped_ = 0;
  int failCount_ = 0;
  int failResult_ = -5;
  int failRequest_ = 0;
  int openRefusal_ = 0;
};

// The module's one bus.
SpiBus& sim_bus();
