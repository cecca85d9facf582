#include "sim/boards/model_IS6G.h"

#include <memory>

namespace {
// A board object the bus keeps alive.
struct OwnedIs6g : SpiModel {
  Is6gBoardModel board;
};
}  // namespace

Is6gPathModel::Is6gPathModel() : vcoAdc(0), ocxoAdc(kOcxoTune) {
  vcoAdc.setSource([this] { return int64_t(locked() ? kLockedVtune : 0); });
}

unsigned Is6gPathModel::loopDivider() const {
  const bool b16 = control2.bit(1), b24 = control2.bit(2);
  return b16 && b24 ? 32 : b24 ? 24 : b16 ? 16 : 12;
}

unsigned Is6gPathModel::outputDivider() const {
  if (!control2.bit(3)) return 1;
  if (!control2.bit(4)) return 2;
  return control2.bit(5) ? 8 : 4;
}

bool Is6gPathModel::vcoRoute() const { return control2.bit(6); }
bool Is6gPathModel::outputOn() const { return vcoRoute() ? control2.bit(7) : control1.bit(7); }
bool Is6gPathModel::ocxoOn() const { return control1.bit(5); }
double Is6gPathModel::ddsFrequency() const { return dds.outputFrequency(kDdsClock); }
double Is6gPathModel::vcoFrequency() const { return ddsFrequency() * loopDivider(); }

bool Is6gPathModel::locked() const {
  if (forceUnlock_ || !vcoRoute() || loopDac.powerDown() != 3) return false;
  const double v = vcoFrequency();
  return v >= 3e9 && v <= 6e9;
}

double Is6gPathModel::lo() const {
  if (!outputOn()) return 0.0;
  if (!vcoRoute()) return ddsFrequency();
  return locked() ? vcoFrequency() / outputDivider() : 0.0;
}

SpiModel* sim_is6gChip(Is6gPathModel& p, Is6gChip chip) {
  switch (chip) {
    case Is6gChip::Control1: return &p.control1;
    case Is6gChip::Control2: return &p.control2;
    case Is6gChip::VcoAdc: return &p.vcoAdc;
    case Is6gChip::LoopDac: return &p.loopDac;
    case Is6gChip::Dds: return &p.dds;
    case Is6gChip::OcxoAdc: return &p.ocxoAdc;
    case Is6gChip::Status1: return &p.status1;
    case Is6gChip::Status2: return &p.status2;
  }
  return nullptr;
}

Is6gBoardModel* sim_attachIs6gBoard(Is6gBoardModel* board) {
  SpiBus& bus = sim_bus();
  if (!board) board = &static_cast<OwnedIs6g*>(bus.adopt(std::make_unique<OwnedIs6g>()))->board;
  for (size_t i = 0; i < board->path.size(); ++i)
    for (const Is6gSlot& s : kIs6gSlots) bus.attach(kIs6gPathBase[i] + s.offset, sim_is6gChip(board->path[i], s.chip));
  return board;
}
