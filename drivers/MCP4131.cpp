/*
 * Drives a 7-bit digital potentiometer. The wiper is always stored in 0 to 127. The set calls
 * store and send it. The preset calls only store it and return 0. sendPreset sends whatever is
 * stored. The _imm variants send through chipSendFrame_async instead of chipSendFrame. The wiper
 * is the value of a 2-byte frame.
 */
#include "drivers/MCP4131.h"

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

namespace {
uint32_t clampWiper(uint32_t w) { return w > 127 ? 127 : w; }

uint32_t wiperOfRatio(double ratio) {
  // The ratio is scaled by 127 and truncated: 0.5 gives 63.5 and then 63, and anything at or above
  // 1 gives 127.
  double w = ratio * 127.0;
  if (!(w > 0.0)) return 0;  // negative ratios and NaN
  return w >= 127.0 ? 127 : static_cast<uint32_t>(w);
}
}  // namespace

void MCP4131_init(MCP4131* rec, uint32_t address) {
  rec->address = address;
  vlspi_addSlave(address, "MCP4131");
  rec->wiper = 0;
}

int MCP4131_sendPreset(MCP4131* rec) { return chipSendFrame(rec->address, 2, CHIP_MODE_PLAIN, rec->wiper); }
int MCP4131_sendPreset_imm(MCP4131* rec) { return chipSendFrame_async(rec->address, 2, CHIP_MODE_PLAIN, rec->wiper); }

int MCP4131_setWiper(MCP4131* rec, uint32_t wiper) {
  // Larger values would spill into the command bits of the frame.
  rec->wiper = clampWiper(wiper);
  return MCP4131_sendPreset(rec);
}

int MCP4131_setWiperRatio(MCP4131* rec, double ratio) {
  rec->wiper = wiperOfRatio(ratio);
  return MCP4131_sendPreset(rec);
}

int MCP4131_setWiperRatio_imm(MCP4131* rec, double ratio) {
  rec->wiper = wiperOfRatio(ratio);
  return MCP4131_sendPreset_imm(rec);
}

int MCP4131_presetWiper(MCP4131* rec, uint32_t wiper) {
  rec->wiper = clampWiper(wiper);
  return 0;
}

int MCP4131_presetWiperRatio(MCP4131* rec, double ratio) {
  rec->wiper = wiperOfRatio(ratio);
  return 0;
}

uint32_t MCP4131_getWiper(MCP4131* rec) { return rec->wiper; }
// Not the inverse of the ratio setters: wiper 63 reads back as about 0.496, not 0.5.
double MCP4131_getWiperRatio(MCP4131* rec) { return rec->wiper / 127.0; }
