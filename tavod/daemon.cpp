#include "tavod/daemon.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device/calibration_corrections.h"
#include "device/calibration_file.h"
#include "device/device.h"
#include "foundation/device_config.h"
#include "foundation/device_config_options.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "platform/fsroot.h"
#include "platform/shell.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "foundation/vlhooks.h"
#include "boards/controller/VLCONT.h"
#include "device/recovery_device.h"
#include "device/vl_xml_config_writer.h"
#include "measure/thread/measure_thread.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_settings.h"
#include "remote/vl_event.h"
#include "remote/vl_vxi_links.h"
#include "remote/vlconsole.h"
#include "remote/vlgpib.h"
#include "remote/vlhc.h"
#include "remote/vlhcupdate.h"
#include "remote/vlfinder.h"
#include "remote/vlsocket.h"
#include "remote/vlusb.h"
#include "scpi_tree/scpi_tree.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"

pid_t pid;
int vl_framework_status_success = 1;

namespace {

// The daemon's threads run until the process ends and nobody joins them;
// one that ends early (no VXI-11 port mapper, end of standard input) must
// not linger as a zombie thread.
void startLinkThread(pthread_t* thread, void* (*entry)(void*), void* arg, size_t stack) {
  *thread = pthread_t{};
  vlstuffPthreadCreate(thread, entry, arg, stack);
  // A failed create reports itself and leaves the handle empty.
  if (*thread != pthread_t{}) pthread_detach(*thread);
}


constexpr size_t kPathSize = 1024;
// Mapped once, so that the crash handler formats nothing.
char statusPath[kPathSize];
char segvPath[kPathSize];

sigset_t handledSignals;
std::atomic_flag exiting = ATOMIC_FLAG_INIT;
pthread_t signalThread;

// Faults that arrive on the faulting thread and cannot be waited for.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

bool isExcluded(int n) { return n == 17 || n == 18 || n == 23 || n == 27 || n == 28; }

bool isCrashSignal(int n) {
  for (int c : kCrashSignals)
    if (c == n) return true;
  return false;
}

constexpr const char* kStatusFile = "/media/ram/vl_framework_status";

void preparePaths() {
  if (!statusPath[0]) fsroot_path_buf(kStatusFile, statusPath, sizeof statusPath);
  if (!segvPath[0]) fsroot_path_buf("/velmora/segv", segvPath, sizeof segvPath);
}

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe: file calls (the status through vlfile_replace), write,
// backtrace_symbols_fd and raise only.
void crashHandler(int n) {
  if (n == SIGSEGV) {
    daemon_writeStatus("segfault");
    vl_framework_status_success = 0;
    void* frames[1000];
    int count = backtrace(frames, 1000);
    int fd = open(segvPath, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd >= 0) {
      writeAll(fd, "\nSegmentation violation Velmora device firmware\n", 48);
      backtrace_symbols_fd(frames, count, fd);
      close(fd);
    }
    if (debugEnabled) backtrace_symbols_fd(frames, count, STDOUT_FILENO);
  } else {
    daemon_writeStatus("exit_failure");
    vl_framework_status_success = 0;
  }
  // The handler was reset to the default: end the process by the signal.
  raise(n);
}

void printBacktrace() {
  void* frames[1000];
  int count = backtrace(frames, 1000);
  printd("backtrace() returned %d addresses\n", count);
  char** symbols = backtrace_symbols(frames, count);
  if (!symbols) {
    perror("backtrace_symbols");
    return;
  }
  for (int i = 0; i < count; ++i) printd("%s\n", symbols[i]);
  std::free(symbols);
}

void* signalHandlerThread(void*) {
  for (;;) {
    int n = 0;
    if (sigwait(&handledSignals, &n) != 0) continue;
    printd("Got signal %d\n", n);
    std::fflush(stdout);
    switch (n) {
      case SIGPIPE:
        printd("Signal 13: broken pipe (ignored)\n");
        std::fflush(stdout);
        continue;
      case SIGIO:
        printd("Signal 27 or 29: profiling timer expired (ignored)\n");
        std::fflush(stdout);
        continue;
      case SIGVTALRM:
        printd("Signal 26 or 28: virtual alarm clock (ignored)\n");
        std::fflush(stdout);
        continue;
      case SIGXCPU:
        printd("SIGXCPU: real time task has been switched to secondary mode!\n");
        printBacktrace();
        std::fflush(stdout);
        continue;
      case SIGINT:
      case SIGTERM:
        std::fputs("SIGINT or SIGTERM\n", stdout);
        std::fflush(stdout);
        if (vl_framework_status_success == 1) daemon_writeStatus("exit_success");
        exit_VL();
      default:
        daemon_writeStatus("exit_failure");
        vl_framework_status_success = 0;
        exit_VL();
    }
  }
}

void installSignalHandling() {
  for (int n = 0; n < 32; ++n) {
    if (isExcluded(n)) continue;
    if (n == 0 || n == SIGKILL || n == SIGSTOP) printd("signal( %d, ... ) failed\n", n);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = crashHandler;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int n : kCrashSignals)
    if (sigaction(n, &sa, nullptr) != 0) printd("signal( %d, ... ) failed\n", n);
  // Load the unwinder now: its first use may allocate.
  void* frame[1];
  backtrace(frame, 1);
  startLinkThread(&signalThread, signalHandlerThread, nullptr, 0x4000);
}

// How long the orderly exit waits for the executor, and how long it may
// take at most: a signal ends the daemon within two seconds in every state.
// Both leave room for a slow process teardown (an instrumented build).
constexpr long kExitLockWaitMs = 300;
constexpr long kExitBoundMs = 1500;
// How long the children that the daemon started (an installer, a guard
// script) get to end on SIGTERM before their process groups are killed.
constexpr long kExitChildGraceMs = 200;

void* exitWatchdog(void*) {
  timespec t{kExitBoundMs / 1000, (kExitBoundMs % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

void makeDir(const char* path) {
  // Not world-writable: the start-up settings file below is run as commands.
  mkdir(fsroot_path(path).c_str(), 0755);  // an existing folder is no error
}

}  // namespace

void daemon_blockSignals(void) {
  preparePaths();
  sigemptyset(&handledSignals);
  for (int n = 1; n < 32; ++n) {
    if (isExcluded(n) || isCrashSignal(n) || n == SIGKILL || n == SIGSTOP) continue;
    sigaddset(&handledSignals, n);
  }
  // SIGABRT from another process is an orderly failure exit; abort() itself
  // unblocks it and reaches the crash handler.
  sigaddset(&handledSignals, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
}

void daemon_writeStatus(const char* text) {
  if (!statusPath[0]) return;
  char line[64];
  const size_t n = std::min(std::strlen(text), sizeof line - 1);
  std::memcpy(line, text, n);
  line[n] = '\n';
  vlfile_replace(statusPath, line, n + 1);
}

void preparePathsAndFiles(void) {
  makeDir("/velmora");
  makeDir("/velmora/cust");
  makeDir("/velmora/cust/list");
  std::string report = fsroot_path("/media/ram/selftest.txt");
  std::remove(report.c_str());
  FILE* f = std::fopen(report.c_str(), "a");
  if (!f) return;
  std::fputs("*TST? selftest report\r\n", f);
  std::fputs("1;0\r\n", f);
  std::fclose(f);
}

// A kill while a kept file was being replaced left its temporary beside it,
// for good unless removed here: by each kept file's own name, so a client's
// file that merely looks alike stays.
void removeKeptFileLeftovers(void) {
  static const char* const kept[] = {CALIBRATION_DATE_FILE, VL_XML_CONFIG_FILE, kStatusFile};
  int removed = vlstuff_removeLeftovers(kept, int(sizeof kept / sizeof kept[0]), 0);
  removed += device_config_removeLeftovers() + scpi_settings_removeLeftovers() + scpi_tree_removeLeftovers();
  if (vlfile_countLeftovers(SCPI_COMMANDS_FILE) > 0) {
    VlWriteGuard writable;  // as the listing writes it
    removed += vlfile_removeLeftovers(SCPI_COMMANDS_FILE);
  }
  if (removed > 0) printd("%d temporary file(s) of interrupted replacements removed\n", removed);
}

void loadDefaultSettings(Device* device, ScpiContext* context) {
  if (fallbackEnabled) {
    std::puts("loadDefaultSettings(): skipped (fallback mode)");
    std::fflush(stdout);
    return;
  }
  scpi_execute_commandFile(&link_file, "/velmora/cust/sav0");
  // Errors of the start-up file are never reported.
  if (context) scpi_clearWholeErrorQueue(&context->errorQueue);
}

void exit_VL(void) {
  // One exit at a time; a second caller waits for the first to end the process.
  if (exiting.test_and_set()) {
    for (;;) pause();
  }
  printd("exit_VL()\n");
  // Whatever the device layer does below, the daemon ends in time.
  pthread_t watchdog;
  if (pthread_create(&watchdog, nullptr, exitWatchdog, nullptr) == 0) pthread_detach(watchdog);
  // First, so that nothing the daemon started outlives it, and a command
  // waiting for its child gets its answer and lets the executor go.
  shell_end_children(kExitChildGraceMs);
  // Held until the process ends: no command may be halfway through a
  // transfer when the device is stopped and its descriptor closed. A command
  // that holds the executor longer (a sleep, a wait) is not waited for.
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += kExitLockWaitMs * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_mutex_timedlock(&deviceAccessMutex, &deadline) != 0) printd("exit_VL(): executor busy, not waited for\n");
  if (DEVICE_REGISTERED(Device_abort)) Device_abort(debug_device);
  if (DEVICE_REGISTERED(Device_disableAlcLownoise)) Device_disableAlcLownoise(debug_device);
  vlspiClose();
  // A running capture thread of the sampling board stops the board here.
  vlhooks_callRtThreadExit();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

static void* socketLinkHandler(void*) {
  for (;;) Vlsocket_handle(&vlsocket, &link_socket);
  return nullptr;
}

static void* rcmdevFinderHandler(void*) {
  for (;;) vlsocketBcastHandle(&rcmdevFinderSocket);
  return nullptr;
}

static void* hcLinkThread(void*) {
  Vlhc_run(&vlhc, &link_hc);
  return nullptr;
}

static void* consoleLinkHandler(void*) {
  Vlconsole_run(&link_console);
  return nullptr;
}

static void* usbLinkHandler(void*) {
  vlusb_run(&vlusb, &link_usb);
  return nullptr;
}

static void* gpibLinkHandler(void*) {
  vlgpib_run(&vlgpib, &link_gpib);
  return nullptr;
}

// Every 2 s: follow a changed own address, show the battery level, check the
// USB and GPIB presence, and count down the link activity.
static void* ipAddressChangeHandler(void* arg) {
  Device* device = static_cast<Device*>(arg);
  int batteryLevel = -1;
  for (;;) {
    char address[17];
    if (Vlsocket_hasAddressChanged(address)) {
      openSynchronousDeviceAccess();
      hcupdate_ipAddress();
      closeSynchronousDeviceAccess();
      device_config_getLanConfig();
      Vlsocket_reset(&vlsocket);
    }
    batteryLevel = Vlhcupdate_watchBattery(device, batteryLevel);
    vlusb_check_connection(&vlusb, &link_usb, 0);
    vlgpib_check_connection(&vlgpib, &link_gpib, 0);
    openSynchronousDeviceAccess();
    vl_event_indicateLinkActivity(nullptr);
    closeSynchronousDeviceAccess();
    vlstuff_delay_us(2000000);
  }
  return nullptr;
}

void initialize(void) {
  printd("Boot delay (OCXO startup time)... \n");
  double seconds = 0.0;
  device_config_loadBootDelay(&seconds);
  vlstuff_delay_us(static_cast<uint32_t>(seconds * 1000000.0));
  printd("Done. (Boot delay)\n");
  pid = getpid();
  preparePathsAndFiles();
  // While no replacement of this process runs (the status written above has
  // ended): every temporary there is an earlier process's.
  removeKeptFileLeftovers();
  Device* device = Device_create();
  debug_device = device;
  device_config_init();
  makeDir("/velmora/cust/list");
  makeDir("/velmora/cust/flatness");
  printd("Device = %p\n", static_cast<void*>(device));
  // The signal thread's exit closes the SPI device under the device-access
  // lock: both are set up before that thread starts.
  vlspiOpen();
  printd("Initialising SCPI link list...\n");
  scpi_link_initAll(&link_list);
  printd("Done. (Initialising SCPI link list)\n");
  installSignalHandling();
  printd("Initialising Device...\n");
  device_config_getLanConfig();
  device_config_reset_cause = 0;
  if (fallbackEnabled) {
    recovery_device_init(device);
  } else {
    // The engine and the controller board's latch are set before the
    // boards come up: the start-up reaches both.
    measure_install();
    // The run's end is logged with the error's text.
    vlhooks_setErrorCode2Str(scpi_errorCode2Str);
    // The RF boards read the power-detector calibration through hooks.
    calibration_tavo_installHooks();
    vlhooks_setIoupdate(VLCONT_ioupdate);
    const int selftest = Device_init(device);
    printd("Device_init(): self test %d\n", selftest);
  }
  printd("device_init done...\n");
  printd("Initialising HC link...\n");
  Vlhc_init(&vlhc);
  Vlhcupdate_init(&vlhc);
  const bool panel = device_config_usesFp();
  if (panel) {
    printd("    Device with HC\n");
    Vlhc_open(&vlhc, "/dev/vlhc", 0);
    scpi_link_init(&link_list, &link_hc, 256, 256, "HC Front Panel");
    static pthread_t hcThread;
    startLinkThread(&hcThread, hcLinkThread, nullptr, 0x4000);
  } else {
    printd("    Device without HC\n");
  }
  printd("Done. (Initialising HC link)\n");
  // The context lives in this frame, which never returns.
  ScpiContext context{device, {}};
  scpi_parser_init(&context);
  // The legacy set's status byte goes to the GPIB link (quietly nowhere
  // while that is not open).
  vlhooks_setUpdateStb(vlgpib_updateStb);
  if (panel) {
    hcupdate_resetHcCommandParser();
    if (device_config_usesFpStm()) Vlhcupdate_sn(device);
    hcupdate_constants(device);
    hcupdate_settings(device);
  }
  scpi_tree_init();
  scpi_settings_register();
  Device_registerMandatoryFunctions();
  // Uploads cut off by a kill or a power loss left their copies behind.
  scpi_tree_removeLeftParts(device);
  printd("Done. (Initialising Device)\n");
  Vlsocket_open(&vlsocket, device_config_getPort());
  printd("Init console link, processing device defaults command file\n");
  scpi_link_init(&link_list, &link_file, 128, 128, "File");
  scpi_link_init(&link_list, &link_console, 1024, 1024, "Console");
  loadDefaultSettings(device, &context);
  static pthread_t consoleLinkThread;
  startLinkThread(&consoleLinkThread, consoleLinkHandler, nullptr, 0x4000);
  printd("Init socket link\n");
  char socketName[32];
  std::snprintf(socketName, sizeof socketName, "Socket Port %d", device_config_getPort());
  scpi_link_init(&link_list, &link_socket, 1024, 1024, socketName);
  static pthread_t socketLinkThread;
  startLinkThread(&socketLinkThread, socketLinkHandler, nullptr, 0x4000);
  printd("Init VXI links\n");
  scpi_link_init(&link_list, &link_vxiA, 1024, 1024, "VXI-11 Channel A");
  scpi_link_init(&link_list, &link_vxiB, 1024, 1024, "VXI-11 Channel B");
  vl_vxi_link_init(&link_vxiA, &link_vxiB);
  printd("Start VXI thread\n");
  static pthread_t vxiCoreThread;
  startLinkThread(
      &vxiCoreThread,
      [](void*) -> void* {
        vl_vxi_link_run();
        printd("vxiCoreHandler(): vl_device_core_svc() returned, VXI-11 core channel is shut down\n");
        return nullptr;
      },
      nullptr, 0x8000);
  printd("Init USB link...\n");
  scpi_link_init(&link_list, &link_usb, 1024, 1024, "USB");
  if (vlusb_open(&vlusb, "/dev/usbtmc") == 0) {
    static pthread_t usbLinkThread;
    startLinkThread(&usbLinkThread, usbLinkHandler, nullptr, 0x4000);
  }
  printd("Done. (Initialising USB link)\n");
  printd("Init GPIB link...\n");
  if (device_config_usesGPIB()) {
    printd("    Device with GPIB\n");
    scpi_link_init(&link_list, &link_gpib, 1024, 1024, "GPIB");
    if (vlgpib_open(&vlgpib, "/dev/gpib") == 0) {
      static pthread_t gpibLinkThread;
      startLinkThread(&gpibLinkThread, gpibLinkHandler, nullptr, 0x4000);
    }
  } else {
    printd("    Device without GPIB\n");
  }
  printd("Done. (Initialising GPIB link)\n");
  static pthread_t ipAddressChangeThread;
  startLinkThread(&ipAddressChangeThread, ipAddressChangeHandler, device, 0x4000);
  vlsocketBcastOpen(&rcmdevFinderSocket, vlsocketFinderPort(), device);
  static pthread_t rcmdevFinderThread;
  startLinkThread(&rcmdevFinderThread, rcmdevFinderHandler, nullptr, 0x4000);
  scpi_link_checkLinkList(&link_list);
  vlstuff_printMemoryUsage(nullptr, nullptr);
  device_config_reset_cause = 2;
  printd("\nDevice is running!\n");
  for (;;) scpi_execute(&link_list, device, 250);
}
