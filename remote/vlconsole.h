// The console link: SCPI on the daemon's standard input and output.
#pragma once

struct ScpiLink;

// One exchange: 0, or -1 once standard input is at its end or fails (the
// console thread then ends instead of spinning on empty reads).
int Vlconsole_handle(ScpiLink* link);
void Vlconsole_run(ScpiLink* link);
