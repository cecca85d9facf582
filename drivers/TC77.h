// TC77 temperature sensor.
#pragma once

#include <cstdint>

struct TC77 {
  uint32_t address;
  uint32_t board;
  float temperature;  // degrees Celsius, last good reading
};

float TC77_init(TC77* rec, uint32_t address, uint32_t board);
// 0, or -200 (the stored temperature stays).
int TC77_readValue(TC77* rec);
int TC77_readValue_async(TC77* rec);
float TC77_getTemperature(TC77* rec);
float TC77_getTemperature_async(TC77* rec);
void TC77_printInfo(TC77* rec);
void TC77_printErrMsg(TC77* rec, const char* text);
