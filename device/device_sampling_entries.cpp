/*
 * Builds the sampling-board entries of the device table. Most of them are generated from
 * device_sampling_entries.def through SAMPLING_ENTRY, which is expanded twice. The first expansion
 * defines a forwarder that passes device->adfpga and the listed arguments to the board operation.
 * The second, inside registerSamplingBoardFunctions, assigns each forwarder to its entry. The
 * time-domain buffer and channel entries are hand-written and assigned after the generated ones,
 * and _getTimeSamples drives a capture only through table entries.
 */
#include "device/device_sampling_entries.h"

#include <cstdint>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "boards/sampling/TAVO_ADFPGA_menu.h"
#include "device/device.h"
#include "foundation/device_fptrs.h"

// A parenthesised list without its parentheses, after a comma when not empty.
#define SAMPLING_REST(...) __VA_OPT__(, ) __VA_ARGS__

namespace {

// Each .def line becomes one function in the anonymous namespace, named by implementation.
#define SAMPLING_ENTRY(entry, implementation, operation, result, parameters, arguments) \
  result implementation(Device* device SAMPLING_REST parameters) {                      \
    return operation(device->adfpga SAMPLING_REST arguments);                           \
  }
#include "device/device_sampling_entries.def"
#undef SAMPLING_ENTRY

// Buffer index 0 is the only time-domain buffer.
int getPhaseNoiseTdBufferSize(Device* device, int index) {
  // Any other index reports a size of 0.
  if (index != 0) return 0;
  return static_cast<int>(TAVO_ADFPGA_getTdBufferSize(device->adfpga, 0));
}

int getPhaseNoiseTdBuffer(Device* device, int channel, int index, void** where) {
  if (index != 0) return 0;
  uint16_t* buffer = nullptr;
  // The byte count is returned even when where is null.
  const int32_t bytes = TAVO_ADFPGA_getTdBuffer(device->adfpga, channel, &buffer);
  if (where) *where = buffer;
  return bytes;
}

uint32_t getPhaseNoiseChannels(Device* device) { return TAVO_ADFPGA_isTdChannelBoth(device->adfpga) ? 2u : 1u; }

// The board's argument 0 selects channel B: the entry always switches mono
// demodulation on for channel B.
int enableDemodMono(Device* device) { return TAVO_ADFPGA_enableDemodMono(device->adfpga, 0); }

int setPhaseNoiseChannels(Device* device, uint32_t channels) {
  // Any count other than 1, including 0, selects both channels.
  if (channels == 1) return TAVO_ADFPGA_setTdChannelAOnly(device->adfpga);
  return TAVO_ADFPGA_setTdChannelBoth(device->adfpga);
}

}  // namespace

int _getTimeSamples(Device* device, void** bufferA, void** bufferB, int samples, int divider, int channels) {
  // The settings go in before the capture starts; with channels 1, bufferB is never written.
  Device_setPhaseNoiseSamples(device, static_cast<uint32_t>(samples));
  Device_setPhaseNoiseChannels(device, static_cast<uint32_t>(channels));
  Device_setPhaseNoiseDivider(device, static_cast<uint32_t>(divider));
  Device_getFilteredSamples(device, 1);
  const int bytesA = Device_getPhaseNoiseFbuffer(device, 0, 0, bufferA);
  // Bytes become 16-bit samples, so 8192 bytes give 4096.
  if (Device_getPhaseNoiseChannels(device) != 2) return bytesA / 2;
  const int bytesB = Device_getPhaseNoiseFbuffer(device, 1, 0, bufferB);
  return bytesA == bytesB ? bytesA / 2 : 0;
}

void registerSamplingBoardFunctions(void) {
#define SAMPLING_ENTRY(entry, implementation, operation, result, parameters, arguments) entry = implementation;
#include "device/device_sampling_entries.def"
#undef SAMPLING_ENTRY
  // Assigned after the generated entries, so these win over any entry of the same name in the
  // .def.
  Device_getFNSize = getPhaseNoiseTdBufferSize;
  Device_getPhaseNoiseFbuffer = getPhaseNoiseTdBuffer;
  Device_getPhaseNoiseChannels = getPhaseNoiseChannels;
  Device_setPhaseNoiseChannels = setPhaseNoiseChannels;
  Device_enableDemodMono = enableDemodMono;
}
