// The command tree: its rows (the row forms are the engine's, see
// remote/scpi_tree_walk.h) and the root tables that start-up hands to the
// engine.
#pragma once

#include "remote/scpi_tree_walk.h"

// The root tables in root order (scpi_roots.cpp).
extern const ScpiTable* const scpi_tree_roots[];
extern const int scpi_tree_rootCount;
// The common commands (scpi_common.cpp).
extern const ScpiTable scpi_common_table;

// Hands the root tables to the walk and the walk's unit parser to the
// executor; the program calls it at start-up, before any link runs.
void scpi_tree_init(void);

// Removes what uploads left when the process was killed during one: the
// ".part" copy beside each file of a fixed name that a reception of the tree
// writes (and the temporaries of that copy), never another file. The user
// folders' files (lists, flatness tables) are named by clients, so a ".part"
// there may be a client's own file: it stays. The program calls it at
// start-up, once the device's functions are registered and before any link
// runs.
void scpi_tree_removeLeftParts(Device* device);

// Removes the temporaries that kills left of the files the tree replaces
// whole itself (the restart script); how many went. Start-up.
int scpi_tree_removeLeftovers(void);
