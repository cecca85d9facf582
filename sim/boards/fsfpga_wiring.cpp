#include <atomic>
#include <memory>

#include "sim/boards/model_FsFpga.h"
#include "sim/wiring.h"

namespace {
using P = DeviceConfigPredicate;

constexpr unsigned kFlash = 253, kSri = 254, kIdle = 255;

std::atomic<int> g_idleReads{0};
// Kept alive by the bus (adopted), like the other boards' chips.
ShiftRegisterInModel* g_sri = nullptr;
W25QModel* g_flash = nullptr;

class IdlePort : public SpiModel {
 public:
  void read(const SpiXfer&, uint8_t*, size_t) override { g_idleReads.fetch_add(1); }
};

// Slave 254 with a sampling board fitted: writes to the FS shift register,
// reads from the sampling board's reply port.
class Shared254 : public SpiModel {
 public:
  explicit Shared254(SpiModel* sampling) : sampling_(sampling) {}
  void select(const SpiXfer& x) override {
    g_sri->select(x);
    sampling_->select(x);
  }
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override { g_sri->write(x, wire, n); }
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override { sampling_->read(x, wire, n); }
  void deselect(const SpiXfer& x) override {
    g_sri->deselect(x);
    sampling_->deselect(x);
  }
  void children(std::vector<SpiModel*>& out) const override {
    out.push_back(g_sri);
    out.push_back(sampling_);
  }

 private:
  SpiModel* sampling_;
};

bool flashGranted() { return g_sri && g_sri->bit(1) && g_sri->bit(2); }

// Slave 253 with a sampling board fitted: the FS flash while the FS shift
// register grants flash access, else the sampling board's flash. That flash
// also answers at 252 and joins a held transaction from there, so inside a
// held select it already has its select and release from the bus.
class Shared253 : public SpiModel {
 public:
  explicit Shared253(SpiModel* sampling) : sampling_(sampling) {}
  void select(const SpiXfer& x) override {
    chosen_ = flashGranted() ? static_cast<SpiModel*>(g_flash) : sampling_;
    if (chosen_ == g_flash || !x.held) chosen_->select(x);
  }
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override { target()->write(x, wire, n); }
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override { target()->read(x, wire, n); }
  void deselect(const SpiXfer& x) override {
    SpiModel* t = target();
    if (t == g_flash || !x.held) t->deselect(x);
    chosen_ = nullptr;
  }
  void children(std::vector<SpiModel*>& out) const override {
    out.push_back(g_flash);
    out.push_back(sampling_);
  }

 private:
  SpiModel* target() { return chosen_ ? chosen_ : (flashGranted() ? static_cast<SpiModel*>(g_flash) : sampling_); }
  SpiModel* sampling_;
  SpiModel* chosen_ = nullptr;
};
}  // namespace

int SimFsFpga::idleReads() const { return g_idleReads.load(); }

SimFsFpga sim_fsFpga() { return {g_sri, g_flash}; }

void sim_attachFsFpga(unsigned, int, int) {
  SpiBus& bus = sim_bus();
  g_sri = static_cast<ShiftRegisterInModel*>(bus.adopt(std::make_unique<ShiftRegisterInModel>(1)));
  g_flash = static_cast<W25QModel*>(bus.adopt(std::make_unique<W25QModel>("/sim/fs_flash_w25q.bin")));
  g_idleReads = 0;
  SpiModel* samplingFlash = bus.model(kFlash);
  SpiModel* samplingReply = bus.model(kSri);
  if (samplingFlash)
    bus.attach(kFlash, bus.adopt(std::make_unique<Shared253>(samplingFlash)), "W25Q FSFPGA (shared)");
  else
    bus.attach(kFlash, g_flash, "W25Q FSFPGA");
  if (samplingReply)
    bus.attach(kSri, bus.adopt(std::make_unique<Shared254>(samplingReply)), "ShiftRegisterIn FSFPGA (shared)");
  else
    bus.attach(kSri, g_sri, "ShiftRegisterIn FSFPGA");
  bus.attach(kIdle, bus.adopt(std::make_unique<IdlePort>()), "FSFPGA idle");
}

const SimBoardTable& sim_fsFpgaWiring() {
  static const SimBoardTable t{
      "FSFPGA",
      {253},
      {{"FS", 0, {P::usesOptionFs}, {}}},
      sim_attachFsFpga,
      "FsFpga",
      {2},  // 253 and 254 may be the sampling board's: listed there
  };
  return t;
}
