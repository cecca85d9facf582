// Fixture of the driver tests: a fresh instrument root, the simulated module
// installed and the SPI layer open; helpers over the bus log (wire order).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/support/tempfs.h"
#include "foundation/vlspi.h"
#include "foundation/vltypes.h"

using Bytes = std::vector<uint8_t>;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A whole-hertz frequency.
inline vlfreq hz(int64_t f) { return vlfreq{f, 0}; }

class DriverTest : public RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim_install(), 0);
    ASSERT_EQ(vlspiOpen(), 0);
    bus.clearLog();
  }
  void TearDown() override {
    vlspiClose();
    // Models usually live in the test body: leave none behind on the bus.
    for (unsigned addr = 0; addr < 512; ++addr) bus.detach(addr);
    bus.setModule0(nullptr);
  }

  // Wire bytes of every write that reached the bus, optionally of one slave.
  std::vector<Bytes> writes(int slave = -1) const {
    std::vector<Bytes> out;
    for (const SpiLogEntry& e : bus.log(VLKO_WRITE))
      if (e.result == 0 && (slave < 0 || e.slave == slave)) out.push_back(e.wire);
    return out;
  }
  // Log entries of every successful write/read, in order.
  std::vector<SpiLogEntry> transfers() const {
    std::vector<SpiLogEntry> out;
    for (const SpiLogEntry& e : bus.log())
      if ((e.request == VLKO_WRITE || e.request == VLKO_READ) && e.result == 0) out.push_back(e);
    return out;
  }
  // Fails the next transfer of a driver (the layer retries once).
  void failNextTransfer(int request = 0) { bus.failNext(2, -5, request); }

  SpiBus& bus = sim_bus();
};

// Matches an error block, with the %p line taken loosely.
inline std::string errBlock(const std::string& text, const std::string& chip, const void* rec, const char* board,
                            unsigned address) {
  char p[32];
  snprintf(p, sizeof p, "%p", rec);
  std::string s = "ERROR - " + text + ": " + chip + "\n\tIC: " + p + "\n";
  if (board) s += std::string("\tboard: ") + board + "\n";
  return s + "\taddress: " + std::to_string(address) + "\n";
}
