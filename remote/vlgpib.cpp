/*
 * Serves SCPI over a GPIB character device. vlgpib_open opens the device and resets the presence
 * state. vlgpib_run calls vlgpib_handle forever: it reads one block of command bytes into the
 * link's command buffer and decodes the count and the END, GET and SIGNAL flags of the driver's
 * result word. It then runs the executor and writes answers to the device for as long as
 * vlgpib_write returns a positive value. gpibState records the step reached as a number. Status
 * bytes and GET acknowledgements go to the driver as ioctl requests.
 */
#include "remote/vlgpib.h"

#include <errno.h>
#include <fcntl.h>

#include "foundation/printd.h"
#include "foundation/vlstuff.h"
#include "platform/linkdev.h"
#include "remote/scpi_link.h"
#include "remote/vl_event.h"
#include "remote/vllink.h"
#include "remote/vlusb.h"

// fd stays -1 until opened; the helpers below then do nothing or return -1.
Vlgpib vlgpib{-1, {0}, {0}};
std::atomic<int> gpibState{0};

namespace {

constexpr uint32_t kRetryDelayUs = 100000;
constexpr uint32_t kFaultDelayUs = 1000000;

void clearLink(ScpiLink* link) {
  printd("vlgpib_handle(): clear\n");
  vlcommClear(link);
  printd("vlgpib_handle(): clear done\n");
}

// Fetches the signals the driver did not handle until it has none left.
void fetchSignals(Vlgpib* gpib) {
  printd("%d vlgpib_handle(): received a signal not handled in the GPIB kernel module\n",
         static_cast<int>(vl_abstime_ms()));
  for (;;) {
    unsigned char signal[2] = {0, 0};
    // A failed request would leave the pair unchanged for ever.
    if (linkdev_ioctlBytes(gpib->fd, VLGPIB_REQ_SIGNAL, signal, sizeof signal) < 0) return;
    printd("        source: %d, mask: %d\n", signal[0], signal[1]);
    // An all-zero pair means the driver has no signals left.
    if (signal[0] == 0 && signal[1] == 0) return;
  }
}

}  // namespace

int vlgpib_open(Vlgpib* gpib, const char* path) {
  gpib->countdown = 0;
  gpib->connected = 0;
  gpib->fd = linkdev_open(path, O_RDWR);
  if (gpib->fd < 0) {
    printd("could not open the GPIB character device\n");
    return -1;
  }
  return 0;
}

int vlgpib_write(Vlgpib* gpib, ScpiLink* link) {
  return vllink_writeAnswer(
      link,
      [](void* device, const char* bytes, size_t count, int) {
        // 200 and 201 bracket the blocking write, so a write that never returns leaves gpibState
        // at 200.
        gpibState = 200;
        const ssize_t w = linkdev_write(static_cast<Vlgpib*>(device)->fd, bytes, count);
        gpibState = 201;
        return w;
      },
      gpib);
}

int vlgpib_handle(Vlgpib* gpib, ScpiLink* link) {
  gpibState = 1;
  char* where = nullptr;
  const int room = vlcommOpenCmd(link, &where);
  gpibState = 2;
  // With no room the command is still closed with zero bytes, so open and close stay paired, and
  // pending answers are still written below.
  if (room <= 0) {
    printd("vlgpib_handle() error: vlcommOpenCmd() returned 0, retrying...\n");
    vlstuff_delay_us(kRetryDelayUs);
    vlcommCloseCmd(link, 0);
    gpibState = 100;
  } else {
    gpibState = 3;
    const int result = vlgpib_read(gpib, room, where);
    // errno is saved at once, before printd or the link calls below can change it.
    const int err = errno;
    gpibState = 4;
    if (result == -1) {
      vlcommCloseCmd(link, 0);
      // ECANCELED clears the link; EFAULT makes vlgpib_runOnce wait a second before the next pass.
      if (err == ECANCELED) clearLink(link);
      if (err == EFAULT) return -1;
    } else {
      const uint32_t word = static_cast<uint32_t>(result);
      const int count = static_cast<int>(word & VLGPIB_RESULT_COUNT);
      // State starts at 4 and adds 1 for END, 2 for GET and 4 for SIGNAL, then 8: END and GET give
      // 4+1+2+8 = 15.
      int state = 4;
      if (word & VLGPIB_RESULT_END) {
        state += 1;
        vlcommEndCmd(link, count);
      }
      if (word & VLGPIB_RESULT_GET) state += 2;
      if (word & VLGPIB_RESULT_SIGNAL) {
        state += 4;
        fetchSignals(gpib);
      }
      gpibState = state + 8;
      vlcommCloseCmd(link, count);
      gpibState = 100;
      // A GET raises the event, is acknowledged to the driver and counts as traffic; otherwise
      // only a nonzero byte count counts.
      if (word & VLGPIB_RESULT_GET) {
        gpibState = 101;
        vlcommEvent(link, VLEV_GET);
        vlgpib_sendAckGet(gpib);
        gpibState = 102;
        vlgpib_check_connection(gpib, link, 1);
      } else if (count > 0) {
        vlgpib_check_connection(gpib, link, 1);
      }
    }
  }
  int r = 0;
  do {
    gpibState = 103;
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    gpibState = 104;
    r = vlgpib_write(gpib, link);
  } while (r > 0);
  // A device clear seen while answering also clears the link.
  if (r == -1 && errno == ECANCELED) clearLink(link);
  return 0;
}

void vlgpib_sendStb(Vlgpib* gpib, int value) {
  if (gpib->fd < 0) return;
  linkdev_ioctlValue(gpib->fd, VLGPIB_REQ_STB, value);
}

void vlgpib_sendAckGet(Vlgpib* gpib) {
  if (gpib->fd < 0) return;
  linkdev_ioctlValue(gpib->fd, VLGPIB_REQ_ACK_GET, 0);
}

int vlgpib_read(Vlgpib* gpib, int size, char* buffer) {
  if (gpib->fd < 0) return -1;
  // Returns the driver's result word, or -1 when the device is not open.
  return static_cast<int>(linkdev_readCounted(gpib->fd, buffer, static_cast<size_t>(size), VLGPIB_READ_FLAGS));
}

void vlgpib_close(Vlgpib* gpib) {
  if (gpib->fd >= 0) linkdev_close(gpib->fd);
  gpib->fd = -1;
}

void vlgpib_check_connection(Vlgpib* gpib, ScpiLink*, int traffic) {
  // The countdown and connected fields hold the presence state that raises the GPIB connect and
  // disconnect events.
  vllink_checkPresence(&gpib->countdown, &gpib->connected, traffic, VLEV_CONNECT_GPIB, VLEV_DISCONNECT_GPIB);
}

void vlgpib_runOnce(Vlgpib* gpib, ScpiLink* link) {
  if (vlgpib_handle(gpib, link) != 0) vlstuff_delay_us(kFaultDelayUs);
}

void vlgpib_run(Vlgpib* gpib, ScpiLink* link) {
  for (;;) vlgpib_runOnce(gpib, link);
}

void vlgpib_updateStb(int value) { vlgpib_sendStb(&vlgpib, value); }
