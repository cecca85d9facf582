// Standard input has one reader at a time. The console link and the board
// test menus both read the daemon's standard input; a menu holds the guard
// for its whole run, and the console reads only while the guard is free and
// input is waiting, so every line goes to exactly one of them.
#pragma once
#include <cstddef>

// Blocks until the guard is free and takes it (a menu, for its run).
void stdin_guard_lock(void);
void stdin_guard_unlock(void);

class StdinGuard {
 public:
  StdinGuard() { stdin_guard_lock(); }
  ~StdinGuard() { stdin_guard_unlock(); }
  StdinGuard(const StdinGuard&) = delete;
  StdinGuard& operator=(const StdinGuard&) = delete;
};

// Caller holds the guard: one line of at most size - 1 bytes, newline
// dropped, NUL-terminated, read byte by byte so that nothing behind the line
// is taken from the next reader. Its length, or -1 at the end of input or on
// a read failure with nothing read.
int stdin_guard_readLine(char* buffer, size_t size);

// The console's read: waits until input is waiting and the guard is free,
// then reads at most size bytes under the guard. The count; 0 at the end of
// input; -1 when standard input fails.
long stdin_guard_readWhenFree(char* buffer, size_t size);
