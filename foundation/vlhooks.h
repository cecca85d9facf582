// Upward calls. Where a lower layer must reach a higher one (the chip drivers
// latch through the controller board, report to the program's error handler,
// the device layer starts and stops the measurement thread, ...), it calls a
// function pointer that the program or the higher layer sets at start-up, in
// the style of vlspiRegisterSendFunction. Unit tests set their own. An unset
// hook answers as a missing part would and never crashes.
//
// Setters return the previous hook, so a test can restore it; setting and
// calling may happen from any thread.
#pragma once

// ---- I/O update (latches DDS and PLL register writes) ----------------------
typedef int (*VlIoupdateHook)(void);
VlIoupdateHook vlhooks_setIoupdate(VlIoupdateHook hook);
// The hook's result; -1 while none is set.
int Device_ioupdate(void);

// ---- Error handler of the program ------------------------------------------
typedef int (*VlErrorHandlerHook)(int code, const char* message);
VlErrorHandlerHook vlhooks_setErrorHandler(VlErrorHandlerHook hook);
// The hook's result; code unchanged while none is set.
int globalErrorHandler(int code, const char* message);
