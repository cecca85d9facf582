#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/scpi_errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>

#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"

namespace {

constexpr const char* kSscDevice = "vl_ssc_adc_driver";
constexpr const char* kFpgaLog = "/velmora/temp/fpgalog";
constexpr int kPrimaryBits = T_WARNSW | T_PRIMARY;  // 0x40200

std::atomic_ref<int32_t> state_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->vl_ssc_state); }
std::atomic_ref<int32_t> fd_of(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->sscFd); }
bool cancelled(TAVO_ADFPGA* b) { return std::atomic_ref<int32_t>(b->cancel).load() != 0; }

// The send buffer holds the longest command and its NUL, reversed.
int send_one(std::string_view command) {
  std::array<char, TAVO_ADFPGA_COMMAND_MAX + 1> buf{};
  if (command.size() > size_t(TAVO_ADFPGA_COMMAND_MAX)) return kScpiTooMuchData;
  // Reversed with its NUL: the highest index goes on the wire first, so the
  // board sees the text in order and then the NUL.
  const size_t n = command.size() + 1;
  std::copy(command.begin(), command.end(), buf.begin());
  buf[n - 1] = '\0';
  std::reverse(buf.begin(), buf.begin() + long(n));
  return vlspiSend(TAVO_ADFPGA_SLAVE_COMMAND, unsigned(n), 0, buf.data()) == 0 ? 0 : kScpiExecutionError;
}

}  // namespace

int TAVO_ADFPGA_sendFpga(TAVO_ADFPGA* board, const char* command) {
  (void)board;
  if (!command) return kScpiExecutionError;
  const size_t len = strnlen(command, TAVO_ADFPGA_COMMAND_MAX + 1);
  if (len > size_t(TAVO_ADFPGA_COMMAND_MAX)) return kScpiTooMuchData;
  return send_one(std::string_view(command, len));
}

int TAVO_ADFPGA_fpgaCommandsImmediate(TAVO_ADFPGA* board, const char* list) {
  (void)board;
  if (!list || !*list) return 0;
  const std::string_view all(list);
  // A command that does not fit the send buffer refuses the whole list before
  // anything reaches the board: a half-sent set-up is worse than none.
  for (size_t pos = 0;;) {
    const size_t comma = all.find(',', pos);
    const size_t end = comma == std::string_view::npos ? all.size() : comma;
    if (end - pos > size_t(TAVO_ADFPGA_COMMAND_MAX)) return kScpiTooMuchData;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  int rc = 0;
  for (size_t pos = 0; pos < all.size();) {
    const size_t comma = all.find(',', pos);
    const size_t end = comma == std::string_view::npos ? all.size() : comma;
    if (send_one(all.substr(pos, end - pos)) != 0) rc = kScpiExecutionError;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;  // an empty tail after the last comma sends nothing
  }
  return rc;
}

int TAVO_ADFPGA_fpgaCommandF(TAVO_ADFPGA* board, const char* format, ...) {
  char buf[TAVO_ADFPGA_COMMANDF_MAX + 1];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0 || n > TAVO_ADFPGA_COMMANDF_MAX) {
    fprintf(stderr, "TAVO_ADFPGA_fpgaCommandF(): error(): commands exceed FPGA SPI buffer size\n");
    return kScpiOutOfMemory;
  }
  return TAVO_ADFPGA_fpgaCommandsImmediate(board, buf);
}

int TAVO_ADFPGA_receiveFpga(TAVO_ADFPGA* board, char* buffer, int32_t length, int poll) {
  if (!buffer || length <= 0) return kScpiExecutionError;
  const unsigned mode = board->version < 3 ? unsigned(VLSPI_MODE_ADFPGA_SAMPLES) : 0u;
  uint32_t wait_us = 20000;
  uint32_t waited_us = 0;
  for (;;) {
    if (poll) {
      vlstuff_delay_us(wait_us);
      waited_us += wait_us;
      wait_us *= 2;
    }
    if (vlspiRecv(TAVO_ADFPGA_SLAVE_REPLY, 0, unsigned(length), mode, buffer) != 0) return kScpiExecutionError;
    // The first byte on the wire lands last; 0 there means "not filled yet".
    if (!poll || buffer[length - 1] != 0 || waited_us > 999999) break;
  }
  std::reverse(buffer, buffer + length);
  return 0;
}

void TAVO_ADFPGA_enterPrimary(void) {
  rt_task_shadow(nullptr, nullptr, 0, T_FPU);
  rt_task_set_mode(0, kPrimaryBits, nullptr);
}

