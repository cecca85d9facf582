// What the character-device links (USB-TMC, GPIB) share: handing the link's
// pending answer to the device.
#pragma once
#include <sys/types.h>

#include <cstddef>

struct ScpiLink;

// One write of a link device: the bytes it took, or -1 with errno. more: an
// answer of the link follows these bytes.
typedef ssize_t (*VllinkWrite)(void* device, const char* bytes, size_t count, int more);

// Peeks the link's answer and writes it with write until the device took all
// of it (a write that takes nothing fails with EIO), then marks it taken. The
// link's more-to-come flag, or -1 with errno after a failed write.
int vllink_writeAnswer(ScpiLink* link, VllinkWrite write, void* device);
