/*
 * Hands a link's pending answer to a device through the given write, looping over partial writes
 * and releasing the answer whether or not writing succeeded.
 */
#include "remote/vllink.h"

#include <errno.h>

#include "remote/scpi_link.h"

int vllink_writeAnswer(ScpiLink* link, VllinkWrite write, void* device) {
  char* answer = nullptr;
  int more = 0;
  const int n = vlcommPeekAns(link, &answer, &more);
  if (n <= 0) {
    vlcommClearAns(link, 0, &more);
    return more;
  }
  int written = 0;
  bool failed = false;
  while (written < n) {
    const ssize_t w = write(device, answer + written, static_cast<size_t>(n - written), more);
    if (w <= 0) {
      if (w == 0) errno = EIO;  // a write that takes nothing would never end
      failed = true;
      break;
    }
    written += static_cast<int>(w);
  }
  // Saved because vlcommClearAns may change errno, which the caller reads after -1.
  const int err = errno;
  vlcommClearAns(link, n, &more);
  errno = err;
  return failed ? -1 : more;
}
