// MCP4131 7-bit digital potentiometer.
#pragma once

#include <cstdint>

struct MCP4131 {
  uint32_t address;
  // The last stored value; after a preset it may differ from the part until sendPreset runs.
  uint32_t wiper;  // 0..127
};

void MCP4131_init(MCP4131* rec, uint32_t address);
int MCP4131_setWiper(MCP4131* rec, uint32_t wiper);
int MCP4131_setWiperRatio(MCP4131* rec, double ratio);
int MCP4131_setWiperRatio_imm(MCP4131* rec, double ratio);
int MCP4131_sendPreset(MCP4131* rec);
int MCP4131_sendPreset_imm(MCP4131* rec);
int MCP4131_presetWiper(MCP4131* rec, uint32_t wiper);
int MCP4131_presetWiperRatio(MCP4131* rec, double ratio);
uint32_t MCP4131_getWiper(MCP4131* rec);
double MCP4131_getWiperRatio(MCP4131* rec);
