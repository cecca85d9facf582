/*
 * Drives an AD9512 by keeping register images in the record. Each setter edits its image and then
 * calls a write helper to send it. A failed send prints the error block instead of returning a
 * status. Output, clock, update and reset registers go as single bytes through the ADI port, while
 * each divider pair goes as one two-byte frame. AD9512_update is its own write of 1 to register
 * 0x5A, and no setter sends it.
 */
#include "drivers/AD9512.h"

#include <cmath>
#include <cstdio>

#include "drivers/adi_port.h"
#include "drivers/chipdriver.h"
#include "foundation/printd.h"

namespace {
constexpr uint8_t kOutputReg = 0x3D;
constexpr uint8_t kClockReg = 0x45;
constexpr uint8_t kDividerBReg = 0x4B;
constexpr uint8_t kUpdateReg = 0x5A;
constexpr uint8_t kBypass = 0x80;

constexpr uint8_t kDefaultOut[AD9512_OUTPUTS] = {0x08, 0x08, 0x08, 0x02, 0x02};
constexpr uint8_t kDefaultDivA[AD9512_OUTPUTS] = {0x00, 0x11, 0x33, 0x00, 0x11};

// Outputs 0-2 are LVPECL, 3-4 LVDS/CMOS: their register fields differ.
bool pecl(uint32_t output) { return output < 3; }

bool write1(AD9512* rec, uint8_t reg, uint8_t data) { return adiPortWrite1(rec->address, reg, data) == CHIP_OK; }

void writeOutput(AD9512* rec, uint32_t output, const char* text) {
  // Output 5 would address register 0x42, past the last output register, so nothing is sent for
  // outputs above 4.
  if (output >= AD9512_OUTPUTS) return;
  if (!write1(rec, uint8_t(kOutputReg + output), rec->out[output])) AD9512_printErrMsg(rec, text);
}
}  // namespace

void AD9512_init(AD9512* rec, uint32_t address, uint32_t board) {
  rec->reset = 0x10;
  rec->address = address;
  rec->board = board;
  AD9512_setDefaultValues(rec);
}

void AD9512_setDefaultValues(AD9512* rec) {
  for (unsigned n = 0; n < AD9512_OUTPUTS; ++n) {
    rec->out[n] = kDefaultOut[n];
    rec->divA[n] = kDefaultDivA[n];
    rec->divB[n] = 0x00;
  }
  rec->clock = 0x01;
}

void AD9512_setClockInput(AD9512* rec, uint32_t selection) {
  // Only bit 0 changes, and the other bits of the clock image are kept.
  rec->clock = selection == 1 ? uint8_t(rec->clock | 1) : uint8_t(rec->clock & ~1);
  AD9512_writeClock(rec);
}

void AD9512_setLevel(AD9512* rec, uint32_t output, uint32_t level) {
  if (output >= AD9512_OUTPUTS) return;
  uint8_t& img = rec->out[output];
  // PECL outputs keep the level in bits 3-2 and the others keep it in bits 2-1. Only the low two
  // bits of level count, so level 5 acts as 1.
  img = pecl(output) ? uint8_t((img & ~0x0C) | ((level & 3) << 2)) : uint8_t((img & ~0x06) | ((level & 3) << 1));
  AD9512_writeLevel(rec, output);
}

void AD9512_powerUp(AD9512* rec, uint32_t output) {
  if (output >= AD9512_OUTPUTS) return;
  uint8_t& img = rec->out[output];
  img = pecl(output) ? uint8_t(img & ~0x03) : uint8_t(img & ~0x01);
  AD9512_writePowerMode(rec, output);
}

void AD9512_powerDown(AD9512* rec, uint32_t output) {
  if (output >= AD9512_OUTPUTS) return;
  uint8_t& img = rec->out[output];
  // On a PECL output, power-down sets its two power bits to binary 10; on outputs 3-4 it sets bit
  // 0. powerUp clears the same bits.
  img = pecl(output) ? uint8_t((img & ~0x03) | 0x02) : uint8_t(img | 0x01);
  AD9512_writePowerMode(rec, output);
}

