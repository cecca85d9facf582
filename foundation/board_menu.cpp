/*
 * Implements a menu console that reads lines from an injected stream or from standard input under
 * a StdinGuard, and prints either to the injected stream or to the debug print or standard output.
 * The scan calls keep the current line in line_ with a read position; pending_ records that the
 * line's newline has not been consumed, which flushall and readLine use to avoid eating a second
 * line.
 */
#include "foundation/board_menu.h"

#include <cctype>
#include <cstdarg>
#include <vector>

#include "foundation/printd.h"

MenuConsole::MenuConsole(const BoardMenuIo* io, Output output)
    : in_(io ? io->in : nullptr), out_(io ? io->out : nullptr), output_(output) {
  // The guard is held only when reading standard input, for the console's whole life.
  if (!in_) guard_.emplace();
}

void MenuConsole::print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  emit(output_, format, ap);
  va_end(ap);
}

void MenuConsole::printStandard(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  emit(STANDARD_OUTPUT, format, ap);
  va_end(ap);
}

void MenuConsole::emit(Output output, const char* format, va_list ap) {
  if (out_) {
    vfprintf(out_, format, ap);
    return;
  }
  va_list copy;
  va_copy(copy, ap);
  // The text is measured first and formatted second; the copy is needed because a va_list cannot
  // be used again after vsnprintf has walked it.
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  vsnprintf(text.data(), text.size(), format, ap);
  if (output == DEBUG_PRINT) {
    // The text goes through "%s" so that a percent sign in it is not formatted a second time.
    printd("%s", text.data());
  } else {
    fputs(text.data(), stdout);
    // Flushing makes a prompt appear before the next read blocks.
    fflush(stdout);
  }
}

void MenuConsole::putLine(const char* text) { print("%s\n", text); }

bool MenuConsole::readLine(char* buffer, size_t size) {
  if (size == 0) return false;
  // Reading a whole line abandons whatever remains of a line being scanned.
  pending_ = false;
  if (ended_) return false;
  if (!in_) {
    if (stdin_guard_readLine(buffer, size) < 0) {
      ended_ = true;
      return false;
    }
    return true;
  }
  size_t n = 0;
  bool any = false;
  for (;;) {
    const int c = fgetc(in_);
    if (c == EOF) {
      if (!any) {
        ended_ = true;
        return false;
      }
      break;
    }
    any = true;
    if (c == '\n') break;
    // One byte is kept for the terminator; the rest of a longer line is read and dropped.
    if (n + 1 < size) buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return true;
}

bool MenuConsole::fetch() {
  char buffer[1025];
  if (!readLine(buffer, sizeof buffer)) return false;
  line_ = buffer;
  pos_ = 0;
  pending_ = true;
  return true;
}

bool MenuConsole::nextField(std::string* rest) {
  for (;;) {
    if (pending_) {
      while (pos_ < line_.size() && isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
      if (pos_ < line_.size()) {
        *rest = line_.substr(pos_);
        // The rest of the line counts as consumed, while pending_ stays set so that flushall does
        // not read another line.
        pos_ = line_.size();
        return true;
      }
      pending_ = false;  // the newline is blank space too
    }
    if (!fetch()) return false;
  }
}

bool MenuConsole::scanInt(const char* format, int* a, int* b, int* c, int* d) {
  std::string rest;
  if (!nextField(&rest)) return false;
  // The conversion count is not checked, so a field that fails still returns true.
  sscanf(rest.c_str(), format, a, b, c, d);
  return true;
}

bool MenuConsole::scanDouble(double* value) {
  std::string rest;
  if (!nextField(&rest)) return false;
  sscanf(rest.c_str(), "%lf", value);
  return true;
}

void MenuConsole::flushall() {
  // The newline of a scanned line is treated as already read, so clearing pending_ is enough.
  if (pending_) {
    pending_ = false;
    return;
  }
  fetch();
  pending_ = false;
}
