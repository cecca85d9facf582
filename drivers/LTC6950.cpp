/*
 * Configures a PLL whose 23 registers are always sent together as one burst. Each operation first
 * reloads a constant image through LTC6950_init, applies its one change, and sends again. A
 * charge-pump or R-divider call therefore discards earlier changes, including the debug image and
 * any earlier R. These calls reuse the stored address and board, so one of the two inits must run
 * first.
 */
#include "drivers/LTC6950.h"

#include <array>
#include <cstring>

#include "drivers/chipdriver.h"

namespace {
using Image = std::array<uint8_t, LTC6950_REGS>;
constexpr Image kDefault = {0x00, 0x04, 0x30, 0x08, 0x0F, 0x3B, 0x00, 0x00, 0x01, 0x00, 0x64, 0x44,
                            0x80, 0x84, 0x00, 0x01, 0x00, 0x00, 0x80, 0x84, 0x00, 0x04, 0x00};
constexpr Image kDebug = {0x00, 0x04, 0x30, 0x08, 0x0C, 0x3B, 0x00, 0x00, 0x01, 0x00, 0x64, 0x44,
                          0x80, 0x84, 0x80, 0x84, 0x00, 0x00, 0x80, 0x84, 0x00, 0x04, 0x00};
// First byte of the burst: start at register 0x00, write.
constexpr uint8_t kWriteFromReg0 = 0x00;

// Copies the image and sends it at once, so each init produces one burst.
void load(LTC6950* rec, uint32_t address, uint32_t board, const Image& image) {
  rec->address = address;
  rec->board = board;
  memcpy(rec->reg, image.data(), image.size());
  LTC6950_update(rec);
}

void initWith(LTC6950* rec, uint8_t reg6) {
  // Resends the default image before the modified one, so these calls send two bursts.
  LTC6950_init(rec, rec->address, rec->board);
  // The bits are ORed into register 6 after the reset; sink and source each start from the
  // default.
  rec->reg[6] |= reg6;
  LTC6950_update(rec);
}
}  // namespace

void LTC6950_init(LTC6950* rec, uint32_t address, uint32_t board) { load(rec, address, board, kDefault); }

void LTC6950_init_debug(LTC6950* rec, uint32_t address, uint32_t board) { load(rec, address, board, kDebug); }

void LTC6950_update(LTC6950* rec) {
  // The burst as one little-endian frame: the command byte is its most
  // significant byte, register 0x16 its least.
  uint8_t frame[LTC6950_REGS + 1];
  frame[LTC6950_REGS] = kWriteFromReg0;
  // Reversed order: frame[0] is register 0x16, frame[22] is register 0x00, and the command byte
  // comes last.
  for (int i = 0; i < LTC6950_REGS; ++i) frame[i] = rec->reg[LTC6950_REGS - 1 - i];
  if (chipSendBytes(rec->address, sizeof frame, CHIP_MODE_PLAIN, frame) != CHIP_OK)
    LTC6950_printErrMsg(rec, "update failed for");
}

void LTC6950_CP_sink(LTC6950* rec) { initWith(rec, 0x05); }

void LTC6950_CP_source(LTC6950* rec) { initWith(rec, 0x06); }

void LTC6950_set_R_div(LTC6950* rec, uint32_t R) {
  LTC6950_init(rec, rec->address, rec->board);
  // Only the low 10 bits of R are kept. R = 300 gives register 7 = 1 and register 8 = 0x2C.
  rec->reg[7] = static_cast<uint8_t>((R >> 8) & 3);
  rec->reg[8] = static_cast<uint8_t>(R & 0xFF);
  LTC6950_update(rec);
}

void LTC6950_printErrMsg(LTC6950* rec, const char* text) {
  chipPrintErr("LTC6950", rec, text, rec->address, rec->board);
}
