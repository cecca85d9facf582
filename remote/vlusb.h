// The USB-TMC link on /dev/usbtmc: one exchange per call of the link
// thread (read into the link, wake the executor, write the answers back),
// device clears from the host, and the presence bookkeeping from the
// traffic, shared with the GPIB link.
#pragma once
#include <atomic>

struct ScpiLink;

enum : unsigned {
  VLUSB_REQ_SET_SN = 0xD101,
  VLUSB_WRITE_MORE = 0x40000000,
};

// The presence fields are written by the link thread and by the address
// watch.
struct Vlusb {
  int fd;                      // -1 when not open
  std::atomic<int> countdown;  // 2 after traffic, one less per check
  std::atomic<int> connected;  // 0 or 1
};

extern Vlusb vlusb;

int vlusb_open(Vlusb* usb, const char* path);
void vlusb_flush(Vlusb* usb);
// 0, or -1 to end the USB thread (EFAULT).
int vlusb_handle(Vlusb* usb, ScpiLink* link);
// The link's more-to-come flag, or -1 after a failed write.
int vlusb_write(Vlusb* usb, ScpiLink* link);
int vlusb_read(Vlusb* usb, int size, char* buffer);
void vlusb_close(Vlusb* usb);
void vlusb_check_connection(Vlusb* usb, ScpiLink* link, int traffic);
// The USB thread's body: exchanges until EFAULT.
void vlusb_run(Vlusb* usb, ScpiLink* link);

// One presence check of an interface: traffic 1 restarts the countdown,
// traffic 0 counts it down; a change of the connected state raises the
// connect or disconnect event without a link, once.
void vllink_checkPresence(std::atomic<int>* countdown, std::atomic<int>* connected, int traffic, int connectEvent,
                          int disconnectEvent);
