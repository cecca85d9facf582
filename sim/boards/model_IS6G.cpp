/*
 * Models one synthesizer path over eight chip models at consecutive slave numbers from a base. It
 * decodes the path's two control registers into dividers, route and amplifier state, and works out
 * lock and LO from the DDS output on each call. sim_attachIs6gPath gives each complete path to the
 * bus to own and publishes it in a per-path atomic slot that sim_is6gPath reads.
 */
#include "sim/boards/model_IS6G.h"

#include <atomic>
#include <memory>

#include "sim/wiring.h"

namespace {
// A path object the bus keeps alive.
struct OwnedIs6gPath : SpiModel {
  explicit OwnedIs6gPath(unsigned base) : path(base) {}
  Is6gPathModel path;
};
// A later attach for the same path replaces this pointer, while the earlier object stays with the
// bus.
std::atomic<Is6gPathModel*> gPaths[2] = {nullptr, nullptr};
}  // namespace

Is6gPathModel::Is6gPathModel(unsigned base)
    : control1(sim_chipAt<ShiftRegisterInModel>(base + 0)),
      control2(sim_chipAt<ShiftRegisterInModel>(base + 1)),
      vcoAdc(sim_chipAt<AD7940Model>(base + 2)),
      loopDac(sim_chipAt<AD5640Model>(base + 3)),
      dds(sim_chipAt<AD9912Model>(base + 4)),
      ocxoAdc(sim_chipAt<AD7940Model>(base + 5)),
      status1(sim_chipAt<ShiftRegisterOutModel>(base + 6)),
      status2(sim_chipAt<ShiftRegisterOutModel>(base + 7)) {
  // If any chip is missing, the ADCs are left unhooked and the attach then discards the object.
  if (!complete()) return;
  // The lambda holds this, so ADC reads follow register writes made after construction for as long
  // as the bus keeps the path.
  vcoAdc->setSource([this] { return int64_t(locked() ? kLockedVtune : 0); });
  ocxoAdc->setValue(kOcxoTune);
}

bool Is6gPathModel::complete() const {
  return control1 && control2 && vcoAdc && loopDac && dds && ocxoAdc && status1 && status2;
}

unsigned Is6gPathModel::loopDivider() const {
  const bool b16 = control2->bit(1), b24 = control2->bit(2);
  // Bit 1 alone gives 16, bit 2 alone gives 24, both give 32 and neither gives 12.
  return b16 && b24 ? 32 : b24 ? 24 : b16 ? 16 : 12;
}

unsigned Is6gPathModel::outputDivider() const {
  if (!control2->bit(3)) return 1;
  if (!control2->bit(4)) return 2;
  return control2->bit(5) ? 8 : 4;
}

bool Is6gPathModel::vcoRoute() const { return control2->bit(6); }
bool Is6gPathModel::outputOn() const { return vcoRoute() ? control2->bit(7) : control1->bit(7); }
bool Is6gPathModel::ocxoOn() const { return control1->bit(5); }
double Is6gPathModel::ddsFrequency() const { return dds->outputFrequency(kDdsClock); }
double Is6gPathModel::vcoFrequency() const { return ddsFrequency() * loopDivider(); }

bool Is6gPathModel::locked() const {
  if (forceUnlock_ || !vcoRoute() || loopDac->powerDown() != 3) return false;
  const double v = vcoFrequency();
  // For example, 250 MHz x 16 = 4 GHz falls inside the window, but 250 MHz x 32 = 8 GHz does not.
  return v >= 3e9 && v <= 6e9;
}

double Is6gPathModel::lo() const {
  if (!outputOn()) return 0.0;
  if (!vcoRoute()) return ddsFrequency();
  // With output divider 2, a locked 4 GHz VCO gives a 2 GHz LO; an unlocked VCO route gives 0.
  return locked() ? vcoFrequency() / outputDivider() : 0.0;
}

void sim_attachIs6gPath(unsigned base, int path, int /*version*/) {
  if (path < 0 || path > 1) return;
  auto owned = std::make_unique<OwnedIs6gPath>(base);
  if (!owned->path.complete()) return;
  gPaths[path] = &static_cast<OwnedIs6gPath*>(sim_bus().adopt(std::move(owned)))->path;
}

Is6gPathModel* sim_is6gPath(int path) { return path == 0 || path == 1 ? gPaths[path].load() : nullptr; }
