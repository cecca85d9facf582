// Calls of the executor into modules that are linked in only when present
// (link events, block data, legacy command set). Each is a weak reference:
// a null address means the module is not part of this program.
#pragma once
#include "scpi_link.h"

int vl_event_handle(ScpiLink* link, int event) __attribute__((weak));
int vlscpi_isArbitraryBlock(const char* text, int available) __attribute__((weak));
int scpi_exec_handleBlockDataReceive(BlockDataTransfer* rx, const char* data, int count) __attribute__((weak));
int scpi_exec_handleBlockDataSend(BlockDataTransfer* tx, char* buffer, int room) __attribute__((weak));
void scpi_exec_cancelBlockDataReceive(BlockDataTransfer* rx) __attribute__((weak));
void scpi_exec_cancelBlockDataSend(BlockDataTransfer* tx) __attribute__((weak));
int ANRITSU_isDataTerminator(const char* text) __attribute__((weak));

enum { VLEV_CLEAR_EVENT = 11 };
