// Fixture of the flash driver tests: a flash model at the sampling board's
// command (252) and data (253) addresses, the virtual clock, the error hook's
// reports, and the bus log as compact text in wire order.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tests/drivers/driver_fixture.h"
#include "sim/chips/model_spiflash.h"

// What the test binary's globalErrorHandler received.
std::vector<std::pair<int, std::string>>& flashErrorReports();

class FlashTest : public DriverTest {
 protected:
  static constexpr unsigned kCmd = 252, kData = 253;

  void SetUp() override {
    DriverTest::SetUp();
    platform_clock_use_virtual(true);
    flashErrorReports().clear();
  }
  void attach(SpiFlashModel& m) {
    bus.attach(kCmd, &m);
    bus.attach(kData, &m);
    bus.clearLog();
  }

  // "sel 252", "w252 06 ...", "r253 #n", "rel"; mode shown when not 4.
  std::vector<std::string> seq() const {
    std::vector<std::string> out;
    for (const SpiLogEntry& e : bus.log()) {
      std::string s;
      switch (e.request) {
        case 0xE008:
          s = "sel " + std::to_string(e.slave);
          break;
        case 0xE009:
          s = "rel";
          break;
        case 0xE00A:
          s = "w" + std::to_string(e.slave);
          for (uint8_t b : e.wire) {
            char h[4];
            snprintf(h, sizeof h, " %02X", b);
            s += h;
          }
          break;
        case 0xE00B:
          s = "r" + std::to_string(e.slave) + " #" + std::to_string(e.wire.size());
          break;
        default:
          s = "req " + std::to_string(e.request);
      }
      if ((e.request == 0xE00A || e.request == 0xE00B) && e.mode != 4) s += " m" + std::to_string(e.mode);
      if (e.result != 0) s += " !";
      out.push_back(s);
    }
    return out;
  }
  // The written frames whose first byte is op.
  std::vector<Bytes> framesOf(uint8_t op) const {
    std::vector<Bytes> out;
    for (const Bytes& b : writes())
      if (!b.empty() && b[0] == op) out.push_back(b);
    return out;
  }

  static Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& v : b) v = uint8_t(gen());
    return b;
  }
  // A file below the test root with the given bytes; its host path.
  std::string file(const std::string& name, const Bytes& b) {
    const std::string p = root.path("/tmp/" + name);
    ::mkdir(root.path("/tmp").c_str(), 0755);
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return p;
  }
  static Bytes slurp(const std::string& p) {
    Bytes b;
    if (FILE* f = fopen(p.c_str(), "rb")) {
      int c;
      while ((c = fgetc(f)) != EOF) b.push_back(uint8_t(c));
      fclose(f);
    }
    return b;
  }
};
