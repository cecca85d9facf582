// The system's single debug print, gated by two switches that start-up sets.
#pragma once

extern int debugEnabled;  // 0 at load; 1 with the daemon's "-v"
extern int debugTarget;   // 1 at load (the RAM debug file); start-up sets 0 (standard output)

// printf-like. Silent (0) while debugEnabled is 0. Target 0: standard output,
// returns the count written. Target 1: appends "(<ms>)" and the text to
// /media/ram/debug.txt, -1 when it cannot be opened. Other targets: nothing.
int printd(const char* format, ...) __attribute__((format(printf, 1, 2)));
