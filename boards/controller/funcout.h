// The function output's device-table entries and start-up defaults. The
// entries work on the controller board's FUNCOUT (Device_getFuncoutBoardPtr)
// or, without a board, on the record of Device_getFuncoutSystemPtr.
#pragma once

struct Device;
struct FUNCOUT;
struct VLCONT;

// The board, or null while Device_getFuncoutBoardPtr is not registered.
VLCONT* Funcout_getVlcontPointer(Device* device);
// The board's FUNCOUT, else the system's, else null.
FUNCOUT* Funcout_getFuncoutPointer(Device* device);
// Limits 10 Hz and 5 MHz.
void Funcout_setDefaults(Device* device);
// The 13 function-output entries, the 14 LF generator entries when the board
// provider is registered, then the DAC and trigger-pulse entries.
void Funcout_registerDeviceFunctions(void);
// Registers the entries and sets the start-up state: output off, LF
// generator source at 400 Hz, 1.0 V, sine. -241 (nothing registered) when
// neither provider is registered.
int Funcout_init(Device* device);
