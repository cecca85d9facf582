// The front end of both channels: measurement path, IF routing and gain,
// DUT attenuators and preamplifiers, the PN loop with its supplies and tune
// voltages, and the reference of the ALG boards, the sampling board and the
// IS boards. Everything is reached through the device function table.
//
// Operations on both channels select channel B, then A, through the table,
// so channel A is selected afterwards.
#pragma once

// Stores the implementations into the table (start-up).
void registerPathFunctions(void);
