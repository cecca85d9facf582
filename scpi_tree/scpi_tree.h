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
