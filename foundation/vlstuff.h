// Operating-system services shared by every module: shell commands, the
// file-system write guards, threads, the real-time clock and waits, deferred
// calls and memory reports.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "platform/rtapi.h"

// ---- Shell commands -------------------------------------------------------
// Runs one command line (at most 510 characters) through /bin/sh -c and waits
// for it within the shell runner's bound. Returns the wait status (exit code
// x 256 for a normal end), -1 when the child cannot be started or waited for,
// kShellTimedOut (-2) when it was killed at the bound, -200 for an over-long
// line. Calls are serialised. Never pass client text nor a path: the line
// goes to a shell.
int vlstuffSystem(const char* command);
// Runs a program by its path (argv[0]) with its arguments, no shell between,
// serialised with the command lines; the same results, -200 aside. The way
// to run anything whose path or arguments hold a path of the root.
int vlstuffExec(const char* const argv[]);
// The child's entry: replaces the process by "/bin/sh" "-c" command.
int vlstuffSystemChild(void* command);
// Largest child-stack use seen, in bytes (best effort on this platform).
extern int sused_max;
// Writes text and a newline to the serial console.
int vlstuffTTYMessage(const char* text);

// ---- File-system write guards ---------------------------------------------
// Each runs its guard script and returns the wait status, or -1 (silently)
// when the script is not executable.
int vlstuffWriteVl(void);
int vlstuffProtectVl(void);
int vlstuffWriteRoot(void);
int vlstuffProtectRoot(void);
// Opens the instrument's file system for writing for one scope.
struct VlWriteGuard {
  VlWriteGuard() { vlstuffWriteVl(); }
  ~VlWriteGuard() { vlstuffProtectVl(); }
  VlWriteGuard(const VlWriteGuard&) = delete;
  VlWriteGuard& operator=(const VlWriteGuard&) = delete;
};
// Path classes (instrument paths, before root mapping).
int vlstuffIsTempFile(const char* path);
int vlstuffIsVlFile(const char* path);
int vlstuffIsRootFile(const char* path);
// Deletes and recreates the user memory folders; returns 0.
int vlstuff_deleteUserMemory(void);
// Removes the temporaries that replacements of these kept files left when
// they were killed (instrument paths; with numbered each names a family of
// files, see vlfile_removeNumberedLeftovers). Their file systems are made
// writable only while there is one to remove. How many went.
int vlstuff_removeLeftovers(const char* const* paths, int count, int numbered);

// ---- Threads --------------------------------------------------------------
// Starts a thread with the given stack size (raised to the host minimum).
// Returns 0, or -200 when releasing the attributes fails; failures of the
// other steps are only logged.
int vlstuffPthreadCreate(pthread_t* thread, void* (*start_routine)(void*), void* arg, size_t stacksize);

// ---- Real-time clock and waits --------------------------------------------
RTIME vl_abstime(void);
uint64_t vl_abstime_ms(void);
uint64_t vl_abstime_us(void);
double vl_abstime2vl_time(RTIME ns);
// deadline = now + microseconds x 1000
void vl_abstime_setnew(RTIME* deadline, uint32_t microseconds);
// Moves the deadline to now + microseconds x 1000 when that is later.
void vl_abstime_setmin(RTIME* deadline, uint32_t microseconds);
// Waits until the clock reaches the deadline. 0, or the real-time sleep's
// error as it is (-110, -4); plain threads fall back to nanosleep.
int vl_abstime_wait(RTIME deadline);
// Only the real-time sleep until the deadline.
int vl_abstime_waitTaskBody(RTIME deadline);
int vlstuff_delay_us(uint32_t microseconds);
// As vlstuff_delay_us, but first offered to the SPI write capture as a delay.
int vlstuff_delay_us_spi(uint32_t microseconds);

// Stopwatch, microseconds.
extern uint64_t vl_tic_time;
uint64_t vl_tic(void);
uint64_t vl_toc(void);
uint64_t vl_toc_tic(void);

// ---- Deferred calls -------------------------------------------------------
typedef void (*vlstuff_deferredFunction)(int32_t argument);
struct VlDeferredCall {
  vlstuff_deferredFunction function;  // null: slot free
  int32_t argument;
  uint32_t remaining_us;
};
extern VlDeferredCall deferredCalls[2];
// 0, or -321 when both slots hold other calls.
int vlstuff_deferredCall(vlstuff_deferredFunction function, int32_t argument, uint32_t delay_us);
int vlstuff_executeDeferredCallsImmediately(void);

// ---- Memory reports -------------------------------------------------------
// Virtual size of the process in bytes and locked memory in kB; either
// pointer may be null. A file that cannot be read leaves its output 0.
int vlstuff_printMemoryUsage(unsigned long* virtualSize, unsigned long* lockedKb);
// Free bytes of the instrument file system and used bytes of the user memory
// folder (64-bit: a development disk exceeds 2 GiB). 0, or -200.
int vlstuff_getUserMemoryStats(long long* freeBytes, long long* usedBytes);

