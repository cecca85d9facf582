// Service menus of the sampling board on the daemon's console, and the
// production test of the version-3 board. A menu runs until entry 0 or the
// end of its input and answers 0; a null io reads standard input under the
// standard-input guard and prints through the debug print.
#pragma once

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/board_menu.h"

// The menu of the board's generation.
int TAVO_ADFPGA_test(TAVO_ADFPGA* board, const BoardMenuIo* io = nullptr);
int TAVO_ADFPGA_1_test(TAVO_ADFPGA* board, const BoardMenuIo* io = nullptr);
int TAVO_ADFPGA_2_test(TAVO_ADFPGA* board, const BoardMenuIo* io = nullptr);

// Prints its sections and verdict to standard output, then sleeps for ever:
// it runs alone on a board under test, never from the analyzer.
[[noreturn]] void TAVO_ADFPGA_2_production_test(TAVO_ADFPGA* board);
