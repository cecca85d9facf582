// The timer-pulse driver "vl_tpt_driver" of a controller board without the FS
// option: the pulse modulator's real-time generator. It keeps what the
// requests set (internal line, loaded modulator, running generator, internal
// timing, bitstream with a copy of its pattern, sweep RF state) and a log of
// every request. Registered in the RTDM table when the controller board is
// wired.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtdm.h"
#include "sim/bus/log_ring.h"

struct TptRequest {
  int request;
  uintptr_t value;                  // by-value argument (0 for the address forms)
  std::array<uint32_t, 5> words{};  // 0xE026: zeroes, ones, divider; 0xE027: start, count, divider, prescaler, direction
  std::vector<uint8_t> pattern;     // 0xE027: the 512 pattern bytes
};

struct TptState {
  int intline = 0;
  bool loaded = false;
  bool running = false;
  uint32_t sweepRf = 0;
  std::array<uint32_t, 3> internal{};   // zeroes, ones, divider
  std::array<uint32_t, 5> bitstream{};  // start, count, divider, prescaler, direction
  std::vector<uint8_t> pattern;
};

class TptDriverModel : public RtdmDevice {
 public:
  int ioctl(RtdmContext* ctx, int request, uintptr_t arg) override;

  std::vector<TptRequest> log() const;
  TptState state() const;
  // Forgets the log and the state (a fresh driver).
  void reset();
  // The load request fails as when the modulator's own device does not open.
  void setLoadFails(bool fails);

 private:
  mutable std::mutex m_;
  SimLogRing<TptRequest> log_;
  TptState state_;
  bool loadFails_ = false;
};

TptDriverModel& sim_tptDriver();
// Puts "vl_tpt_driver" into the RTDM table.
void sim_attachTptDriver();
