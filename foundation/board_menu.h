// The console of the board test menus. A menu reads from an injected stream
// or, by default, from the daemon's standard input; it then holds the
// standard-input guard for its whole run so that the console link reads no
// line meant for it. Output goes to an injected stream or to the menu's
// default (the debug print or standard output).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/stdin_guard.h"

struct BoardMenuIo {
  FILE* in;   // null: standard input, under the guard
  FILE* out;  // null: the menu's default output
};

class MenuConsole {
 public:
  enum Output { DEBUG_PRINT, STANDARD_OUTPUT };
  MenuConsole(const BoardMenuIo* io, Output output);
  MenuConsole(const MenuConsole&) = delete;
  MenuConsole& operator=(const MenuConsole&) = delete;

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Always to standard output, or to the injected stream: the few texts a
  // debug-print menu shows to the operator directly.
  void printStandard(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line with a newline added (the menus that use puts).
  void putLine(const char* text);

  // One whole line of at most size - 1 bytes (the rest of a longer line is
  // dropped). False at the end of the input or on a read failure.
  bool readLine(char* buffer, size_t size);

  // scanf-style reads: skip blank space across lines, then hand the rest of
  // the current line to sscanf with `format`. The line's newline stays
  // pending for flushall. A field that does not parse leaves its variable
  // as it was, and the text is consumed rather than read again forever.
  // False at the end of the input.
  bool scanInt(const char* format, int* a, int* b = nullptr, int* c = nullptr, int* d = nullptr);
  bool scanDouble(double* value);
  // Discards input up to and including the next newline.
  void flushall();

  bool ended() const { return ended_; }

 private:
  void emit(Output output, const char* format, va_list ap);
  bool fetch();
  bool nextField(std::string* rest);

  FILE* in_;
  FILE* out_;
  Output output_;
  std::optional<StdinGuard> guard_;
  std::string line_;
  size_t pos_ = 0;
  bool pending_ = false;  // line_ holds a line whose newline is not yet read
  bool ended_ = false;
};
