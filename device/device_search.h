// The DUT frequency search and the counter entries (device_search.cpp).
#pragma once

#include <cstdint>

struct Device;

// The DUT frequency in Hz, found with the counters from the hint (0 or below:
// from the device frequency and the last search); -200.0 when no reading
// agreed (2A-3C), -1.0 on 1C and on builds without a search. A hint above
// 200 GHz on 3A-3C comes back unchanged.
double getPhaseNoiseDUTFrequency(Device* device, double hint);
// Counter path on at the active carrier frequency with its divider; 0.
int enableCounter(Device* device);
// Counter path off on B then A; board A's result.
int disableCounter(Device* device);
// One count scaled by counterDivider, in whole hertz; stored as the device
// frequency and the active carrier frequency.
double getDUTFrequency(Device* device);
uint32_t getPrescaler(Device* device);
int setMuxDivider(Device* device, int divider);
// Never registered.
int getMuxDivider(Device* device);

// Fills the table with the entries above (start-up step).
void registerSearchFunctions(void);
