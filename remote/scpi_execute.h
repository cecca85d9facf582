// The executor: runs every link of the list in the main thread under the
// device-access lock, cuts received bytes into program messages and units,
// hands them to the command tree, joins the answers, moves block data and
// ticks the periodic work.
#pragma once
#include "remote/scpi_link.h"

// One pass of the main loop: waits for a link's request or the next tick.
void scpi_execute(ScpiLink* head, void* device, int periodMs);
// Runs one link (caller holds deviceAccessMutex).
void scpi_execute_link(ScpiLink* link);
// Executes the program message between cmdExecuted and cmdScan; returns the
// answer bytes appended at ansFill.
int scpi_execute_linkProgramMessage(ScpiLink* link, int bufferFull, int* carryCount, char* carryByte);
// Runs a file of commands line by line on a link; answers go to standard
// output. The path is an instrument path.
void scpi_execute_commandFile(ScpiLink* link, const char* path);
int vlexecCheckQueryInterrupted(ScpiLink* link);
