/*
 * Drives the front-panel link. Vlhc_open opens a read and a write descriptor on the device, then
 * picks the panel type: STM when the configuration asks for it, otherwise an AT91 panel that must
 * answer *IDN? with a fixed line. The panel thread runs Vlhc_run, which calls Vlhc_handle over and
 * over. Each call waits for input, passes a command to the ScpiLink parser and writes each answer
 * on the answer port. Other threads push lines with Vlhc_writeAsync, and writeMutex keeps each
 * port switch and its write together. A failure sets failed and signals wakeFd, which ends the
 * panel thread's wait so that Vlhc_run closes the descriptors.
 */
#include "remote/vlhc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "platform/linkdev.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"

Vlhc vlhc;

namespace {

// Compared with the first 13 bytes of the panel's reply: 12 characters plus the newline, which is
// kAt91AnswerLength.
constexpr char kAt91Answer[] = "HC0000000000\n";
constexpr int kAt91AnswerLength = 13;
// 200 polls of 10 ms each give the 2 s limit of readIdentification.
constexpr int kIdentWaitRounds = 200;  // of 10 ms

// exchange(-1) swaps each descriptor out atomically, so a second call, or a thread loading the
// field at the same moment, sees -1 and each descriptor is closed only once; wakeFd is not touched
// and lives on across reopen attempts.
void closeFds(Vlhc* hc) {
  for (std::atomic<int>* fd : {&hc->readFd, &hc->writeFd}) {
    int old = fd->exchange(-1);
    if (old >= 0) linkdev_close(old);
  }
}

// The flag is set before the eventfd write, so a select woken by the write finds failed already
// set; Vlhc_handle also checks the flag before and after its wait.
void markFailed(Vlhc* hc) {
  hc->failed.store(1);
  uint64_t one = 1;
  if (hc->wakeFd >= 0 && write(hc->wakeFd, &one, sizeof one) < 0) {
    // the flag alone still stops the next exchange
  }
}

// Waits at most 2 s for the panel's identification instead of blocking for
// ever on a panel that stays silent.
int readIdentification(Vlhc* hc, char* buffer, int size) {
  for (int i = 0; i < kIdentWaitRounds; ++i) {
    pollfd p{hc->readFd.load(), POLLIN, 0};
    // The first readable poll returns whatever linkdev_read gives, which can be 0 or negative;
    // Vlhc_open treats only a positive count as a reply.
    if (poll(&p, 1, 10) > 0) return static_cast<int>(linkdev_read(p.fd, buffer, static_cast<size_t>(size)));
  }
  return -1;
}

}  // namespace

// wakeFd starts at -1 so that Vlhc_open creates the eventfd on its first attempt only.
void Vlhc_init(Vlhc* hc) {
  hc->readFd = -1;
  hc->writeFd = -1;
  pthread_mutex_init(&hc->writeMutex, nullptr);
  hc->txPort = 0;
  hc->stm = 0;
  hc->displayDisabled = 0;
  hc->asyncFill = 0;
  std::memset(hc->asyncBuf, 0, sizeof hc->asyncBuf);
  hc->failed = 0;
  hc->wakeFd = -1;
}

