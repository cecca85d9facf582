// Settings files: /velmora/cust/sav0 to sav999, plain SCPI lines that bring
// the instrument back into a stored state when run through the command tree.
// The common commands reach these through the settings hooks of vlhooks.h;
// the start-up installs them with scpi_settings_register.
#pragma once
#include <cstdio>

#include "remote/scpi_link.h"

enum {
  SCPI_SETTINGS_MAX = 999,        // sav0 .. sav999
  SCPI_SETTINGS_LINE_MAX = 68,    // characters of a recalled line, newline excluded
  SCPI_SETTINGS_HEADER_MAX = 69,  // characters of a stored header
  SCPI_SETTINGS_ANSWER_ROOM = 64,
};

// *SAV n: every header of the stored-parameter list, queried on the link.
// 0, -113 (wrong n, no list), -200 (file cannot be created).
int scpi_settings_store(ScpiLink* link, int n);
// Queries ":<header>?" on the link (errors not queued) and writes its line.
void scpi_getAndStoreSetting(ScpiLink* link, FILE* file, const char* header);
// *RCL n: runs the file's lines on link_file, errors ignored, answers
// dropped. A missing file is no error. 0 or -113 (wrong n).
int scpi_settings_recall(ScpiLink* link, int n);
// *SDS n: removes the file; a missing one is no error. 0 or -113.
int scpi_settings_delete(ScpiLink* link, int n);
// Installs the three above as the settings hooks.
void scpi_settings_register(void);
// Removes the temporaries that *SAV left when it was killed; how many went.
int scpi_settings_removeLeftovers(void);
