/*
 * Opens, closes and sends requests to the timer-pulse real-time device through the single
 * descriptor vltpt_fid. Vltpt_init must run before requests are sent, and calling it again keeps
 * the descriptor that is already open.
 */
#include "boards/controller/vltpt.h"
#include "foundation/scpi_errors.h"

#include <fcntl.h>

#include "foundation/printd.h"
#include "platform/rtapi.h"

int vltpt_fid = -1;

int Vltpt_init(void) {
  if (vltpt_fid >= 0) return 0;
  const int fd = rt_dev_open("vl_tpt_driver", O_RDWR);
  if (fd < 0) {
    printd("vltpt_open(): failed to open realtime module: vl_tpt_driver\n");
    return kScpiExecutionError;
  }
  vltpt_fid = fd;
  return 0;
}

int Vltpt_release(void) {
  if (vltpt_fid >= 0) rt_dev_close(vltpt_fid);
  vltpt_fid = -1;
  return 0;
}

int Vltpt_request(int request, uintptr_t argument) { return rt_dev_ioctl(vltpt_fid, request, argument); }
