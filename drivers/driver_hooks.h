// Program hooks the chip drivers call. Each program (tavod, tavoflash, every
// test binary) links its own definition.
#pragma once

// Requests the I/O update that latches DDS and PLL register writes.
int Device_ioupdate(void);
