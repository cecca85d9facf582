/*
 * Programs a clock divider that shares a select line with other chips, picked by a 3-bit chip
 * address. The record keeps a shadow image of registers 1 to 6. Every setter edits its bits in
 * that image and then writes the whole register as one 16-bit frame. An invalidation listener
 * registered with vlspi clears the power bits in the image only, so isPoweredUp then reports 0
 * without any transfer. Init writes nothing to the part.
 */
#include "drivers/HMC988.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"

namespace {
// Register 5 values chosen by HMC988_selectGpo; the selection is the index into this table.
constexpr std::array<uint16_t, 9> kGpo = {8, 9, 10, 12, 13, 14, 15, 16, 32};

// Takes register numbers 1 to 6; reg[0] holds register 1.
uint16_t& image(HMC988* rec, unsigned reg) { return rec->reg[reg - 1]; }

int write(HMC988* rec, unsigned reg) { return HMC988_writeRegister(rec, reg, image(rec, reg)); }

// Changes one bit in the image and rewrites the full register, keeping its other bits.
int setBit(HMC988* rec, unsigned reg, uint16_t bit, bool on) {
  uint16_t& r = image(rec, reg);
  r = on ? static_cast<uint16_t>(r | bit) : static_cast<uint16_t>(r & ~bit);
  return write(rec, reg);
}

void invalidateCallback(void* context) { HMC988_invalidate(static_cast<HMC988*>(context)); }
}  // namespace

void HMC988_init(HMC988* rec, uint32_t address, uint32_t chip, uint32_t board) {
  // Clears the whole record before the register defaults and the listener fields are filled in.
  memset(rec, 0, sizeof *rec);
  vlspi_addSlave(address, "HMC988");
  rec->reg[0] = 0x0F;
  rec->reg[1] = 2;
  rec->reg[2] = 0xEA;
  rec->reg[3] = 2;
  rec->reg[4] = 0;
  rec->reg[5] = 1;
  rec->reg7 = 4;
  rec->address = address;
  // Masked to 3 bits because the frame has only three bits for the chip address.
  rec->chip = chip & 7;
  rec->board = board;
  rec->listener.next = nullptr;
  rec->listener.callback = invalidateCallback;
  rec->listener.context = rec;
  // The listener points back at this record, so the record must stay in place while registered.
  vlspi_addInvalidationListener(&rec->listener);
}

void HMC988_setSpiClock(HMC988* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

int HMC988_writeRegister(HMC988* rec, uint32_t reg, uint32_t data) {
  // Data is masked to 9 bits and the register to 4. For example, register 2, data 3, chip 1 gives
  // (3<<7)|(2<<3)|1 = 0x191.
  const uint32_t word = ((data & 0x1FF) << 7) | ((reg & 0xF) << 3) | (rec->chip & 7);
  return chipSendFrame(rec->address, 2, CHIP_MODE_PLAIN, word);
}

int HMC988_powerUp(HMC988* rec) {
  // The low four bits of register 1 are the power bits; isPoweredUp needs all four set.
  image(rec, 1) |= 0x0F;
  return write(rec, 1);
}

int HMC988_powerDown(HMC988* rec) {
  image(rec, 1) &= 0xFFF0;
  return write(rec, 1);
}

int HMC988_isPoweredUp(HMC988* rec) { return (image(rec, 1) & 0x0F) == 0x0F ? 1 : 0; }

void HMC988_invalidate(HMC988* rec) {
  printd("HMC988_invalidate(%p)\n", static_cast<void*>(rec));
  image(rec, 1) &= 0xFFF0;
}

int HMC988_setDivider(HMC988* rec, uint32_t ratio) {
  uint16_t code = 0;
  while (code <= 5 && (1u << code) != ratio) ++code;
  if (code > 5) return CHIP_ERR_ARG;
  image(rec, 2) = static_cast<uint16_t>((image(rec, 2) & ~7u) | code);
  return write(rec, 2);
}

int HMC988_setTransmitBufferSwing(HMC988* rec, uint32_t swing) {
  if (swing > 3) return CHIP_ERR_ARG;
  // The swing goes into bits 4 and 5 of register 3.
  image(rec, 3) = static_cast<uint16_t>((image(rec, 3) & ~(3u << 4)) | (swing << 4));
  return write(rec, 3);
}

int HMC988_enableRxBufferDcBias(HMC988* rec) { return setBit(rec, 4, 1u << 3, true); }
int HMC988_disableRxBufferDcBias(HMC988* rec) { return setBit(rec, 4, 1u << 3, false); }
int HMC988_enableExternalSyncPin(HMC988* rec) { return setBit(rec, 4, 1u << 1, true); }
int HMC988_disableExternalSyncPin(HMC988* rec) { return setBit(rec, 4, 1u << 1, false); }

int HMC988_selectGpo(HMC988* rec, uint32_t selection) {
  if (selection >= kGpo.size()) return CHIP_ERR_ARG;
  // Replaces register 5 entirely with the table entry.
  image(rec, 5) = kGpo[selection];
  return write(rec, 5);
}

int HMC988_sync(HMC988* rec) {
  // Drives bit 0 of register 6 low and then high. Only the second write's result is returned.
  setBit(rec, 6, 1, false);
  return setBit(rec, 6, 1, true);
}

void HMC988_printInfo(HMC988* rec) {
  chipPrintInfoHead("HMC988", rec, rec->address);
  chipPrintInfoEnd();
}