void AD9512_setDivideRatio(AD9512* rec, uint32_t output, uint32_t ratio) {
  if (output >= AD9512_OUTPUTS) return;
  if (ratio == 1) {
    // Bypass only sets bit 7, and divA keeps its old value.
    rec->divB[output] |= kBypass;
  } else if (ratio >= 2 && ratio <= 32) {
    rec->divB[output] &= uint8_t(~kBypass);
    // An odd ratio gets the extra cycle high.
    const float x = float(ratio - 2) / 2.0f;
    // Ratio 5 gives x = 1.5, so ceil 2 goes into bits 3-0 and floor 1 into bits 7-4, making 0x12.
    // Ratio 2 gives 0x00 and ratio 32 gives 0xFF.
    rec->divA[output] = uint8_t((unsigned(std::ceil(x)) & 0xF) | (unsigned(std::floor(x)) << 4));
  }
  // This is reached for every ratio, so an out-of-range ratio still resends the unchanged images.
  AD9512_writeDivideRatio(rec, output);
}

void AD9512_update(AD9512* rec) {
  if (!write1(rec, kUpdateReg, 0x01)) AD9512_printErrMsg(rec, "update failed for");
}

void AD9512_reset(AD9512* rec) {
  // With the reset image at 0x10 from init, this writes 0x34 and then 0x10, since masking with
  // 0xDB clears exactly bits 5 and 2.
  uint8_t data = rec->reset | 0x24;
  printd("AD9512_reset(): data 0x%X\n", data);
  bool ok = write1(rec, 0x00, data);
  if (ok) {
    data = rec->reset & 0xDB;
    printd("AD9512_reset(): data 0x%X\n", data);
    ok = write1(rec, 0x00, data);
  }
  // The images go back to defaults only when both writes succeeded.
  if (ok)
    AD9512_setDefaultValues(rec);
  else
    AD9512_printErrMsg(rec, "reset failed for");
}

void AD9512_writeLevel(AD9512* rec, uint32_t output) { writeOutput(rec, output, "writing output level failed for"); }

void AD9512_writePowerMode(AD9512* rec, uint32_t output) {
  writeOutput(rec, output, "writing power register failed for");
}

void AD9512_writeDivideRatio(AD9512* rec, uint32_t output) {
  if (output >= AD9512_OUTPUTS) return;
  // Two bytes: instruction bits 14-13 = 1; register B first, then A below it.
  const uint32_t instr = 0x2000u | (kDividerBReg + 2 * output);
  // For output 1 the instruction is 0x204D, so the 4-byte frame is 0x204D, then divB[1], then
  // divA[1].
  const uint32_t frame = (instr << 16) | (uint32_t(rec->divB[output]) << 8) | rec->divA[output];
  if (chipSendFrame(rec->address, 4, CHIP_MODE_PLAIN, frame) != CHIP_OK)
    AD9512_printErrMsg(rec, "writing divide ratio failed for");
}

void AD9512_writeClock(AD9512* rec) {
  if (!write1(rec, kClockReg, rec->clock)) AD9512_printErrMsg(rec, "writing clock input failed for");
}

void AD9512_printInfo(AD9512* rec) {
  chipPrintInfoHead("AD9512", rec, rec->address, rec->board);
  for (unsigned n = 0; n < AD9512_OUTPUTS; ++n) {
    // byp prints bit 7 without shifting it, so a bypassed divider shows 128.
    printf("\toutput%u:\n\t\tpwr = %u\n\t\tdivr = 0x%X\n\t\tbyp = %u\n", n, rec->out[n] & (pecl(n) ? 3u : 1u),
           rec->divA[n], rec->divB[n] & unsigned(kBypass));
  }
  chipPrintInfoEnd();
}

void AD9512_printErrMsg(AD9512* rec, const char* text) {
  chipPrintErr("AD9512", rec, text, rec->address, rec->board);
}
