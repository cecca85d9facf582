// The front-panel pushes. Every push is a real function; its body hands the
// push with its arguments to one sink, which the front-panel link sets when
// it opens. Without a sink a push sends nothing and answers its unset value
// (0 for every push; the display switches -241 and the EEPROM query -241,
// as with no panel connected), so callers never test for a missing push.
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

struct Device;

// A table entry handed to a typed sender, stored untyped; the sink turns it
// back into the type the push's signature names (hcupdate_entryAs).
typedef void (*HcupdateEntry)(void);

template <class F>
inline HcupdateEntry hcupdate_entryOf(F entry) {
  return reinterpret_cast<HcupdateEntry>(entry);
}
template <class F>
inline F hcupdate_entryAs(HcupdateEntry entry) {
  return reinterpret_cast<F>(entry);
}

// The arguments of one push; fields a push does not take stay zero.
struct HcupdateArgs {
  Device* device;
  const char* text;      // the line, the raw bytes, a typed sender's header or member text
  int value;             // battery level, byte count of Vlhcupdate_n
  int* out;              // answer of Vlhcupdate_getEepromWriteCycles
  HcupdateEntry entry;   // typed senders: the getter or predicate; the count getter of tDoubleArray
  HcupdateEntry entry2;  // tDoubleArray: the array getter
};

#define HCUPDATE(name, unset, params, args) int name params;
#define HCUPDATE_DEVICE(name) int name(Device* device);
#define HCUPDATE_VOID(name) int name(void);
#include "foundation/hcupdate.def"
#undef HCUPDATE
#undef HCUPDATE_DEVICE
#undef HCUPDATE_VOID

// Fixed to int: an id out of range (a caller's -1) is still a value of the
// type, so hcupdate_name() can check it without undefined behaviour.
enum HcupdateId : int {
#define HCUPDATE(name, unset, params, args) HCUPDATE_ID_##name,
#define HCUPDATE_DEVICE(name) HCUPDATE_ID_##name,
#define HCUPDATE_VOID(name) HCUPDATE_ID_##name,
#include "foundation/hcupdate.def"
#undef HCUPDATE
#undef HCUPDATE_DEVICE
#undef HCUPDATE_VOID
  HCUPDATE_COUNT
};

// Receives every push; its result is the push's result.
typedef int (*HcupdateSink)(HcupdateId id, const HcupdateArgs* args);
// Returns the previous sink; null removes it. Any thread.
HcupdateSink hcupdate_setSink(HcupdateSink sink);
// The push's function name, "" for an id out of range.
const char* hcupdate_name(HcupdateId id);
