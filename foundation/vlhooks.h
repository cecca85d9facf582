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

#include <cstdint>

struct Device;
struct ScpiLink;

// The hook types; vlhooks.def lists each hook with its call, setter and
// unset answer.
typedef int (*VlIoupdateHook)(void);
typedef int (*VlErrorHandlerHook)(int code, const char* message);
typedef int (*VlMeasureHook)(Device* device);
typedef int (*VlSearchGetHook)(void);
typedef void (*VlSearchSetHook)(int value);
typedef double (*VlCarrierGetHook)(void);
typedef void (*VlCarrierSetHook)(double hz);
typedef int (*VlCalHasX3Hook)(void);
typedef double (*VlCalReadDacHook)(double frequency, double power, int preamp, int dutPath);
typedef int (*VlFsImmediateHook)(int immediate);
typedef int (*VlFsPhmemHook)(uint32_t low, uint32_t high);
typedef int (*VlFsVoidHook)(void);
typedef int (*VlSettingsHook)(ScpiLink* link, int n);
typedef void (*VlUpdateStbHook)(int value);
typedef int (*VlErrorTextHook)(char* buffer, int code, int size, int* length);

#define VLHOOK(result, call, params, args, unset, Hook, setter) \
  Hook setter(Hook hook);                                       \
  result call params;
#define VLHOOK_VOID(call, params, args, Hook, setter) \
  Hook setter(Hook hook);                             \
  void call params;
#include "foundation/vlhooks.def"
#undef VLHOOK
#undef VLHOOK_VOID

// ---- Exit hook of a real-time thread ---------------------------------------
// While a capture thread of the sampling board runs, the board stores its
// abort here so that the exit routine stops the board before the process
// ends. A null hook empties the slot. Hook and cookie are set and taken as
// one pair.
typedef void (*RtThreadExitHook)(void* cookie);
void vlhooks_setRtThreadExit(RtThreadExitHook rt_thread_exit, void* rt_thread_exit_cookie);
// Calls the stored hook with its cookie (outside any lock, so the hook may
// empty the slot); 1 when it was called, 0 when the slot is empty.
int vlhooks_callRtThreadExit(void);
