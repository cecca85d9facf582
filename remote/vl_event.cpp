/*
 * Turns link events into the set of active links in global_activeLinks and into the indications
 * that hang off it: the USB, GPIB and LAN connection updates, and the remote LED. VXI-11 links
 * count as active while a countdown of ticks runs. vl_event_indicateLinkActivity turns use and
 * silence into connect and disconnect events for vl_event_handle. Device clear and trigger events
 * go to the device entries when these are registered.
 */
#include "remote/vl_event.h"

#include <array>
#include <cstring>
#include <string_view>

#include "remote/anritsu.h"
#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "remote/scpi_link.h"

int global_activeLinks;
int vxiALinkActivity;
int vxiBLinkActivity;

namespace {

// Ticks without use before a VXI link counts as idle: at one tick per 2-s watch, about 10 s.
constexpr int kVxiActivityUnits = 5;

constexpr std::array<std::string_view, 13> kNames = {
    "VLEV_NULL",           "VLEV_CONNECT_LAN",    "VLEV_DISCONNECT_LAN",  "VLEV_CONNECT_USB", "VLEV_DISCONNECT_USB",
    "VLEV_CONNECT_GPIB",   "VLEV_DISCONNECT_GPIB", "VLEV_CONNECT_VXIA",   "VLEV_DISCONNECT_VXIA",
    "VLEV_CONNECT_VXIB",   "VLEV_DISCONNECT_VXIB", "VLEV_CLEAR",           "VLEV_GET",
};

Device* deviceOf() { return debug_device; }

}  // namespace

int VL_EVENT_toString(char* buffer, int event) {
  // Events outside the table give "(unknown)", nine bytes with the NUL.
  std::string_view name = (event >= 0 && event < static_cast<int>(kNames.size())) ? kNames[event] : "(unknown)";
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return static_cast<int>(name.size());
}

int vl_event_handle(ScpiLink* link, int event) {
  // A zero result means the event was taken there, and neither the link set nor the indications
  // change.
  if (ANRITSU_handleEvent(&anritsu, link, event) == 0) return 0;

  const int old = global_activeLinks;
  int now = old;
  switch (event) {
    case VLEV_CONNECT_LAN: now |= VL_ACTIVE_LAN; break;
    case VLEV_DISCONNECT_LAN: now &= ~VL_ACTIVE_LAN; break;
    case VLEV_CONNECT_USB:
      hcupdate_connectUsb();
      now |= VL_ACTIVE_USB;
      break;
    case VLEV_DISCONNECT_USB:
      hcupdate_disconnectUsb();
      now &= ~VL_ACTIVE_USB;
      break;
    case VLEV_CONNECT_GPIB:
      hcupdate_connectGpib();
      now |= VL_ACTIVE_GPIB;
      break;
    case VLEV_DISCONNECT_GPIB:
      hcupdate_disconnectGpib();
      now &= ~VL_ACTIVE_GPIB;
      break;
    case VLEV_CONNECT_VXIA: now |= VL_ACTIVE_VXIA; break;
    case VLEV_DISCONNECT_VXIA: now &= ~VL_ACTIVE_VXIA; break;
    case VLEV_CONNECT_VXIB: now |= VL_ACTIVE_VXIB; break;
    case VLEV_DISCONNECT_VXIB: now &= ~VL_ACTIVE_VXIB; break;
    case VLEV_CLEAR:
      if (DEVICE_REGISTERED(Device_clear)) Device_clear(deviceOf());
      break;
    case VLEV_GET:
      if (DEVICE_REGISTERED(Device_triggerImmediate)) Device_triggerImmediate(deviceOf());
      break;
    default: break;
  }

  // The LAN line follows the whole group of LAN, VXI A and VXI B (0x19). With VXI A active (0x08),
  // a LAN connect makes 0x09 and calls nothing, since the group was already on.
  if ((now & VL_ACTIVE_LAN_GROUP) && !(old & VL_ACTIVE_LAN_GROUP)) {
    printd("vl_event_handle(): hcupdate_connectLan()\n");
    hcupdate_connectLan();
  } else if (!(now & VL_ACTIVE_LAN_GROUP) && (old & VL_ACTIVE_LAN_GROUP)) {
    printd("vl_event_handle(): hcupdate_disconnectLan()\n");
    hcupdate_disconnectLan();
  }

  // The remote LED is on while any link is active, and it changes only on the step between no
  // links and some.
  if (old == 0 && now != 0) {
    Device_enableLedRemote(deviceOf());
  } else if (old != 0 && now == 0) {
    Device_disableLedRemote(deviceOf());
  }
  global_activeLinks = now;
  return 0;
}

void vl_event_indicateLinkActivity(ScpiLink* link) {
  const int oldA = vxiALinkActivity;
  const int oldB = vxiBLinkActivity;
  if (link == &link_vxiA) {
    vxiALinkActivity = kVxiActivityUnits;
    printd("vl_event_indicateLinkActivity(): VXI A active\n");
  } else if (link == &link_vxiB) {
    vxiBLinkActivity = kVxiActivityUnits;
    printd("vl_event_indicateLinkActivity(): VXI B active\n");
  } else if (!link) {
    // Null is the periodic tick: each running countdown drops by one, and the one that reaches 0
    // makes its link idle.
    if (vxiALinkActivity > 0 && --vxiALinkActivity == 0) printd("vl_event_indicateLinkActivity(): VXI A idle\n");
    if (vxiBLinkActivity > 0 && --vxiBLinkActivity == 0) printd("vl_event_indicateLinkActivity(): VXI B idle\n");
  }
  // Comparing with the values from before decides the edge. A use while the countdown runs only
  // resets it to five and sends no event.
  if (oldA == 0 && vxiALinkActivity != 0) {
    vl_event_handle(link, VLEV_CONNECT_VXIA);
  } else if (oldA != 0 && vxiALinkActivity == 0) {
    vl_event_handle(link, VLEV_DISCONNECT_VXIA);
  }
  if (oldB == 0 && vxiBLinkActivity != 0) {
    vl_event_handle(link, VLEV_CONNECT_VXIB);
  } else if (oldB != 0 && vxiBLinkActivity == 0) {
    vl_event_handle(link, VLEV_DISCONNECT_VXIB);
  }
}
