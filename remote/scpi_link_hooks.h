// Calls of the executor into modules that are linked in only when present
// (link events). Each is a weak reference:
// a null address means the module is not part of this program.
#pragma once
#include "scpi_exec_blockdata.h"
#include "scpi_link.h"

int vl_event_handle(ScpiLink* link, int event) __attribute__((weak));

enum { VLEV_CLEAR_EVENT = 11 };
