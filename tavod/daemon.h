// The daemon's start-up, its process-wide records and the orderly exit
// (sources of tavod itself, not of the engine library).
#pragma once
#include <sys/types.h>

#include "remote/scpi_link.h"

struct Device;
struct ScpiContext;

extern pid_t pid;
// While 1, an orderly exit may still write "exit_success".
extern int vl_framework_status_success;


// Blocks the signals that the signal thread takes; call before any thread
// is started, so that every thread inherits the mask.
void daemon_blockSignals(void);
// Writes a status text to /media/ram/vl_framework_status (no shell, no
// allocation: safe in a crash handler once the path is prepared).
void daemon_writeStatus(const char* text);

[[noreturn]] void initialize(void);
void preparePathsAndFiles(void);
void removeKeptFileLeftovers(void);
void loadDefaultSettings(Device* device, ScpiContext* context);
[[noreturn]] void exit_VL(void);
