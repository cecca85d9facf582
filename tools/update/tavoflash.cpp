// tavoflash: writes a new FPGA configuration and soft-core firmware into the
// sampling board's configuration flash, checks both and restarts the FPGA.
// It never talks to tavod; the two meet in the update log, which the daemon
// reports. The daemon's services that the linked drivers call are replaced
// here by the few stand-ins below.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlhooks.h"
#include "foundation/vlmem.h"
#include "foundation/vlspi.h"
#include "platform/fsroot.h"
#include "sim/sim.h"

namespace {

constexpr const char* kUpdateLog = "/velmora/dev/fwupdate";
constexpr int kFailed = kScpiExecutionError;

// Configuration flash per generation: 16 MiB W25Q, 32 MiB S25FL.
struct Generation {
  int32_t boardVersion;
  uint32_t softCoreOffset;
  uint32_t flashBytes;
};
constexpr Generation kFirst = {1, TAVO_ADFPGA_1_SOFTCORE_OFFSET, 16u << 20};
constexpr Generation kSecond = {3, TAVO_ADFPGA_2_SOFTCORE_OFFSET, 32u << 20};

// One "%d: %s" line per error, appended; a line that cannot be written is lost.
int appendToUpdateLog(int code, const char* message) {
  FILE* f = std::fopen(fsroot_path(kUpdateLog).c_str(), "a");
  if (!f) return code;
  std::fprintf(f, "%d: %s\n", code, message ? message : "");
  std::fclose(f);
  return code;
}

// The tool latches nothing itself: every chip it drives takes its data as sent.
int noIoupdate(void) { return 0; }

void usage(const char* program) {
  std::puts("TAVO_ADFPGA - FPGA configuration and soft core firmware loader");
  std::puts("    tavo firmware group: sampling board bring-up and field updates");
  std::puts("    written for the analyzer's installer, one board per run");
  std::puts("    VL SPI and GPIO kernel module must be loaded");
  std::printf("    Usage: %s <ADFPGA Version = 1|2> <FPGA binary> <soft core binary>\n", program);
}

// Prints why on standard error and appends it to the update log.
void refuseUpdate(const std::string& why) {
  std::fprintf(stderr, "tavoflash: %s\n", why.c_str());
  globalErrorHandler(kFailed, ("tavoflash: " + why).c_str());
}

// An image must be a readable, non-empty regular file of at most room bytes:
// the update erases the whole chip first, so a bad image found only while
// writing would leave the board without a working configuration.
bool imageUsable(const char* what, const char* path, uint64_t room) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    refuseUpdate(std::string(what) + " " + path + " cannot be opened: " + std::strerror(errno));
    return false;
  }
  struct stat st{};
  const bool statted = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!statted || !S_ISREG(st.st_mode)) {
    refuseUpdate(std::string(what) + " " + path + " is not a file");
    return false;
  }
  if (st.st_size == 0) {
    refuseUpdate(std::string(what) + " " + path + " is empty");
    return false;
  }
  if (uint64_t(st.st_size) > room) {
    refuseUpdate(std::string(what) + " " + path + " has " + std::to_string(st.st_size) + " bytes, room for " +
           std::to_string(room));
    return false;
  }
  return true;
}

}  // namespace

// Stand-ins: the tool's board record gets no arena blocks. Defining them here
// keeps the arena out of the link; anything that needs more of it fails there.
void* vlmemAlloc(size_t) { return nullptr; }
int vlmemFree(void*) { return kFailed; }

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (fsroot_lockMemoryWanted()) mlockall(MCL_CURRENT | MCL_FUTURE);  // a refusal is no reason to stop
  if (argc != 4) {
    usage(argv[0]);
    return -1;
  }
  vlhooks_setErrorHandler(appendToUpdateLog);
  vlhooks_setIoupdate(noIoupdate);

  const Generation& gen = argv[1][0] == '2' ? kSecond : kFirst;
  const char* fpgaImage = argv[2];
  const char* softCoreImage = argv[3];
  if (!imageUsable("FPGA image", fpgaImage, gen.softCoreOffset) ||
      !imageUsable("soft core image", softCoreImage, gen.flashBytes - gen.softCoreOffset))
    return 1;

  if (sim_install() != 0) {
    refuseUpdate(std::string("simulated instrument: ") + sim_installError());
    return 1;
  }
  if (vlspiOpen() != 0) {
    refuseUpdate("the SPI/GPIO kernel module cannot be opened (not loaded, or held by another process such as tavod)");
    return 1;
  }
  TAVO_ADFPGA board;
  TAVO_ADFPGA_init(&board, nullptr, gen.boardVersion);
  const int rc = TAVO_ADFPGA_updateFpgaConfig(&board, fpgaImage, softCoreImage);
  vlspiClose();
  rt_event_delete(&board.txEvent);  // the record's one resource; it lives on this stack
  return rc == 0 ? 0 : 1;
}
