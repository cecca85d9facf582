// The device layer's sampling-board entries: forwarders to the sampling
// board (adfpga) and the few entries with logic of their own.
#pragma once

struct Device;

// Stores the sampling-board implementations into the table (start-up).
void registerSamplingBoardFunctions(void);

// One blocking time-domain capture with the given settings; the channel
// buffers through bufferA and bufferB (with one channel only bufferA).
// Samples per channel, or 0 when two channels came back with different
// counts. Not called by the daemon.
int _getTimeSamples(Device* device, void** bufferA, void** bufferB, int samples, int divider, int channels);
