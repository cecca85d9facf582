/*
 * Keeps images of registers R0-R12 in rec->reg, edits fields in them and sends a register as one
 * 4-byte plain frame. ADF5355_writeRegister adds Device_ioupdate when ioupdate is 1; the ...Sync
 * writes do not. A frequency is set in one of two ways: directly, as a fractional divide ratio at
 * a fixed 10 MHz phase detector, or through a frequency-sorted table of VCO core, band and bias
 * rows that are written to R11. In read-back mode the chip's own calibration result is read from
 * readAddress into chosen instead. The preset functions change images only and need a later write.
 */
#include "drivers/ADF5355.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/vlhooks.h"
#include "foundation/printd.h"
#include "foundation/vlstuff.h"

namespace {
// The fixed phase detector rate that ADF5355_selectVco divides by.
constexpr double kPfdHz = 10000000.0;
constexpr uint32_t kMod1 = 1u << 24;
constexpr uint32_t kAutoCal = 1u << 21;      // R0
constexpr uint32_t kPowerDown = 1u << 6;     // R4
constexpr uint32_t kRfAEnable = 1u << 6;     // R6
constexpr uint32_t kRfBDisable = 1u << 10;   // R6

// Width 32 takes the full mask because shifting 1u by 32 is undefined. Width 4 gives 0xF.
void setField(uint32_t& word, unsigned lo, unsigned width, uint32_t value) {
  word = chipWithField(word, lo, width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1), value);
}

void setBit(uint32_t& word, uint32_t bit, bool on) { word = chipWithBit(word, bit, on); }

// Each base word's low nibble is its register number. Every field set here starts at bit 4 or
// above, so that number survives. R0's INT field of 400 at the 10 MHz detector rate corresponds to
// 4 GHz.
void loadImages(uint32_t* r) {
  r[12] = 0x1041C;
  setField(r[12], 16, 16, 0xFFFF);
  r[11] = 0x61300B;
  r[10] = 0xC0007A;
  r[10] |= (1u << 4) | (1u << 5);
  setField(r[10], 6, 8, 13);
  r[9] = 0x1004219;
  setField(r[9], 24, 8, 5);
  setField(r[9], 14, 10, 100);
  setField(r[9], 9, 5, 5);
  setField(r[9], 4, 5, 2);
  r[8] = 0x102D0428;
  r[7] = 0x10000007;
  r[6] = 0x14000006 | kRfAEnable | (1u << 24);
  r[5] = 0x800025;
  r[4] = 0x8004;
  r[4] |= 1u << 5;
  r[4] &= ~(1u << 25);
  r[3] = 3;
  r[2] = 2;
  setField(r[2], 4, 28, 0);
  r[1] = 1;
  setField(r[1], 4, 24, 0);
  r[0] = 0x200200 | kAutoCal;
  setField(r[0], 4, 16, 400);
}

// No I/O update here; ADF5355_writeRegister and the Sync variants build on this.
int send(ADF5355* rec, const uint32_t* image) {
  return chipSendFrame(rec->address, 4, CHIP_MODE_PLAIN, *image);
}

int writeReg(ADF5355* rec, int n) { return ADF5355_writeRegister(rec, &rec->reg[n]); }

// Accepts 1, 2, 4 … 64 and returns log2 as the code, e.g. 16 gives 4. Anything else gives -224.
int dividerCode(uint32_t divider, uint32_t* code) {
  for (uint32_t c = 0; c <= 6; ++c) {
    if (divider == (1u << c)) {
      *code = c;
      return 0;
    }
  }
  return CHIP_ERR_ARG;
}

// One-hot encoding: core 3 gives 0b100, and a core outside 1-8 gives 0.
uint32_t coreBits(uint32_t core) { return core >= 1 && core <= 8 ? 1u << (core - 1) : 0; }

// Changes the R11 image only: core bits at 16, bias at bits 12-15 and band at bits 4-11.
void setR11(ADF5355* rec, uint32_t core, uint32_t bias, uint32_t band) {
  setField(rec->reg[11], 16, 4, coreBits(core));
  setField(rec->reg[11], 12, 4, bias);
  setField(rec->reg[11], 4, 8, band);
}

