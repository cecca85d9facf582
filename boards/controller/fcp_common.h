// FCP output port: time, amplitude and frequency words handed out nibble by
// nibble (8-bit mode) or byte by byte (16-bit mode) through the entries
// Device_setFcp8BitOutput / Device_setFcp16BitOutput. Every transfer is the
// addressed word with the strobe (bit 0) set, then cleared; every writer ends
// with the idle word 1, also after a failure. -113 when the port entry is
// missing, else the first failing transfer's result, else 0.
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

struct Device;

// Port word: strobe, address bits 1-4, data bits 5-8.
int fcp_write_8bit(Device* device, uint32_t address, uint32_t data);
// Port word: strobe, address bits 1-8, data bits 9-16.
int fcp_write_16bit(Device* device, uint32_t address, uint32_t data);

int fcp_common_writeFcpTwM8Bit(Device* device, uint32_t time);
int fcp_common_writeFcpTwM16Bit(Device* device, uint32_t time, uint32_t base);
// Level in dBm x 128, halves away from zero, 16-bit two's complement.
int fcp_common_writeFcpAwM8Bit(Device* device, const vlpow* level);
int fcp_common_writeFcpAwM16Bit(Device* device, const vlpow* level, uint32_t base);
// Top byte of the fraction, then bits 0-39 of the whole hertz.
int fcp_common_writeFcpFwM8Bit(Device* device, const vlfreq* frequency);
int fcp_common_writeFcpFwM16Bit(Device* device, const vlfreq* frequency, uint32_t base);
