// Link events: connection changes, device clears and group execute triggers
// of the remote links, the set of active links behind the remote LED and the
// panel's connection lines.
#pragma once

struct ScpiLink;

enum VL_EVENT {
  VLEV_NULL = 0,
  VLEV_CONNECT_LAN = 1,
  VLEV_DISCONNECT_LAN = 2,
  VLEV_CONNECT_USB = 3,
  VLEV_DISCONNECT_USB = 4,
  VLEV_CONNECT_GPIB = 5,
  VLEV_DISCONNECT_GPIB = 6,
  VLEV_CONNECT_VXIA = 7,
  VLEV_DISCONNECT_VXIA = 8,
  VLEV_CONNECT_VXIB = 9,
  VLEV_DISCONNECT_VXIB = 10,
  VLEV_CLEAR = 11,
  VLEV_GET = 12,
};

// Bits of global_activeLinks.
enum {
  VL_ACTIVE_LAN = 0x01,
  VL_ACTIVE_USB = 0x02,
  VL_ACTIVE_GPIB = 0x04,
  VL_ACTIVE_VXIA = 0x08,
  VL_ACTIVE_VXIB = 0x10,
  VL_ACTIVE_LAN_GROUP = 0x19,
};

// Written under the device-access lock only.
extern int global_activeLinks;
extern int vxiALinkActivity;
extern int vxiBLinkActivity;

// Caller holds the device-access lock. Returns 0.
int vl_event_handle(ScpiLink* link, int event);
// link_vxiA / link_vxiB: that link was used; null: one tick of the 2-s watch.
// Caller holds the device-access lock.
void vl_event_indicateLinkActivity(ScpiLink* link);
// Copies the event's name (NUL included) into buffer (room for 21 bytes) and
// returns its length.
int VL_EVENT_toString(char* buffer, int event);