// Copies the row so that only the band differs; chosen stays unchanged.
int applyBand(ADF5355* rec, const ADF5355_LutRow* row, uint32_t band) {
  ADF5355_LutRow r = *row;
  r.band = static_cast<uint8_t>(band);
  return ADF5355_manualConfiguration(rec, &r);
}
}  // namespace

int ADF5355_init(ADF5355* rec, uint32_t address) { return ADF5355_initIoupdate(rec, address, 0, 0); }

int ADF5355_initIoupdate(ADF5355* rec, uint32_t address, uint32_t readAddress, int32_t ioupdate) {
  // Clearing the record drops any loaded table. With lutRows at 0, the table paths fall back or do
  // nothing until rows are loaded.
  memset(rec, 0, sizeof *rec);
  loadImages(rec->reg);
  rec->address = address;
  rec->readAddress = readAddress;
  rec->ioupdate = ioupdate;
  // R12 down to R1 go first and R0 last. Only R0's transfer result is returned.
  for (int n = 12; n >= 1; --n) writeReg(rec, n);
  int rc = writeReg(rec, 0);
  rec->readConf = 0;
  rec->lutRows = 0;
  return rc;
}

void ADF5355_setSpiClock(ADF5355* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

uint64_t adf5355_getFvcoMin(void) { return 3400000000ull; }

// n = f / 10 MHz. Its whole part goes to R0's INT field, and its fraction, scaled by 2^24 and
// truncated, goes to FRAC1 in R1. Example: 3.505 GHz gives n = 350.5, so INT is 350 and FRAC1 is
// 8388608. R10, R1 and R0 are sent in that order.
int ADF5355_selectVco(ADF5355* rec, vlfreq f) {
  double hz = 0;
  vlfreq2double(&f, &hz);
  const double n = hz / kPfdHz;
  // The INT field holds 16 bits; converting anything outside to unsigned is undefined.
  if (!(n >= 0.0 && n < 65536.0)) return CHIP_ERR_ARG;
  rec->mod2 = 1;
  rec->mod1 = kMod1;
  rec->frequency = f;
  rec->fPfd = vlfreq{10000000, 0};
  setField(rec->reg[4], 15, 10, 1);
  setBit(rec->reg[4], 1u << 25, false);
  writeReg(rec, 10);
  setField(rec->reg[2], 4, 14, rec->mod2);
  const uint32_t intPart = static_cast<uint32_t>(n);
  const uint32_t frac1 = static_cast<uint32_t>((n - intPart) * 16777216.0);
  setField(rec->reg[1], 4, 24, frac1);
  writeReg(rec, 1);
  setField(rec->reg[0], 4, 16, intPart);
  writeReg(rec, 0);
  vlstuff_delay_us(10000);
  return 0;
}

int ADF5355_presetRfDvidier(ADF5355* rec, uint32_t divider) {
  uint32_t code = 0;
  if (dividerCode(divider, &code) != 0) return CHIP_ERR_ARG;
  // The code goes into R6 bits 21-23; divider 8 stores 3.
  setField(rec->reg[6], 21, 3, code);
  return 0;
}

// An invalid divider is ignored silently: nothing changes and nothing is sent.
void ADF5355_setRfDvidier(ADF5355* rec, uint32_t divider) {
  if (ADF5355_presetRfDvidier(rec, divider) == 0) writeReg(rec, 6);
}

// Level 0-3 goes into R6 bits 4-5.
int ADF5355_presetRfOutAOutputGain(ADF5355* rec, uint32_t level) {
  if (level > 3) return CHIP_ERR_ARG;
  setField(rec->reg[6], 4, 2, level);
  return 0;
}

int ADF5355_setRfOutAOutputGain(ADF5355* rec, uint32_t level) {
  int rc = ADF5355_presetRfOutAOutputGain(rec, level);
  return rc != 0 ? rc : writeReg(rec, 6);
}

int ADF5355_presetEnableRfOutA(ADF5355* rec) {
  setBit(rec->reg[6], kRfAEnable, true);
  return 0;
}
int ADF5355_presetDisableRfOutA(ADF5355* rec) {
  setBit(rec->reg[6], kRfAEnable, false);
  return 0;
}
// Output B has a disable bit, so enabling it clears bit 10.
int ADF5355_presetEnableRfOutB(ADF5355* rec) {
  setBit(rec->reg[6], kRfBDisable, false);
  return 0;
}
int ADF5355_presetDisableRfOutB(ADF5355* rec) {
  setBit(rec->reg[6], kRfBDisable, true);
  return 0;
}

int ADF5355_enableRfOutA(ADF5355* rec) {
  ADF5355_presetEnableRfOutA(rec);
  return writeReg(rec, 6);
}
int ADF5355_disableRfOutA(ADF5355* rec) {
  ADF5355_presetDisableRfOutA(rec);
  return writeReg(rec, 6);
}
int ADF5355_enableRfOutB(ADF5355* rec) {
  ADF5355_presetEnableRfOutB(rec);
  return writeReg(rec, 6);
}
int ADF5355_disableRfOutB(ADF5355* rec) {
  ADF5355_presetDisableRfOutB(rec);
  return writeReg(rec, 6);
}

int ADF5355_powerUp(ADF5355* rec) {
  setBit(rec->reg[4], kPowerDown, false);
  return writeReg(rec, 4);
}
int ADF5355_powerDown(ADF5355* rec) {
  setBit(rec->reg[4], kPowerDown, true);
  return writeReg(rec, 4);
}

void ADF5355_printInfo(ADF5355* rec) {
  chipPrintInfoHead("ADF5355", rec, rec->address);
  chipPrintInfoEnd();
}

// The I/O update runs even after a failed transfer. The transfer result is returned.
int ADF5355_writeRegister(ADF5355* rec, uint32_t* image) {
  int rc = send(rec, image);
  ADF5355_ioupdate(rec);
  return rc;
}

int ADF5355_writeRegisterSync(ADF5355* rec, uint32_t* image) { return send(rec, image); }

// Sends only the R6 image, with no I/O update, to apply the preset calls.
int ADF5355_applyPresetSync(ADF5355* rec) { return send(rec, &rec->reg[6]); }

int ADF5355_ioupdate(ADF5355* rec) {
  if (rec->ioupdate == 1) Device_ioupdate();
  return 0;
}

// Reads a 4-byte frame from readAddress in CPOL mode. The word is stored whatever the result, and
// an I/O update follows, as it does for writes.
int ADF5355_readRegister(ADF5355* rec, uint32_t* word) {
  uint64_t v = 0;
  int rc = chipRecvFrame(rec->readAddress, 0, 4, CHIP_MODE_CPOL, &v);
  *word = static_cast<uint32_t>(v);
  ADF5355_ioupdate(rec);
  return rc;
}

// Returns 0 regardless of the R0 transfer.
int ADF5355_enableAutoCal(ADF5355* rec) {
  setBit(rec->reg[0], kAutoCal, true);
  writeReg(rec, 0);
  return 0;
}
int ADF5355_disableAutoCal(ADF5355* rec) {
  setBit(rec->reg[0], kAutoCal, false);
  writeReg(rec, 0);
  return 0;
}

// Read-back mode turns autocal on and sets readConf to 1. That makes ADF5355_readConfiguration
// read the chip, routes ADF5355_presetLutFrequency to ADF5355_selectVco, and turns
// ADF5355_manualConfiguration into a no-op.
int ADF5355_enableReadConfMode(ADF5355* rec) {
  ADF5355_enableAutoCal(rec);
  rec->readConf = 1;
  return 0;
}
int ADF5355_disableReadConfMode(ADF5355* rec) {
  ADF5355_disableAutoCal(rec);
  rec->readConf = 0;
  return 0;
}

// Only in read-back mode, this sets the read-back fields in R10, R7 and R4, writes R0 with autocal
// on and waits 100 ms. It then reads a word for core and band, switches R10's field from 1 to 3
// and reads a second word for bias. Otherwise only the chosen values are printed. Always returns
// 0.
int ADF5355_readConfiguration(ADF5355* rec) {
  if (rec->readConf == 1) {
    uint32_t word = 0;
    setField(rec->reg[10], 26, 3, 1);
    writeReg(rec, 10);
    setField(rec->reg[7], 12, 3, 6);
    writeReg(rec, 7);
    setField(rec->reg[4], 27, 3, 7);
    writeReg(rec, 4);
    setBit(rec->reg[0], kAutoCal, true);
    writeReg(rec, 0);
    vlstuff_delay_us_spi(100000);
    setField(rec->reg[7], 12, 3, 7);
    writeReg(rec, 7);
    ADF5355_readRegister(rec, &word);
    ADF5355_setCoreAndBand(rec, word);
    setField(rec->reg[10], 26, 3, 3);
    writeReg(rec, 10);
    setField(rec->reg[7], 12, 3, 7);
    writeReg(rec, 7);
    ADF5355_readRegister(rec, &word);
    ADF5355_setBias(rec, word);
  }
  printf("VCO configuration: Core -> %u    Bias -> %u   Band -> %u\n", ADF5355_getCore(rec), ADF5355_getBias(rec),
         ADF5355_getBand(rec));
  return 0;
}

// R0 goes out first with autocal off. R11 is then sent with R10 bits 29-31 at 1 and again at 3,
// after which R2, R1 and R0 are resent. Bias and band are not range-checked, and transfer results
// are ignored.
int ADF5355_manual(ADF5355* rec, uint32_t core, uint32_t bias, uint32_t band) {
  if (core < 1 || core > 8) return CHIP_ERR_ARG;
  setBit(rec->reg[0], kAutoCal, false);
  writeReg(rec, 0);
  setField(rec->reg[10], 29, 3, 1);
  writeReg(rec, 10);
  setR11(rec, core, bias, band);
  writeReg(rec, 11);
  setField(rec->reg[10], 29, 3, 3);
  writeReg(rec, 10);
  writeReg(rec, 11);
  writeReg(rec, 2);
  writeReg(rec, 1);
  writeReg(rec, 0);
  return 0;
}

int ADF5355_setConfiguration(ADF5355* rec) {
  return ADF5355_manual(rec, rec->chosen.core, rec->chosen.bias, rec->chosen.band);
}

// Does nothing and returns 0 in read-back mode or when there are no table rows. Otherwise only R11
// is rewritten.
int ADF5355_manualConfiguration(ADF5355* rec, const ADF5355_LutRow* row) {
  if (rec->readConf == 1 || rec->lutRows == 0) return 0;
  setR11(rec, row->core, row->bias, row->band);
  return writeReg(rec, 11);
}

// Without a table, or in read-back mode, this sends at once through ADF5355_selectVco. Otherwise
// it only stores the row in chosen.
int ADF5355_presetLutFrequency(ADF5355* rec, vlfreq f) {
  if (rec->readConf != 0 || rec->lutRows == 0) return ADF5355_selectVco(rec, f);
  const unsigned rows = rec->lutRows < ADF5355_LUT_ROWS ? rec->lutRows : ADF5355_LUT_ROWS;
  unsigned idx = 0;
  // A binary search over the sorted rows takes the highest index whose frequency is at most f;
  // bits 9-0 cover 1024 rows. Example: rows at 3.4, 3.6, 3.8, 4.0 and 4.2 GHz with f = 3.9 GHz try
  // index 4 (no), 2 (yes) and 3 (no), leaving 2. A frequency below row 0, or a negative one,
  // leaves row 0.
  for (int bit = 9; bit >= 0; --bit) {
    const unsigned cand = idx | (1u << bit);
    if (cand >= rows) continue;
    if (f.whole >= 0 && rec->lut[cand].frequency <= static_cast<uint64_t>(f.whole)) idx = cand;
  }
  const ADF5355_LutRow& row = rec->lut[idx];
  rec->frequency = f;
  rec->chosen.core = row.core;
  rec->chosen.band = row.band;
  rec->chosen.bias = row.bias;
  rec->chosen.startBand = row.startBand;
  return 0;
}

int ADF5355_applyLutFrequency(ADF5355* rec) { return ADF5355_manualConfiguration(rec, &rec->chosen); }

// For core 1 with a band other than startBand, startBand is written first, and
// ADF5355_postApplyLutFrequency then climbs to the band.
int ADF5355_preApplyLutFrequency(ADF5355* rec) {
  const ADF5355_LutRow& row = rec->chosen;
  if (row.core == 1 && row.band != row.startBand) {
    printd("ADF5355_preApplyLutFrequency: band /  Preapplying band  %d / %d\n", row.band, row.startBand);
    return applyBand(rec, &row, row.startBand);
  }
  return ADF5355_manualConfiguration(rec, &row);
}

// Steps up from startBand in strides of 2, 4, 8, 16, 16 … and writes each band below the target,
// then the target itself. Example: startBand 10 and band 50 write 12, 16, 24, 40 and then 50. A
// target at or below startBand + 2 is written directly.
int ADF5355_postApplyLutFrequency(ADF5355* rec) {
  const ADF5355_LutRow row = rec->chosen;
  if (row.core != 1 || row.band == row.startBand) return 0;
  int band = row.startBand;
  int step = 2;
  for (;;) {
    band += step;
    step = step < 16 ? step * 2 : 16;
    if (band >= row.band) break;
    printd("ADF5355_postApplyLutFrequency: Preapplying band =%d\n", band);
    applyBand(rec, &row, static_cast<uint32_t>(band));
  }
  printd("ADF5355_postApplyLutFrequency: Preapplying band =%d\n", row.band);
  return applyBand(rec, &row, row.band);
}

// Runs a full init and turns autocal off. It then zeroes R11's bias with R10 bits 29-31 at 3, and
// sets the field back to 1. Returns the result of the last R10 transfer.
int ADF5355_initCoreAndBand(ADF5355* rec, uint32_t address, uint32_t readAddress, int32_t ioupdate) {
  ADF5355_initIoupdate(rec, address, readAddress, ioupdate);
  ADF5355_disableAutoCal(rec);
  setField(rec->reg[10], 29, 3, 3);
  writeReg(rec, 10);
  setField(rec->reg[11], 12, 4, 0);
  writeReg(rec, 11);
  setField(rec->reg[10], 29, 3, 1);
  return writeReg(rec, 10);
}

uint32_t ADF5355_getCore(ADF5355* rec) { return rec->chosen.core; }
uint32_t ADF5355_getBand(ADF5355* rec) { return rec->chosen.band; }
uint32_t ADF5355_getBias(ADF5355* rec) { return rec->chosen.bias; }
void ADF5355_setCore(ADF5355* rec, uint32_t core) { rec->chosen.core = static_cast<uint8_t>(core); }
void ADF5355_setBand(ADF5355* rec, uint32_t band) { rec->chosen.band = static_cast<uint8_t>(band); }
void ADF5355_setBiasb(ADF5355* rec, uint32_t bias) { rec->chosen.bias = static_cast<uint8_t>(bias); }

// Example: 0x30A00000 gives core 3 and band 10.
void ADF5355_setCoreAndBand(ADF5355* rec, uint32_t word) {
  rec->chosen.core = static_cast<uint8_t>((word >> 28) & 7);
  rec->chosen.band = static_cast<uint8_t>((word >> 20) & 0xFF);
}

void ADF5355_setBias(ADF5355* rec, uint32_t word) { rec->chosen.bias = static_cast<uint8_t>((word >> 20) & 0xF); }

// Prints the bits in groups of four, then the decoded fields, then the word in decimal.
void ADF5355_printInBinary(uint32_t word, int coreAndBand) {
  for (int bit = 31; bit >= 0; --bit) {
    printf("%u", (word >> bit) & 1u);
    if (bit % 4 == 0) printf(" ");
  }
  if (coreAndBand)
    printf("   %u   %u  ", (word >> 28) & 7u, (word >> 20) & 0xFFu);
  else
    printf("   %u  ", (word >> 20) & 0xFu);
  printf(" %u\n", word);
}