// Makes retries+1 attempts, reopening both descriptors each time, with a 2 s pause between failed
// attempts. With retries = 2 an AT91 search can take about 3 × 2 s of identification waits plus 2
// × 2 s of pauses.
int Vlhc_open(Vlhc* hc, const char* path, int retries) {
  hc->stm = 0;
  for (int attempt = 0; attempt <= retries; ++attempt) {
    // failed is cleared before the probe because Vlhc_writeAsync refuses to write on a failed
    // link.
    hc->failed = 0;
    hc->txPort = 0;
    hc->writeFd = linkdev_open(path, O_WRONLY);
    hc->readFd = linkdev_open(path, O_RDONLY);
    if (hc->wakeFd < 0) hc->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // An STM panel is taken on the configuration's word alone: there is no identification
    // exchange, and the open results are not checked.
    if (device_config_usesFpStm()) {
      printd("Vlhc_open(): select STM mode\n");
      hc->stm = 1;
      linkdev_ioctl(hc->writeFd, VLHC_REQ_STM_MODE, nullptr);
      return 0;
    }
    if (!device_config_usesFpAt91()) {
      printd("Vlhc_open(): no frontpanel installed\n");
      Vlhc_close(hc);
      return -1;
    }
    linkdev_ioctl(hc->writeFd, VLHC_REQ_AT91_IDN, nullptr);
    // Vlhc_writeAsync switches to port 1 before writing the query, so txPort is 1 until the
    // HC-mode branch resets it.
    Vlhc_writeAsync(hc, 6, "*IDN?\n");
    char answer[256] = {};
    // Reading at most 255 bytes keeps the last byte of the zeroed array as a terminator.
    int n = readIdentification(hc, answer, 255);
    if (n > 0) {
      // Cutting the reply after 13 bytes lets a longer reply still match when its start is the
      // expected line.
      answer[kAt91AnswerLength] = '\0';
      if (std::strcmp(answer, kAt91Answer) == 0) {
        printd("Vlhc_open(): got HC *IDN? response without port byte\n");
        printd("Vlhc_open(): select HC mode\n");
        linkdev_ioctl(hc->writeFd, VLHC_REQ_HC_MODE, nullptr);
        hc->txPort = 0;
        return 0;
      }
    }
    // A timeout, an empty read or any other reply closes both descriptors before the next attempt.
    Vlhc_close(hc);
    if (attempt < retries) vlstuff_delay_us(2000000);
  }
  return -1;
}

int Vlhc_handle(Vlhc* hc, ScpiLink* link) {
  // The descriptor is loaded once, so the select set and the later read use the same number even
  // if closeFds swaps the field meanwhile.
  const int readFd = hc->readFd.load();
  if (readFd < 0 || hc->writeFd.load() < 0 || hc->failed.load()) return -1;
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(readFd, &set);
    int top = readFd;
    if (hc->wakeFd >= 0) {
      FD_SET(hc->wakeFd, &set);
      if (hc->wakeFd > top) top = hc->wakeFd;
    }
    // There is no timeout: only input, a wake through wakeFd or an error ends the wait.
    int r = select(top + 1, &set, nullptr, nullptr, nullptr);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Read only what select reported: a blocking read here would hold the
    // write mutex and stall every push.
    if (r < 0 || hc->failed.load() || (hc->wakeFd >= 0 && FD_ISSET(hc->wakeFd, &set))) return -1;
    if (FD_ISSET(readFd, &set)) break;
  }
  char* where = nullptr;
  // vlcommOpenCmd supplies the write position and free room in the link's command buffer; with no
  // room the read is skipped and count stays 0.
  int room = vlcommOpenCmd(link, &where);
  // The mutex is held across the read and the port query, so no push write can fall between them.
  pthread_mutex_lock(&hc->writeMutex);
  int count = room > 0 ? static_cast<int>(linkdev_read(readFd, where, static_cast<size_t>(room))) : 0;
  // errno is saved at once, before the unlock and vlcommCloseCmd can overwrite it.
  const int readErrno = errno;
  // A failed read is settled before the port query, so no negative length
  // reaches the reply buffer.
  if (count <= 0) {
    pthread_mutex_unlock(&hc->writeMutex);
    // Closing the command with 0 bytes discards it, so the parser never sees a failed or empty
    // read.
    vlcommCloseCmd(link, 0);
    // A device that is gone would report readable for ever.
    if (count < 0 && (readErrno == EIO || readErrno == EBADF)) {
      markFailed(hc);
      return -1;
    }
    return 0;
  }
  // Only an STM panel tags incoming bytes with their port; an AT91 panel's input always goes to
  // the parser.
  if (hc->stm) {
    int port = hc->txPort;
    linkdev_ioctl(hc->writeFd.load(), VLHC_REQ_RX_PORT, &port);
    if (port == 1) {
      char text[VLHC_ASYNC_SIZE * 8 + 1];
      int shown = count < static_cast<int>(sizeof text) - 1 ? count : static_cast<int>(sizeof text) - 1;
      std::memcpy(text, where, static_cast<size_t>(shown));
      text[shown] = '\0';
      printd("Vlhc_handle(): received data on taskit port: <%s>\n", text);
      // One byte is kept for the terminator: with 20 bytes stored, an 11-byte chunk fits (20 + 11
      // = 31 ≤ 31) and the terminator lands at index 31, but a 12-byte chunk is dropped whole.
      if (hc->asyncFill + count <= VLHC_ASYNC_SIZE - 1) {
        std::memcpy(hc->asyncBuf + hc->asyncFill, where, static_cast<size_t>(count));
        hc->asyncFill += count;
        hc->asyncBuf[hc->asyncFill] = '\0';
      } else {
        std::fputs("Vlhc_handle() error: master taskit buffer full\n", stderr);
      }
      pthread_mutex_unlock(&hc->writeMutex);
      // Port-1 bytes close the command empty, so they reach only asyncBuf and never the parser.
      vlcommCloseCmd(link, 0);
      return 0;
    }
  }
  pthread_mutex_unlock(&hc->writeMutex);
  vlcommCloseCmd(link, count);
  int more = 0;
  int result = 0;
  // Each turn runs the parser, waits until it has finished, takes one answer, and repeats while
  // vlcommPeekAns reports more.
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    char* answer = nullptr;
    int n = vlcommPeekAns(link, &answer, &more);
    printd("Vlhc_handle(): locking write_mutex for writing...\n");
    pthread_mutex_lock(&hc->writeMutex);
    printd("Vlhc_handle(): locked write_mutex for writing\n");
    // After one failed write, result stays -1 and the remaining answers are still taken from the
    // link but not written.
    if (n > 0 && result == 0) {
      Vlhc_setTxPort(hc, 2);
      if (linkdev_write(hc->writeFd.load(), answer, static_cast<size_t>(n)) != n) {
        markFailed(hc);
        result = -1;
      }
    }
    pthread_mutex_unlock(&hc->writeMutex);
    printd("Vlhc_handle(): unlocked write_mutex for writing\n");
    // The answer is cleared even when it was not written, so the loop always ends.
    vlcommClearAns(link, n, &more);
  } while (more);
  return result;
}

