// Board version codes the serial number selects: the index of each board's
// generation in the version tables of the boards and of the measurement
// engine. Derived from the hardware-build predicates alone, so that every
// layer above can ask without knowing the boards.
#pragma once
#include <cstdint>

// The codes of device_config_algVersionCode (1B also stands for generation 4).
enum : uint32_t { kAlg1B, kAlg1C, kAlg2A, kAlg2B, kAlg2C, kAlg2D, kAlg3A, kAlg3B, kAlg3C };
uint32_t device_config_algVersionCode(void);
uint32_t device_config_isVersionCode(void);
int32_t device_config_adfpgaVersionCode(void);
