// The analyzer's single device record. Its address is the device handle, the
// first argument of every Device_* entry. The record grows with the boards the
// device layer brings up.
#pragma once

struct Device {
  // Selected channel: 0 board A, 1 board B.
  int algIndex;
  int isIndex;
};

// Zeroes the record and returns the device handle; called once at start-up.
Device* Device_create(void);

// The model name of the identification: "DEVICE" until Device_setName has
// named the model.
extern char device_name[32];
void Device_setName(void);
char* Device_getNameBuffer(Device* device);
