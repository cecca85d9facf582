#include "remote/vlconsole.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/printd.h"
#include "foundation/stdin_guard.h"
#include "remote/scpi_link.h"

namespace {

void writeAll(const char* bytes, int n) {
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, bytes, static_cast<size_t>(n));
    if (w <= 0) return;  // an output that is gone drops the answer
    bytes += w;
    n -= static_cast<int>(w);
  }
}

}  // namespace

int Vlconsole_handle(ScpiLink* link) {
  char* where = nullptr;
  const int room = vlcommOpenCmd(link, &where);
  // Read only while no board test menu holds standard input.
  const long n = room > 0 ? stdin_guard_readWhenFree(where, static_cast<size_t>(room)) : 1;
  vlcommCloseCmd(link, room > 0 && n > 0 ? static_cast<int>(n) : 0);
  if (n <= 0) return -1;
  // Debug lines share standard output with the answers.
  std::fflush(stdout);
  int more = 0;
  do {
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    char* answer = nullptr;
    const int count = vlcommPeekAns(link, &answer, &more);
    if (count > 0) writeAll(answer, count);
    vlcommClearAns(link, count > 0 ? count : 0, &more);
  } while (more);
  return 0;
}

void Vlconsole_run(ScpiLink* link) {
  while (Vlconsole_handle(link) == 0) {
  }
  printd("consoleLinkHandler(): end of standard input, console link closed\n");
}
