// Service menu of the FS FPGA on the daemon's console, and its throughput
// test. The menu runs until entry 0 or the end of its input; a null io reads
// standard input under the standard-input guard. Menu and layer texts go to
// standard output (the menu's to the injected stream when one is given).
#pragma once

#include <cstdio>

#include "boards/controller/FS_FPGA.h"
#include "foundation/board_menu.h"

// Resets the channel state and makes `rec` the layer's record. 0 when left,
// -200 without a record.
int FS_FPGA_test(void* ignored, FS_FPGA* rec, const BoardMenuIo* io = nullptr);

// Times 1000 write-and-read pairs of 2 bytes to chip word 0x144800 on the
// immediate path, then 1000 on the buffered path, first in the calling
// thread, then in a real-time task; prints the time of one pair for each.
// `out` null: standard output. -200 when the real-time task cannot start.
int FS_FPGA_throughputTest(FS_FPGA* rec, FILE* out = nullptr);

// The real-time task's body; `arg` is the test's private state.
void* FS_FPGA_throughputTestHandler(void* arg);
