// Service menus of the synthesizer boards on the daemon's console. Each runs
// until its exit command (0, or -1 on the 6 GHz board) or the end of its
// input and answers 0. A null io reads standard input under the
// standard-input guard; the IS menus print on standard output, the 6 GHz menu
// through the debug print.
#pragma once

#include "boards/rf/TAVO_IS.h"
#include "boards/rf/TAVO_IS6G.h"
#include "foundation/board_menu.h"

// The menu of the board's version: 1B; 2A/2B; 2C; 2D/2E; 3A/3B (3C too).
int TAVO_IS_test(TAVO_IS* rec, const BoardMenuIo* io = nullptr);
// Acts on the path the menu selects (path 0 at first).
int TAVO_IS6G_test(TAVO_IS6G* rec, const BoardMenuIo* io = nullptr);
