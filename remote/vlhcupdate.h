// The front-panel pushes behind foundation/hcupdate.h: each push becomes a
// line on the panel's asynchronous port (remote/vlhc.h).
#pragma once

struct Device;
struct Vlhc;

// The panel record every push writes to; installs the push layer as the sink
// of foundation/hcupdate.h. Called at start-up for every instrument: without
// an open panel the pushes send nothing (typed ones answer -1).
void Vlhcupdate_init(Vlhc* hc);

extern Vlhc* vlhcs;

// The battery level the panel shows for a voltage: 6, 5, 4, 3 or 1.
int Vlhcupdate_batteryLevel(float volts);
// One battery step of the address watch: reads the voltage when the
// instrument has a battery and the entry is registered, pushes the level when
// it differs from last, and returns the level now shown (last when unread).
int Vlhcupdate_watchBattery(Device* device, int last);
