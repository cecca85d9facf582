// Process-wide state of the device: the identification reply (maker, model
// name with its extension, serial number and firmware version) and the
// shared result slots of the computing getters.
#pragma once

#include "foundation/vltypes.h"

struct Device;

// A computing getter answers with the address of one of these; the value
// holds until the next such call. Seconds and hertz.
extern double globalVlTime;
extern vlfreq globalVlFreq;

// Room the reply needs at most, terminator included.
constexpr int IDENTIFICATION_STRING_SIZE = 160;

// Writes "<maker>,<model><[ext]>,<serial>,<firmware>" into text (which holds
// IDENTIFICATION_STRING_SIZE bytes) and returns the number of characters.
int getIdentificationString(char* text, Device* device);
