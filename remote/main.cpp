// tavod: the instrument daemon. For now it only owns the SPI layer on the
// simulated instrument until SIGINT or SIGTERM; start-up, the links and the
// orderly exit come with the remote-control modules.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "printd.h"
#include "sim.h"
#include "vlspi.h"

int main(int argc, char** argv) {
  bool verbose = false;
  for (int i = 1; i < argc; ++i) verbose |= std::strcmp(argv[i], "-v") == 0;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The open's messages are shown even without -v, so that a refused start
  // says why.
  debugTarget = 0;
  debugEnabled = 1;
  sim_install();
  int r = vlspiOpen();
  std::fflush(stdout);
  debugEnabled = verbose ? 1 : 0;
  if (r != 0) return 1;

  int sig = 0;
  sigwait(&stop, &sig);
  printd("tavod: signal %d, exiting\n", sig);
  vlspiClose();
  return 0;
}