void Vlhc_close(Vlhc* hc) {
  // Closing under writeMutex means no Vlhc_writeAsync or answer write is halfway through a write
  // on a descriptor being closed.
  PthreadGuard lock(&hc->writeMutex);
  closeFds(hc);
}

// A null record counts as not connected, which lets callers pass an uninitialised pointer.
int Vlhc_connected(Vlhc* hc) {
  return hc && hc->readFd.load() >= 0 && hc->writeFd.load() >= 0 && !hc->failed.load();
}

// The ioctl is skipped when the port is unchanged; port 1 selects the asynchronous channel and any
// other value the answer channel. Because Vlhc_open sets txPort to 0, the first write after an
// open always issues the ioctl.
void Vlhc_setTxPort(Vlhc* hc, uint8_t port) {
  if (port == hc->txPort) return;
  linkdev_ioctl(hc->writeFd.load(), port == 1 ? VLHC_REQ_TX_ASYNC : VLHC_REQ_TX_ANSWER, nullptr);
  hc->txPort = port;
}

int Vlhc_writeAsync(Vlhc* hc, int length, const char* bytes) {
  if (!hc || !Vlhc_connected(hc)) return -1;
  PthreadGuard lock(&hc->writeMutex);
  const int fd = hc->writeFd.load();
  // The descriptor is checked again under the lock because closeFds may have run between the
  // connected check and the lock.
  if (fd < 0) return -1;
  Vlhc_setTxPort(hc, 1);
  // A short write counts as a failure, like an error.
  if (linkdev_write(fd, bytes, static_cast<size_t>(length)) != length) {
    std::puts("Vlhc_writeAsync() error: write() failed (maybe no front panel installed?)");
    std::puts("Vlhc_writeAsync() error: write() failed, closing link");
    std::fflush(stdout);
    markFailed(hc);
    return -1;
  }
  return 0;
}

// Reads without writeMutex and without the failed check, so it works on a link marked failed until
// it is closed.
int Vlhc_read(Vlhc* hc, int size, char* buffer) {
  const int fd = hc->readFd.load();
  if (fd < 0 || hc->writeFd.load() < 0) return -1;
  return static_cast<int>(linkdev_read(fd, buffer, static_cast<size_t>(size)));
}

void Vlhc_run(Vlhc* hc, ScpiLink* link) {
  while (Vlhc_handle(hc, link) == 0) {
  }
  printd("Error in HC link, closing link\n");
  Vlhc_close(hc);
}
