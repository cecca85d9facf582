/*
 * Forwards the flagged I/O update to the controller board; the handle is unused.
 */
#include "boards/controller/VLCONT.h"
#include "device/device.h"

int Device_ioupdateTrigger(Device*, int flag) { return VLCONT_ioupdateTrigger(flag); }
