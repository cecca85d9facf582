#include "sim/sim.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fsroot.h"
#include "sim/calibration/sim_calibration.h"
#include "sim/dut/dut.h"
#include "sim/sampling/sampling_board.h"
#include "sim/wiring.h"

namespace {

std::string g_error;

std::string dutState(Dut& dut) {
  DutSettings s = dut.settings();
  char freq[64] = "";
  vlfreqToDecimal(&s.frequency, freq, sizeof freq);
  std::string text = "generation " + std::to_string(dut.generation()) + "\n";
  text += std::string("present ") + (s.present ? "1" : "0") + "\n";
  text += std::string("frequency ") + freq + "\n";
  text += "power " + std::to_string(s.power) + "\n";
  text += std::string("lock ") + (s.lock ? "1" : "0") + "\n";
  std::string err = dut.lastError();
  if (!err.empty()) text += "error " + err + "\n";
  return text;
}

void writeState(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

// Runs for the life of the process and touches only its own copies and the
// DUT (which is never destroyed), so the exit may come at any time.
void monitorDut(std::string path) {
  std::string last;
  for (;;) {
    std::string text = dutState(sim_dut());
    if (text != last) {
      writeState(path, text);
      last = std::move(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int install() {
  if (sim_install_vlko() != 0) {
    g_error = "the simulated SPI module cannot be installed";
    return -1;
  }
  if (sim_dut().load(&g_error) != 0) return -1;
  std::string sn = sim_serialNumber();
  sim_wire(sn.c_str());
  if (sim_loadFlashKnobs(&g_error) != 0) return -1;
  if (!fsroot_get().empty()) {
    sim_writeInventory();
    sim_writeFactoryCalibration();
  }
  return 0;
}

}  // namespace

void sim_startDutMonitor(void) {
  static std::once_flag once;
  if (fsroot_get().empty()) return;
  std::call_once(once, [] { std::thread(monitorDut, fsroot_path("/sim/dut.state")).detach(); });
}

int sim_install(void) {
  static const int result = install();
  return result;
}

const char* sim_installError(void) { return g_error.c_str(); }
