/*
 * Models an RTDM device that answers driver requests by updating a TptState and logging the
 * requests it accepts in a bounded ring. One mutex guards all of this, so log(), state() and
 * reset() see consistent copies. sim_attachTptDriver registers the single static instance.
 * setLoadFails makes later load requests fail until reset().
 */
#include "sim/boards/model_Tpt.h"

#include <cerrno>
#include <cstring>

namespace {
// The driver's side of the request interface.
enum : int {
  VLTPT_INTLINE_0 = 0xE020,
  VLTPT_INTLINE_1 = 0xE021,
  VLTPT_LOAD_PULM = 0xE022,
  VLTPT_UNLOAD_PULM = 0xE023,
  VLTPT_START = 0xE024,
  VLTPT_STOP = 0xE025,
  VLTPT_SET_INTERNAL = 0xE026,
  VLTPT_SET_BITSTREAM = 0xE027,
  VLTPT_SWEEP_RF_STATE = 0xE035,
};
struct VltptInternal {
  uint32_t zeroes, ones, divider;
};
struct VltptBitstream {
  uint32_t startBit, bitCount, divider, prescaler, direction;
  uintptr_t pattern;
};
}  // namespace

int TptDriverModel::ioctl(RtdmContext*, int request, uintptr_t arg) {
  std::lock_guard<std::mutex> g(m_);
  TptRequest r{request, 0, {}, {}};
  int rc = 0;
  switch (request) {
    case VLTPT_INTLINE_0:
    case VLTPT_INTLINE_1:
      state_.intline = request - VLTPT_INTLINE_0;
      r.value = arg;
      break;
    case VLTPT_LOAD_PULM:
      // A failing load is still logged and leaves loaded unchanged, and the caller gets -ENOENT.
      if (loadFails_) rc = -ENOENT;
      else state_.loaded = true;
      r.value = arg;
      break;
    case VLTPT_UNLOAD_PULM:
      state_.loaded = false;
      state_.running = false;
      r.value = arg;
      break;
    case VLTPT_START:
    case VLTPT_STOP:
      // START sets running and STOP clears it; neither looks at loaded.
      state_.running = request == VLTPT_START;
      r.value = arg;
      break;
    case VLTPT_SET_INTERNAL: {
      // A null address returns -EFAULT before anything is stored or logged.
      if (!arg) return -EFAULT;
      const auto* w = reinterpret_cast<const VltptInternal*>(arg);
      state_.internal = {w->zeroes, w->ones, w->divider};
      r.words = {w->zeroes, w->ones, w->divider, 0, 0};
      break;
    }
    case VLTPT_SET_BITSTREAM: {
      if (!arg) return -EFAULT;
      const auto* w = reinterpret_cast<const VltptBitstream*>(arg);
      state_.bitstream = {w->startBit, w->bitCount, w->divider, w->prescaler, w->direction};
      r.words = state_.bitstream;
      // With a pattern address, exactly 512 bytes are read from it; without one, the stored
      // pattern becomes empty.
      if (w->pattern) {
        const auto* p = reinterpret_cast<const uint8_t*>(w->pattern);
        r.pattern.assign(p, p + 512);
      }
      state_.pattern = r.pattern;
      break;
    }
    case VLTPT_SWEEP_RF_STATE:
      state_.sweepRf = uint32_t(arg);
      r.value = arg;
      break;
    default:
      // Unknown requests return -ENOTTY and are not logged.
      return -ENOTTY;
  }
  log_.push(std::move(r));
  return rc;
}

std::vector<TptRequest> TptDriverModel::log() const {
  std::lock_guard<std::mutex> g(m_);
  return log_.snapshot();
}

TptState TptDriverModel::state() const {
  std::lock_guard<std::mutex> g(m_);
  return state_;
}

void TptDriverModel::reset() {
  std::lock_guard<std::mutex> g(m_);
  log_.clear();
  state_ = TptState{};
  loadFails_ = false;
}

void TptDriverModel::setLoadFails(bool fails) {
  std::lock_guard<std::mutex> g(m_);
  loadFails_ = fails;
}

TptDriverModel& sim_tptDriver() {
  static TptDriverModel model;
  return model;
}

void sim_attachTptDriver() { rtdm_register("vl_tpt_driver", &sim_tptDriver()); }
