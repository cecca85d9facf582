#include "sim/sim.h"

#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

enum class FileEvent { None, DutFile, FolderGone };

// What the events read say: the DUT file changed, or the folder itself went
// (its watch with it), or neither.
FileEvent dutFileEvent(int watch) {
  alignas(inotify_event) char buf[4096];
  FileEvent seen = FileEvent::None;
  for (;;) {
    const ssize_t n = read(watch, buf, sizeof buf);
    if (n <= 0) return seen;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        seen = FileEvent::FolderGone;
      } else if (seen == FileEvent::None &&
                 ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && std::strcmp(e->name, "dut.conf") == 0))) {
        seen = FileEvent::DutFile;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// The watch of the DUT's folder; -1 when it cannot be had.
int watchDutFolder() {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return -1;
  if (inotify_add_watch(watch, fsroot_path("/sim").c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                            IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    close(watch);
    return -1;
  }
  return watch;
}

// Runs for the life of the process and touches only its own copies and the
// DUT (which is never destroyed), so the exit may come at any time.
// The state changes when the DUT file is read anew, after a change of the
// file, which is watched so that an idle daemon sleeps; and, for a DUT with a
// VCO curve, when the boards move its drive, looked at every 50 ms. Without
// a watch, every 50 ms.
void monitorDut(std::string path) {
  int watch = watchDutFolder();
  std::string last;
  for (;;) {
    Dut& dut = sim_dut();
    std::string text = dutState(dut);
    if (text != last) {
      writeState(path, text);
      last = std::move(text);
    }
    if (watch < 0 || dut.vco(nullptr)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A folder made again after it went is watched again.
      if (watch < 0) watch = watchDutFolder();
      continue;
    }
    // Bounded all the same: a change the watch cannot see shows within 30 s.
    pollfd p{watch, POLLIN, 0};
    FileEvent event = FileEvent::None;
    while (poll(&p, 1, 30000) > 0 && (event = dutFileEvent(watch)) == FileEvent::None) {
    }
    if (event == FileEvent::FolderGone) {
      close(watch);
      watch = watchDutFolder();
    }
  }
}

int install() {
  // The simulated boards make buffers of megabytes for each capture. With the
  // allocator's sliding threshold every such buffer freed moves the next ones
  // into the heap, where their pages stay: fixed, they go back at once. And
  // one arena: each thread's arena would keep its own free pages, so the
  // daemon's memory would depend on which threads happened to allocate.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 1);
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
