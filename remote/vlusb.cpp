/*
 * One USB-TMC exchange reads the host's bytes into the link, lets the executor handle them and
 * writes each answer part, setting the more-to-come flag on all but the last. Incoming traffic
 * restarts the presence countdown, and vllink_checkPresence turns a change of presence into one
 * connect or disconnect event under deviceAccessMutex. vlusb_open must succeed first: flush,
 * handle and read all use the descriptor it sets.
 */
#include "remote/vlusb.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "platform/linkdev.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_link.h"
#include "remote/vl_event.h"
#include "remote/vllink.h"

Vlusb vlusb{-1, {0}, {0}};

void vllink_checkPresence(std::atomic<int>* countdown, std::atomic<int>* connected, int traffic, int connectEvent,
                          int disconnectEvent) {
  // Traffic sets 2 so presence survives one silent check: a later check without traffic gives 1,
  // still connected; a second gives 0 and the disconnect event.
  if (traffic) {
    countdown->store(2);
  } else {
    int c = countdown->load();
    // The compare-exchange counts down only above 0, so concurrent checks never go below 0; a
    // failed exchange reloads c.
    while (c > 0 && !countdown->compare_exchange_weak(c, c - 1)) {
    }
  }
  const int want = countdown->load() > 0 ? 1 : 0;
  if (connected->load() == want) return;
  // The change is decided and raised under the lock that handles the event,
  // so two threads cannot raise it twice nor in the wrong order.
  PthreadGuard lock(&deviceAccessMutex);
  // Read again under the lock, as another thread may have changed the countdown since the first
  // test.
  const int now = countdown->load() > 0 ? 1 : 0;
  if (connected->load() == now) return;
  connected->store(now);
  vl_event_handle(nullptr, now ? connectEvent : disconnectEvent);
}

int vlusb_open(Vlusb* usb, const char* path) {
  usb->countdown = 0;
  usb->connected = 0;
  usb->fd = linkdev_open(path, O_RDWR);
  if (usb->fd < 0) {
    std::fputs("vlusb_open() error: could not open the USBTMC character device", stdout);
    std::fflush(stdout);
    return -1;
  }
  if (fallbackEnabled) {
    printd("vlusb_open(): setting fallback SN\n");
    // Zeroed and bounded so snprintf cuts the serial number to DEVICE_CONFIG_SN_SIZE; the length
    // sent includes the terminating NUL.
    char sn[DEVICE_CONFIG_SN_SIZE + 1] = {};
    std::snprintf(sn, sizeof sn, "%s", device_config_getSN());
    linkdev_ioctlBytes(usb->fd, VLUSB_REQ_SET_SN, sn, std::strlen(sn) + 1);
  }
  vlusb_flush(usb);
  return 0;
}

void vlusb_flush(Vlusb* usb) {
  // The descriptor is made non-blocking so the drain stops once nothing is left, then its flags
  // are restored; if F_GETFL fails nothing is drained.
  const int flags = fcntl(usb->fd, F_GETFL);
  if (flags < 0) return;
  fcntl(usb->fd, F_SETFL, flags | O_NONBLOCK);
  char chunk[1024];
  while (linkdev_read(usb->fd, chunk, sizeof chunk) > 0) {
  }
  fcntl(usb->fd, F_SETFL, flags);
}

int vlusb_write(Vlusb* usb, ScpiLink* link) {
  return vllink_writeAnswer(
      link,
      [](void* device, const char* bytes, size_t count, int more) {
        const uint32_t flags = more ? uint32_t{VLUSB_WRITE_MORE} : 0u;
        return linkdev_writeFlags(static_cast<Vlusb*>(device)->fd, bytes, count, flags);
      },
      usb);
}

int vlusb_handle(Vlusb* usb, ScpiLink* link) {
  char* where = nullptr;
  const int room = vlcommOpenCmd(link, &where);
  const ssize_t n = room > 0 ? linkdev_read(usb->fd, where, static_cast<size_t>(room)) : 0;
  // errno is kept before vlcommCloseCmd can change it.
  const int err = errno;
  vlcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
  if (n > 0) vlusb_check_connection(usb, link, 1);
  if (n < 0) {
    // ECANCELED empties the link; EFAULT ends the USB thread, while other read errors still let
    // the link be handled.
    if (err == ECANCELED) vlcommClear(link);
    if (err == EFAULT) return -1;
  }
  int r = 0;
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    r = vlusb_write(usb, link);
  } while (r > 0);
  // A write failing with ECANCELED also empties the link.
  if (r == -1 && errno == ECANCELED) vlcommClear(link);
  return 0;
}

int vlusb_read(Vlusb* usb, int size, char* buffer) {
  if (usb->fd < 0) return -1;
  return static_cast<int>(linkdev_read(usb->fd, buffer, static_cast<size_t>(size)));
}

void vlusb_close(Vlusb* usb) {
  if (usb->fd >= 0) linkdev_close(usb->fd);
  usb->fd = -1;
}

void vlusb_check_connection(Vlusb* usb, ScpiLink*, int traffic) {
  vllink_checkPresence(&usb->countdown, &usb->connected, traffic, VLEV_CONNECT_USB, VLEV_DISCONNECT_USB);
}

void vlusb_run(Vlusb* usb, ScpiLink* link) {
  while (vlusb_handle(usb, link) == 0) {
  }
  printd("usbLinkHandler(): error: USB link halted\n");
}
