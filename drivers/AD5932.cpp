/*
 * Drives an AD5932 generator as a fixed-frequency source: a control-register image and a 24-bit
 * tuning word from the FTW helper are written as 16-bit register words. The start and increment
 * words are each split into two 12-bit halves and sent in one 4-byte frame behind their register
 * prefixes. Each setter that changes the image or the word sends it at once, using the transfer
 * mode that the init variant stored. The start word can also be set directly to a power-of-two
 * fraction of 2^24 instead of being computed from frequencies.
 */
#include "drivers/AD5932.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/vlspi.h"

namespace {
constexpr uint16_t kMsbout = 1u << 8;
constexpr uint16_t kSine = 1u << 9;
constexpr uint16_t kDacEnable = 1u << 10;
constexpr uint16_t kDefaultCtrl = 0x0EFB;
constexpr uint32_t kWordMask = 0xFFFFFF;

// Two 12-bit halves behind their register prefixes, low half first.
int writeWord24(AD5932* rec, uint32_t lowPrefix, uint32_t highPrefix, uint32_t word) {
  // The low half goes in the upper 16 bits of the frame. For example, word 0x123456 with prefixes
  // 0xC000 and 0xD000 gives 0xC456D123.
  const uint32_t frame = ((lowPrefix | (word & 0xFFF)) << 16) | highPrefix | ((word >> 12) & 0xFFF);
  if (chipSendFrame(rec->address, 4, rec->mode, frame) == CHIP_OK) return CHIP_OK;
  AD5932_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
  return CHIP_ERR_TRANSFER;
}

void setCtrlBit(AD5932* rec, uint16_t bit, bool on) {
  // Changes one bit of the image and sends the whole control word, so any other change made to the
  // image goes out with it.
  rec->ctrl = on ? uint16_t(rec->ctrl | bit) : uint16_t(rec->ctrl & ~bit);
  AD5932_writeCtrlReg(rec);
}

int initWithMode(AD5932* rec, uint32_t address, uint32_t board, uint8_t mode) {
  // The slave is registered before the memset, which clears only the record. Defaults then
  // control, start and delta writes follow; only the delta result is returned, and the earlier
  // writes report failure only by message.
  vlspi_addSlave(address, "AD5932");
  memset(rec, 0, sizeof *rec);
  rec->mode = mode;
  rec->address = address;
  rec->board = board;
  FTW_init(&rec->ftw, 24);
  AD5932_setDefaultValues(rec);
  AD5932_writeCtrlReg(rec);
  AD5932_writeStartFreq(rec);
  return AD5932_writeDeltaFreq(rec);
}
}  // namespace

// AD5932_init and AD5932_init_cpolinv both pass CHIP_MODE_CPOL; only AD5932_init_cpolnorm passes
// CHIP_MODE_PLAIN.
void AD5932_init(AD5932* rec, uint32_t address, uint32_t board) { initWithMode(rec, address, board, CHIP_MODE_CPOL); }

int AD5932_init_cpolinv(AD5932* rec, uint32_t address, uint32_t board) {
  return initWithMode(rec, address, board, CHIP_MODE_CPOL);
}

int AD5932_init_cpolnorm(AD5932* rec, uint32_t address, uint32_t board) {
  return initWithMode(rec, address, board, CHIP_MODE_PLAIN);
}

void AD5932_setDefaultValues(AD5932* rec) {
  rec->ctrl = kDefaultCtrl;
  rec->delta = 0;
  // Only the FTW frequencies change here; nothing reaches the chip until one of the write calls.
  FTW_setIn(&rec->ftw, vlfreq{50000000, 0});
  FTW_setOut(&rec->ftw, vlfreq{5000000, 0});
}

int AD5932_setRefFreq(AD5932* rec, vlfreq mclk) {
  FTW_setIn(&rec->ftw, mclk);
  return AD5932_writeStartFreq(rec);
}

int AD5932_setStartFreq(AD5932* rec, vlfreq f) {
  // Setting a start frequency also sets kDacEnable and writes the control register before the
  // start word.
  rec->ctrl |= kDacEnable;
  FTW_setOut(&rec->ftw, f);
  AD5932_writeCtrlReg(rec);
  return AD5932_writeStartFreq(rec);
}

int AD5932_setPow2Divider(AD5932* rec, uint32_t divider) {
  // shift is floor(log2(divider)), so other values round down: divider 10 gives shift 3 and word
  // 2^21, while 0 or 1 gives 2^24, whose low 24 bits are sent as 0.
  const unsigned shift = divider >= 2 ? unsigned(std::bit_width(divider) - 1) : 0;
  // The word is set directly, so the FTW's in and out frequencies no longer match the word sent.
  rec->ftw.ftw = (uint64_t(1) << 24) >> shift;
  AD5932_writeCtrlReg(rec);
  return AD5932_writeStartFreq(rec);
}

void AD5932_setSineOut(AD5932* rec) { setCtrlBit(rec, kSine, true); }
void AD5932_setTriangleOut(AD5932* rec) { setCtrlBit(rec, kSine, false); }
void AD5932_enableMsbout(AD5932* rec) { setCtrlBit(rec, kMsbout, true); }
void AD5932_disableMsbout(AD5932* rec) { setCtrlBit(rec, kMsbout, false); }
void AD5932_powerUp(AD5932* rec) { setCtrlBit(rec, kDacEnable, true); }
void AD5932_powerDown(AD5932* rec) { setCtrlBit(rec, kDacEnable, false); }

void AD5932_writeCtrlReg(AD5932* rec) {
  // Register bits 15-12 of the control word are 0000.
  if (chipSendFrame(rec->address, 2, rec->mode, rec->ctrl & 0x0FFF) != CHIP_OK)
    AD5932_printErrMsg(rec, CHIP_TXT_WRITE_VALUE);
}

int AD5932_writeStartFreq(AD5932* rec) {
  // Only the low 24 bits of the FTW word are sent.
  return writeWord24(rec, 0xC000, 0xD000, uint32_t(rec->ftw.ftw) & kWordMask);
}

// The increment word comes from rec->delta, which the defaults set to 0.
int AD5932_writeDeltaFreq(AD5932* rec) { return writeWord24(rec, 0x2000, 0x3000, rec->delta & kWordMask); }

void AD5932_printInfo(AD5932* rec) {
  chipPrintInfoHead("AD5932", rec, rec->address, rec->board);
  printf("\tctrl register = 0x%X\n", rec->ctrl & 0xFFFu);
  printf("\tFTW instance = %p\n", static_cast<void*>(&rec->ftw));
  chipPrintInfoEnd();
}

void AD5932_printErrMsg(AD5932* rec, const char* text) {
  chipPrintErr("AD5932", rec, text, rec->address, rec->board);
}
