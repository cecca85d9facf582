// Update and check of the FPGA configuration flash, for both board
// generations. The flash tool runs these on a bare record, so nothing here
// needs the status register or the arena blocks. Messages go to standard
// output: they are the tool's user interface.
#include <sys/stat.h>

#include <cstdio>

#include "boards/sampling/TAVO_ADFPGA.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"

namespace {

constexpr uint32_t kResetPulseUs = 100000;

// What differs between the generations: the chip's routines, the soft-core
// offset and the message prefix.
struct FlashOps {
  const char* who;
  uint32_t softCoreOffset;
  int (*erase)(TAVO_ADFPGA*);
  int (*write)(TAVO_ADFPGA*, const char*, uint32_t);
  int (*compare)(TAVO_ADFPGA*, const char*, uint32_t);
};

constexpr FlashOps kW25Q = {
    "TAVO_ADFPGA_updateFpgaConfig",
    TAVO_ADFPGA_1_SOFTCORE_OFFSET,
    [](TAVO_ADFPGA* b) { return W25Q_eraseChip(&b->w25q); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return W25Q_writeBinary(&b->w25q, p, a); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return W25Q_compareBinary(&b->w25q, p, a); },
};

constexpr FlashOps kS25FL = {
    "TAVO_ADFPGA_2_updateFpgaConfig",
    TAVO_ADFPGA_2_SOFTCORE_OFFSET,
    [](TAVO_ADFPGA* b) { return S25FL_eraseChip(&b->s25fl); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return S25FL_writeBinary(&b->s25fl, p, a); },
    [](TAVO_ADFPGA* b, const char* p, uint32_t a) { return S25FL_compareBinary(&b->s25fl, p, a); },
};

const FlashOps& opsOf(TAVO_ADFPGA* b) { return b->version < 3 ? kW25Q : kS25FL; }

// An FPGA image that reaches the soft-core offset would be overwritten by the
// soft core and only the compare would notice: refuse it before erasing.
bool imageFits(const char* path, uint32_t limit) {
  struct stat st {};
  if (stat(path, &st) != 0) return true;  // the write reports a missing file
  return uint64_t(st.st_size) <= limit;
}

void resetPulse(TAVO_ADFPGA* b) {
  SRI_setBit(&b->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
  vlstuff_delay_us(kResetPulseUs);
  SRI_clearBit(&b->sri, TAVO_ADFPGA_CTRL_FPGA_RESET);
}

int update(TAVO_ADFPGA* b, const FlashOps& ops, const char* fpgaImagePath, const char* softCoreImagePath) {
  const char* who = ops.who;
  int rc = 0;
  TAVO_ADFPGA_enableFlashLink(b);

  printf("%s(): Erase FPGA config flash\n", who);
  if (!imageFits(fpgaImagePath, ops.softCoreOffset)) {
    printf("%s(): FPGA image longer than 0x%X bytes\n", who, unsigned(ops.softCoreOffset));
    rc = kScpiExecutionError;
  }
  if (rc == 0) rc = ops.erase(b);
  if (rc != 0) printf("%s(): Erase failed!\n", who);

  printf("%s(): Write FPGA config flash (FPGA)\n", who);
  printf("        (file %s)\n", fpgaImagePath);
  if (rc == 0) rc = ops.write(b, fpgaImagePath, 0);
  if (rc != 0) printf("%s(): Write failed!\n", who);

  printf("%s(): Write FPGA config flash (Soft core firmware)\n", who);
  printf("        (file %s)\n", softCoreImagePath);
  if (rc == 0) rc = ops.write(b, softCoreImagePath, ops.softCoreOffset);
  if (rc != 0) printf("%s(): Write failed!\n", who);

  printf("%s(): Check FPGA config flash (FPGA)\n", who);
  if (rc == 0) rc = ops.compare(b, fpgaImagePath, 0);
  if (rc != 0) printf("%s(): Check failed!\n", who);

  printf("%s(): Check FPGA config flash (Soft core firmware)\n", who);
  if (rc == 0) rc = ops.compare(b, softCoreImagePath, ops.softCoreOffset);
  if (rc != 0) printf("%s(): Check failed!\n", who);

  TAVO_ADFPGA_disableFlashLink(b);
  if (rc != 0) {
    char message[96];
    snprintf(message, sizeof message, "%s(): Config flash update failed", who);
    TAVO_ADFPGA_error(b, rc, message);
  }
  printf("%s(): Reset FPGA\n", who);
  fflush(stdout);
  resetPulse(b);
  return rc;
}

}  // namespace

int TAVO_ADFPGA_1_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath) {
  return update(board, kW25Q, fpgaImagePath, softCoreImagePath);
}

int TAVO_ADFPGA_2_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath) {
  return update(board, kS25FL, fpgaImagePath, softCoreImagePath);
}

int TAVO_ADFPGA_updateFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath) {
  return update(board, opsOf(board), fpgaImagePath, softCoreImagePath);
}

int TAVO_ADFPGA_checkFpgaConfig(TAVO_ADFPGA* board, const char* fpgaImagePath, const char* softCoreImagePath) {
  const FlashOps& ops = opsOf(board);
  TAVO_ADFPGA_enableFlashLink(board);
  int rc = ops.compare(board, fpgaImagePath, 0);
  if (rc == 0) rc = ops.compare(board, softCoreImagePath, ops.softCoreOffset);
  TAVO_ADFPGA_disableFlashLink(board);
  return rc;
}
