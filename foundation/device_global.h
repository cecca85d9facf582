// The identification reply: maker, model name with its extension, serial
// number and firmware version.
#pragma once

struct Device;

// Room the reply needs at most, terminator included.
constexpr int IDENTIFICATION_STRING_SIZE = 160;

// Writes "<maker>,<model><[ext]>,<serial>,<firmware>" into text (which holds
// IDENTIFICATION_STRING_SIZE bytes) and returns the number of characters.
int getIdentificationString(char* text, Device* device);
