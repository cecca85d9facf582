// Bench test menus of the ALG boards. Each runs until its exit command (or
// the end of its input) under the board group's ALG lock and answers 0. A
// null io reads the daemon's standard input under the standard-input guard
// and prints through the debug print.
#pragma once

#include "boards/rf/TAVO20G_ALG.h"
#include "foundation/board_menu.h"

// The menu of the board's family-1 version: 2A, 2B/2C/2D, else 1B/1C.
int TAVO20G_ALG_1_test(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);
int TAVO20G_ALG_1_test_2A(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);
int TAVO20G_ALG_1_test_2B(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);
int TAVO20G_ALG_1_test_TO1C(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);
// 3A-3C menu; other versions answer 0 at once.
int TAVO20G_ALG_3_test(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);
int TAVO20G_ALG_3_test_3ABC(TAVO20G_ALG* b, const BoardMenuIo* io = nullptr);

// The guided procedures of the 1B/1C menu, on its console.
int TAVO_20G_ALG_1_InternalMeasurementSetup(TAVO20G_ALG* b, MenuConsole* con);
int TAVO_20G_ALG_1_LoopFilterSetup(TAVO20G_ALG* b, MenuConsole* con);
int TAVO_20G_ALG_1_setLoopFilterLock(TAVO20G_ALG* b);
