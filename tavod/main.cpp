// tavod: the instrument daemon.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavod/daemon.h"
#include "foundation/device_config.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "sim/sim.h"

namespace {

// Exactly one argument that begins with "-" and ends with the option letter.
char readOption(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '-') return 0;
  size_t n = std::strlen(argv[1]);
  if (n != 2) return 0;
  char c = argv[1][1];
  return (c == 'd' || c == 'v' || c == 'f') ? c : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Debug lines and answers reach a redirected output as they come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  debugTarget = 0;
  debugEnabled = 0;
  switch (readOption(argc, argv)) {
    case 'd':
      if (getppid() != 1) {
        pid_t child = fork();
        if (child < 0) return 1;
        if (child > 0) return 0;
        if (setsid() < 0 || chdir("/") != 0) return 1;
      }
      break;
    case 'v':
      debugEnabled = 1;
      printd("verbose mode\n");
      break;
    case 'f':
      fallbackEnabled = 1;
      std::puts("fallback mode");
      break;
    default:
      break;
  }
  daemon_blockSignals();
  daemon_writeStatus("running");
  if (fsroot_lockMemoryWanted() && mlockall(MCL_CURRENT | MCL_FUTURE) != 0) printd("mlockall() failed, going on\n");
  // A simulated instrument that cannot be built as asked must not run as
  // something else.
  if (sim_install() != 0) {
    std::fprintf(stderr, "%s\n", sim_installError());
    return 1;
  }
  sim_startDutMonitor();
  initialize();
}
