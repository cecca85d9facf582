#include "foundation/printd.h"

#include <cstdarg>
#include <cstdio>

#include "platform/fsroot.h"
#include "platform/rtapi.h"

int debugEnabled = 0;
int debugTarget = 1;

// Sends formatted debug text to standard output or appends it to the RAM file, depending on
// debugTarget.
int printd(const char* format, ...) {
  if (!debugEnabled) return 0;
  va_list ap;
  va_start(ap, format);
  int n = 0;
  if (debugTarget == 0) {
    n = std::vprintf(format, ap);
  } else if (debugTarget == 1) {
    FILE* f = std::fopen(fsroot_path("/media/ram/debug.txt").c_str(), "a");
    if (!f) {
      n = -1;
    } else {
      // The prefix is rt_timer_read() divided by 1000000, truncated to int. The file is opened and
      // closed on every call, so each line is flushed before return.
      std::fprintf(f, "(%d)", int(rt_timer_read() / 1000000ull));
      n = std::vfprintf(f, format, ap);
      std::fclose(f);
    }
  }
  va_end(ap);
  return n;
}