void TAVO_ADFPGA_leavePrimary(void) { rt_task_set_mode(kPrimaryBits, 0, nullptr); }

int TAVO_ADFPGA_listenSsc_nonrt(TAVO_ADFPGA* board, int32_t bytes, uint32_t timeout_us) {
  board->sscExpectedBytes = 0;
  // The abort is ending this activity: a new transfer would wait for data
  // that never comes.
  if (cancelled(board)) return kScpiExecutionError;
  const int fd = rt_dev_open(kSscDevice, O_RDWR);
  if (fd <= 0) {
    fd_of(board).store(-1);
    printd("TAVO_ADFPGA_listenSsc_nonrt(): failed to open SSC AD device node! errno=%d\n", fd < 0 ? -fd : 0);
    return kScpiExecutionError;
  }
  fd_of(board).store(fd);
  char line[64];
  const int n = snprintf(line, sizeof line, "%u,%u,%u,%u\n", unsigned(bytes), 0u, 2u, 1u);
  rt_dev_write(fd, line, size_t(n));
  rt_dev_ioctl(fd, TAVO_ADFPGA_SSC_TIMEOUT, (unsigned long)timeout_us);
  TAVO_ADFPGA_enterPrimary();
  rt_dev_read(fd, nullptr, 0);
  TAVO_ADFPGA_leavePrimary();
  board->sscExpectedBytes = bytes;
  // An abort that ran while we armed must not be undone: its cancel request
  // may have hit the device before the transfer existed, so the state is the
  // only thing that stops the reader.
  state_of(board).store(TAVO_ADFPGA_SSC_LISTENING);
  if (cancelled(board)) state_of(board).store(TAVO_ADFPGA_SSC_CANCELLED);
  return 0;
}

int TAVO_ADFPGA_receiveSsc_rt(TAVO_ADFPGA* board, void* buffer, int32_t maxBytes, int32_t* received) {
  *received = 0;
  int32_t s = state_of(board).load();
  // A cancel between the test and the update must win, hence the exchange.
  do {
    if (s != TAVO_ADFPGA_SSC_LISTENING && s != TAVO_ADFPGA_SSC_RECEIVING) return 0;
  } while (!state_of(board).compare_exchange_weak(s, TAVO_ADFPGA_SSC_RECEIVING));
  const size_t n = size_t(std::max<int32_t>(maxBytes, 0)) & ~size_t(3);
  const ssize_t r = rt_dev_read(fd_of(board).load(), buffer, n);
  if (r < 0) return kScpiTimeOut;
  board->sscExpectedBytes -= int32_t(r);
  *received = int32_t(r);
  return 0;
}

int TAVO_ADFPGA_cancelSsc(TAVO_ADFPGA* board) {
  state_of(board).store(TAVO_ADFPGA_SSC_CANCELLED);
  rt_dev_ioctl(fd_of(board).load(), TAVO_ADFPGA_SSC_CANCEL, 0ul);
  return 0;
}

int TAVO_ADFPGA_closeSsc(TAVO_ADFPGA* board) {
  const int fd = fd_of(board).exchange(-1);
  if (fd > 0) rt_dev_close(fd);
  state_of(board).store(TAVO_ADFPGA_SSC_CLOSED);
  return 0;
}

int TAVO_ADFPGA_receiveAll(TAVO_ADFPGA* board, void* buffer, int32_t maxBytes, int32_t* received, int watchCancel) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  int rc = 0;
  for (;;) {
    if (watchCancel && cancelled(board)) break;
    int32_t got = 0;
    TAVO_ADFPGA_enterPrimary();
    rc = TAVO_ADFPGA_receiveSsc_rt(board, out + total, maxBytes - total, &got);
    TAVO_ADFPGA_leavePrimary();
    total += got;
    if (rc != 0 || got == 0) break;
  }
  *received = total;
  return rc;
}

void TAVO_ADFPGA_logTimeout(const char* first, const char* second, int toDebug) {
  char path[512];
  if (FILE* f = fopen(fsroot_path_buf(kFpgaLog, path, sizeof path), "a")) {
    fputs(first, f);
    fputs(second, f);
    fclose(f);
  }
  if (toDebug) {
    printd("%s", first);
    printd("%s", second);
  }
}

int TAVO_ADFPGA_error(TAVO_ADFPGA* board, int code, const char* message) {
  (void)board;
  return globalErrorHandler(code, message);
}
