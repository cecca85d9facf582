/*
 * Drives an AD9164 DAC over SPI with 15-bit register addresses and keeps byte images of the
 * registers it changes, so that one-bit setters can write whole registers again. Every access
 * passes through AD9164_write or AD9164_read, which lay out the data bytes together with a
 * two-byte instruction carrying the highest address of the range, with bit 15 set for reads. An
 * access is at most AD9164_MAX_ACCESS bytes. The NCO word is held in one of three modes: a 48-bit
 * word, a 95-bit ratio split into a 48-bit word and a 47-bit residue, or hopping NCOs with 32-bit
 * words. Power-up runs the startup table, the four-part JESD bring-up when used, then the NCO
 * sequence and the stored mode.
 */
#include "drivers/AD9164.h"
#include "foundation/scpi_errors.h"

#include <cmath>
#include <cstring>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "foundation/vlmath.h"
#include "foundation/vlmath_long_double.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"
#include "foundation/vlstuff_util.h"

namespace {

constexpr const char* kChip = "AD9164";
// Bad arguments and timeouts both map to the SCPI execution error, so callers cannot tell them
// apart by code.
constexpr int kBadArg = kScpiExecutionError;
constexpr int kTimeout = kScpiExecutionError;

// Registers.
constexpr uint32_t kRegSpiConfig = 0x000;
constexpr uint32_t kRegChipType = 0x003;
constexpr uint32_t kRegProductId = 0x004;
constexpr uint32_t kRegChipGrade = 0x006;
constexpr uint32_t kRegIrqEnable = 0x024;
constexpr uint32_t kRegSysrefLmfc = 0x034;
constexpr uint32_t kRegSysrefPhase = 0x037;
constexpr uint32_t kRegSysrefJitterCtrl = 0x039;
constexpr uint32_t kRegSyncMode = 0x03A;
constexpr uint32_t kRegFsc0 = 0x041;
constexpr uint32_t kRegClkPhaseTune = 0x07F;
constexpr uint32_t kRegClkDuty = 0x082;
constexpr uint32_t kRegClkCrs = 0x083;
constexpr uint32_t kRegPllRefClk = 0x084;
constexpr uint32_t kRegDllStatus = 0x092;
constexpr uint32_t kRegDllPhase = 0x096;
constexpr uint32_t kRegInterpolation = 0x110;
constexpr uint32_t kRegDatapath = 0x111;
constexpr uint32_t kRegFtwUpdate = 0x113;
constexpr uint32_t kRegFtw = 0x114;
constexpr uint32_t kRegPhase = 0x11C;
constexpr uint32_t kRegModulus = 0x124;
constexpr uint32_t kRegDelta = 0x12A;
constexpr uint32_t kRegTempLow = 0x132;
constexpr uint32_t kRegTempHigh = 0x133;
constexpr uint32_t kRegTempCtrl = 0x134;
constexpr uint32_t kRegTempEnable = 0x135;
constexpr uint32_t kRegNcoOnly = 0x150;
constexpr uint32_t kRegShuffle = 0x151;
constexpr uint32_t kRegLanePowerDown = 0x201;
constexpr uint32_t kRegCdrMode = 0x230;
constexpr uint32_t kRegSerdesPll = 0x280;
constexpr uint32_t kRegSerdesPllStatus = 0x281;
constexpr uint32_t kRegRefClkDiv = 0x289;
constexpr uint32_t kRegLinkEnable = 0x300;
constexpr uint32_t kRegLinkLatency = 0x302;
constexpr uint32_t kRegCrossbar = 0x308;
constexpr uint32_t kRegSerdinInvert = 0x334;
constexpr uint32_t kRegIlas = 0x400;
constexpr uint32_t kRegLink = 0x450;
constexpr uint32_t kRegChecksum = 0x45D;
constexpr uint32_t kRegLinkStatus = 0x46C;
constexpr uint32_t kRegErrBadDisparity = 0x498;
constexpr uint32_t kRegErrNotInTable = 0x4A0;
constexpr uint32_t kRegErrUnexpectedK = 0x4A8;
constexpr uint32_t kRegLaneStatus = 0x4B0;
constexpr uint32_t kRegIrqStatusA = 0x4BA;
constexpr uint32_t kRegIrqStatusB = 0x4BB;
constexpr uint32_t kRegHopfSelect = 0x800;
constexpr uint32_t kRegHopfWord = 0x806;

// AD9164_setSoftReset writes this value to register 0, and AD9164_powerDown ORs it into the SPI
// config byte it sends.
constexpr uint8_t kSoftResetBits = 0x81;
constexpr uint8_t kDatapathNco = 0x41;
constexpr uint8_t kDatapathModulus = 0x04;
// Masks for the 48-bit word and the 47-bit residue. kModulus95, 2^47, is written to the modulus
// registers in 95-bit mode.
constexpr uint64_t kMask47 = (uint64_t{1} << 47) - 1;
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
constexpr uint64_t kModulus95 = uint64_t{1} << 47;
constexpr double kTwoPi = 6.283185307179586476925286766559;

// The reset bits clear within microseconds; this leaves a wide margin.
constexpr int kSoftResetPolls = 100;
constexpr uint32_t kSoftResetPollUs = 10;
constexpr int kPllLockPolls = 100;

// One register write of a fixed table; addresses fit in 16 bits although the bus carries 15.
struct RegValue {
  uint16_t reg;
  uint8_t value;
};

// Written in order by AD9164_configureDacStartup after the SPI config byte. Register 0x0D2 appears
// twice with different values, so the order must be kept.
constexpr RegValue kDacStartup[] = {
    {0x0D2, 0x52}, {0x0D2, 0xD2}, {0x606, 0x02}, {0x607, 0x00}, {0x604, 0x01}, {0x058, 0x03}, {0x090, 0x1E},
    {0x080, 0x00}, {0x040, 0x00}, {0x09E, 0x85}, {0x091, 0xE9}, {0x0E8, 0x20}, {0x152, 0x00},
};

// The checksum registers of the received link parameters.
constexpr uint16_t kIlasChecksums[] = {0x40D, 0x40E, 0x412, 0x415, 0x416, 0x41A, 0x41D, 0x41E, 0x422, 0x425, 0x426};

// count must not exceed AD9164_MAX_ACCESS, the size of buf, because the store happens before
// AD9164_write checks the count.
int writeValue(AD9164* rec, uint32_t first, unsigned count, uint64_t value) {
  uint8_t buf[AD9164_MAX_ACCESS];
  chipFrameStore(buf, count, value);
  return AD9164_write(rec, first, count, buf);
}

int readByte(AD9164* rec, uint32_t reg, uint8_t* dst) { return AD9164_read(rec, reg, 1, dst); }

// Reads count (up to 16) registers into dst in accesses of at most eight.
int readMany(AD9164* rec, uint32_t first, unsigned count, uint8_t* dst) {
  for (unsigned done = 0; done < count;) {
    // Each chunk is the smaller of what remains and AD9164_MAX_ACCESS. A failing chunk ends the
    // loop and leaves the later bytes of dst as they were.
    const unsigned n = count - done < AD9164_MAX_ACCESS ? count - done : AD9164_MAX_ACCESS;
    if (int rc = AD9164_read(rec, first + done, n, dst + done)) return rc;
    done += n;
  }
  return 0;
}

// The image is changed before the write and keeps the change even when the write fails.
int writeImageBit(AD9164* rec, uint8_t* image, uint32_t reg, uint8_t bit, bool set) {
  if (set)
    *image |= bit;
  else
    *image &= static_cast<uint8_t>(~bit);
  return AD9164_writeByte(rec, reg, *image);
}

// Sends the low 48 bits of the FTW word to the six FTW registers in one access.
int writeFtw48(AD9164* rec) { return writeValue(rec, kRegFtw, 6, rec->ftw.ftw & kMask48); }

// f_out / f_dac x 2^95 in binary128, split into the 48-bit word and the
// 47-bit residue.
void calc95(AD9164* rec) {
  VLMATH_LONG_DOUBLE out, in, q;
  ld_fromVlfreq(&out, &rec->ftw.out);
  ld_fromVlfreq(&in, &rec->ftw.in);
  ld_divide(&q, &out, &in);
  // Scaling after the division keeps the fraction's low bits. For example, out = in/4 gives 2^93,
  // which splits into word 2^46 and residue 0.
  ld_multiplyByPow2(&q, &q, 95);
  VLMATH_UINT128 u;
  ld_toUint128(&u, &q);
  // The low 64 bits are enough for the residue, since the mask keeps only 47 of them.
  rec->residue = ((uint64_t{u.w[1]} << 32) | u.w[0]) & kMask47;
  vlmath_shiftRight_uint128(&u, 47);
  // After the shift, bits 47-94 of the product form the word; a ratio of 1 or more loses its top
  // bits to the 48-bit mask.
  rec->ftw.ftw = ((uint64_t{u.w[1]} << 32) | u.w[0]) & kMask48;
}

}  // namespace

// Fills the record only; nothing is written to the chip until power-up. The FTW starts at 100 MHz
// out of 3 GHz with its word computed, and the image fields hold start values that the startup and
// JESD parts send later.
void AD9164_init(AD9164* rec, uint32_t address) {
  printd("AD9164_init()\n");
  vlspi_addSlave(address, kChip);
  memset(rec, 0, sizeof *rec);
  rec->address = address;
  FTW_init(&rec->ftw, 48);
  FTW_presetIn(&rec->ftw, vlfreq{3000000000, 0});
  FTW_presetOut(&rec->ftw, vlfreq{100000000, 0});
  FTW_calcPreset(&rec->ftw);
  rec->selectedHopf = 1;
  rec->outputPathDivider = 1;
  rec->outputPathMultiplier = 1;
  rec->fsc0 = 3;
  rec->fsc1 = 0xFF;
  rec->interpolation = 0x81;
  rec->cdrMode = 0x28;
  rec->refClkDiv = 4;
  rec->link[AD9164_LINK_NP] = 0x0F;
  rec->link[AD9164_LINK_S] = 1;
  rec->crossbar[0] = 0x08;
  rec->crossbar[1] = 0x1A;
  rec->crossbar[2] = 0x2C;
  rec->crossbar[3] = 0x3E;
}

// The presets only store a frequency; AD9164_applyPreset computes the word and sends it.
int AD9164_presetFrequencyIn(AD9164* rec, vlfreq f) {
  FTW_presetIn(&rec->ftw, f);
  return 0;
}

int AD9164_presetFrequencyOut(AD9164* rec, vlfreq f) {
  FTW_presetOut(&rec->ftw, f);
  return 0;
}

void AD9164_getFrequencyIn(vlfreq* dst, const AD9164* rec) { FTW_getIn(dst, &rec->ftw); }
void AD9164_getFrequencyOut(vlfreq* dst, const AD9164* rec) { FTW_getOut(dst, &rec->ftw); }

int AD9164_applyPreset(AD9164* rec) {
  // In 95-bit mode the residue goes to the delta registers before the word. Otherwise the residue
  // is cleared and the FTW helper computes the word. In hopping mode that word's bits 16-47 go to
  // the first hopping NCO, followed by selectedHopf in the select register; in normal mode the
  // 48-bit word is sent.
  if (rec->mode == AD9164_MODE_95BITS) {
    calc95(rec);
    if (int rc = writeValue(rec, kRegDelta, 6, rec->residue)) return rc;
    return writeFtw48(rec);
  }
  rec->residue = 0;
  FTW_calcPreset(&rec->ftw);
  if (rec->mode == AD9164_MODE_HOPF) {
    if (int rc = writeValue(rec, kRegHopfWord, 4, (rec->ftw.ftw >> 16) & 0xFFFFFFFF)) return rc;
    return AD9164_writeByte(rec, kRegHopfSelect, rec->selectedHopf);
  }
  return writeFtw48(rec);
}

int AD9164_configureDacStartup(AD9164* rec) {
  // The SPI config image goes first and the table follows; the first failure stops the sequence
  // and is returned.
  if (int rc = AD9164_writeByte(rec, kRegSpiConfig, rec->spiConfig)) return rc;
  for (const RegValue& w : kDacStartup)
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
  return 0;
}

int AD9164_configureNcoSequence(AD9164* rec) {
  // dataInterface 0 means NCO-only: interpolation is forced to 0x80 and the NCO-only bit is set.
  // Otherwise interpolation keeps what the JESD setup wrote, and the bit is cleared.
  const bool ncoOnly = rec->dataInterface == 0;
  int rc = 0;
  if (ncoOnly) rc = AD9164_writeByte(rec, kRegInterpolation, 0x80);
  if (rc == 0) {
    // Each later step runs only while rc is 0, so the first failure is returned. Resetting the
    // datapath image to kDatapathNco drops any sideband, filter, sinc or modulus bits set before.
    rec->datapath = kDatapathNco;
    rc = AD9164_writeByte(rec, kRegDatapath, rec->datapath);
  }
  if (rc == 0) rc = writeImageBit(rec, &rec->ncoOnly, kRegNcoOnly, 0x02, ncoOnly);
  if (rc == 0) rc = AD9164_writeByte(rec, 0x14E, 0x7F);
  if (rc == 0) rc = AD9164_writeByte(rec, 0x14F, 0xFF);
  rec->ftwUpdate = 0x10;
  if (rc == 0) rc = AD9164_writeByte(rec, kRegFtwUpdate, rec->ftwUpdate);
  if (rc == 0) rc = writeFtw48(rec);
  return rc;
}

// Stops at the first failing stage without reporting it, and the result of setMode is dropped.
// When rec->mode is already AD9164_MODE_NORMAL, setModeNormal returns at once, so only the FTW
// written by the NCO sequence reaches the chip.
void AD9164_powerUpNco(AD9164* rec) {
  if (AD9164_configureDacStartup(rec) != 0) return;
  if (AD9164_configureNcoSequence(rec) != 0) return;
  AD9164_setMode(rec, rec->mode);
}

int AD9164_setMode95Bits(AD9164* rec) {
  // Writes modulus 2^47, then delta 0, then the datapath with the modulus bit, then the preset
  // (which writes the residue to delta again), and finally select 0. The modulus bit is set in the
  // image even when the modulus or delta write fails.
  rec->mode = AD9164_MODE_95BITS;
  if (int rc = writeValue(rec, kRegModulus, 6, kModulus95)) {
    rec->datapath |= kDatapathModulus;
    return rc;
  }
  const int rc = writeValue(rec, kRegDelta, 6, 0);
  rec->datapath |= kDatapathModulus;
  if (rc) return rc;
  if (int r = AD9164_writeByte(rec, kRegDatapath, rec->datapath)) return r;
  if (int r = AD9164_applyPreset(rec)) return r;
  return AD9164_writeByte(rec, kRegHopfSelect, 0);
}

// The select write goes out even after a failure, so the chip never stays
// on a hopping NCO; the first failure is the result.
int AD9164_setModeNormal(AD9164* rec) {
  // Nothing at all is written when the stored mode is already normal.
  if (rec->mode == AD9164_MODE_NORMAL) return 0;
  printd("AD9164_setModeNormal(): enter NORMAL mode\n");
  rec->mode = AD9164_MODE_NORMAL;
  int rc = writeImageBit(rec, &rec->datapath, kRegDatapath, kDatapathModulus, false);
  if (rc == 0) rc = AD9164_applyPreset(rec);
  const int sel = AD9164_writeByte(rec, kRegHopfSelect, 0);
  return rc != 0 ? rc : sel;
}

int AD9164_setModeHopf(AD9164* rec) {
  // Coming from normal mode, only the stored mode changes and nothing is sent. Leaving 95-bit mode
  // clears the modulus bit, applies the preset as hopping and then writes select 1, which replaces
  // the selectedHopf value the preset has just written.
  if (rec->mode != AD9164_MODE_95BITS) {
    if (rec->mode == AD9164_MODE_NORMAL) printd("AD9164_setModeHopf(): enter HOPF mode\n");
    rec->mode = AD9164_MODE_HOPF;
    return 0;
  }
  rec->mode = AD9164_MODE_HOPF;
  if (int rc = writeImageBit(rec, &rec->datapath, kRegDatapath, kDatapathModulus, false)) return rc;
  if (int rc = AD9164_applyPreset(rec)) return rc;
  return AD9164_writeByte(rec, kRegHopfSelect, 1);
}

int AD9164_setMode(AD9164* rec, int32_t mode) {
  if (mode == AD9164_MODE_95BITS) return AD9164_setMode95Bits(rec);
  if (mode == AD9164_MODE_HOPF) return AD9164_setModeHopf(rec);
  // Any value other than the two named modes is treated as normal.
  return AD9164_setModeNormal(rec);
}

int32_t AD9164_getMode(const AD9164* rec) { return rec->mode; }

int AD9164_setPhase(AD9164* rec, double radians) {
  // The folded angle is scaled to 16 bits, so an angle of pi/2 that the folding leaves unchanged
  // gives 16384. Codes above 65535 wrap modulo 65536 in the uint16 cast, which is the same angle
  // modulo 2 pi.
  const double code = vlmath_fitAngleInto2rad(radians) * 65536.0 / kTwoPi;
  // A NaN or an angle the folding leaves out of range must not reach an
  // undefined conversion.
  rec->phase = (code >= 0.0 && code < 18446744073709551616.0) ? static_cast<uint16_t>(static_cast<uint64_t>(code)) : 0;
  return writeValue(rec, kRegPhase, 2, rec->phase);
}

// Converts the cached code back, so the result is quantised to steps of 2 pi / 65536 and stays
// below 2 pi.
double AD9164_getPhase(const AD9164* rec) { return rec->phase * kTwoPi / 65536.0; }

int AD9164_powerDown(AD9164* rec) {
  // The soft-reset bits are added only to the byte sent, not to the image, so later writes of
  // spiConfig go out without them.
  return AD9164_writeByte(rec, kRegSpiConfig, static_cast<uint8_t>(rec->spiConfig | kSoftResetBits));
}

int AD9164_getFtw(const AD9164* rec, uint64_t* word, uint64_t* residue) {
  // Returns cached values, not values read from the chip; a null pointer is skipped.
  if (word) *word = rec->ftw.ftw;
  if (residue) *residue = rec->residue;
  return 0;
}

int AD9164_write(AD9164* rec, uint32_t first, unsigned count, const uint8_t* bytes) {
  // A null buffer, a count of 0 or a count over AD9164_MAX_ACCESS is refused without a transfer.
  if (!bytes || count == 0 || count > AD9164_MAX_ACCESS) return kBadArg;
  uint8_t buf[AD9164_MAX_ACCESS + 2];
  memcpy(buf, bytes, count);
  // The instruction carries the highest address of the range. For example, 6 bytes to 0x114 give
  // 0x119, stored low byte then high byte after the data, with bit 15 clear for a write.
  const uint32_t instr = (first + count - 1) & 0x7FFF;
  buf[count] = static_cast<uint8_t>(instr);
  buf[count + 1] = static_cast<uint8_t>(instr >> 8);
  return vlspiSend(rec->address, count + 2, CHIP_MODE_PLAIN, buf);
}

int AD9164_writeByte(AD9164* rec, uint32_t reg, uint8_t value) { return AD9164_write(rec, reg, 1, &value); }

int AD9164_read(AD9164* rec, uint32_t first, unsigned count, uint8_t* dst) {
  if (!dst || count == 0 || count > AD9164_MAX_ACCESS) return kBadArg;
  // dst is zeroed before the transfer and again after a failure, so a failed read always yields
  // zeros.
  memset(dst, 0, count);
  // For example, 2 bytes from 0x004 send instruction 0x8005.
  const uint32_t instr = 0x8000 | ((first + count - 1) & 0x7FFF);
  uint8_t cmd[2] = {static_cast<uint8_t>(instr), static_cast<uint8_t>(instr >> 8)};
  // The chip stays selected across the instruction and the receive, so both form one access.
  vlspiSelectChip(rec->address);
  int rc = vlspiSend(rec->address, 2, CHIP_MODE_PLAIN, cmd);
  if (rc == 0) rc = vlspiRecv(rec->address, 0, count, CHIP_MODE_PLAIN, dst);
  vlspiDeselectChip();
  if (rc != 0) memset(dst, 0, count);
  return rc;
}

void AD9164_setSpiClock(AD9164* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

// Each setter here changes one bit of an image and writes the whole register, so the other bits go
// out as last stored in the image.
int AD9164_enableNco(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x40, true); }
int AD9164_disableNco(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x40, false); }
int AD9164_enableInverseSincFilter(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x80, true); }
int AD9164_disableInverseSincFilter(AD9164* rec) {
  return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x80, false);
}
int AD9164_setUpperSideband(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x02, true); }
int AD9164_setLowerSideband(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x02, false); }
int AD9164_setFilterBandwidth90pct(AD9164* rec) { return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x10, true); }
int AD9164_setFilterBandwidth80pct(AD9164* rec) {
  return writeImageBit(rec, &rec->datapath, kRegDatapath, 0x10, false);
}
int AD9164_enableShuffleDdr(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x01, true); }
int AD9164_enableShuffleIsb(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x02, true); }
int AD9164_enableShuffleMsb(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x04, true); }
int AD9164_disableShuffleDdr(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x01, false); }
int AD9164_disableShuffleIsb(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x02, false); }
int AD9164_disableShuffleMsb(AD9164* rec) { return writeImageBit(rec, &rec->shuffle, kRegShuffle, 0x04, false); }
int AD9164_enableSdo(AD9164* rec) { return writeImageBit(rec, &rec->spiConfig, kRegSpiConfig, 0x18, true); }

int AD9164_setSyncModeContinuous(AD9164* rec) {
  printd("AD9164_setSyncModeContinuous()\n");
  // Keeps bits 2-7 of the image and sets the low two bits to 01.
  rec->syncMode = static_cast<uint8_t>((rec->syncMode & 0xFC) | 1);
  return AD9164_writeByte(rec, kRegSyncMode, rec->syncMode);
}

int AD9164_enableFtwLoadAtSysref(AD9164* rec) {
  printd("AD9164_enableFtwLoadAtSysref()\n");
  return writeImageBit(rec, &rec->ftwUpdate, kRegFtwUpdate, 0x04, true);
}

int AD9164_disableFtwLoadAtSysref(AD9164* rec) {
  printd("AD9164_disableFtwLoadAtSysref()\n");
  return writeImageBit(rec, &rec->ftwUpdate, kRegFtwUpdate, 0x04, false);
}

int AD9164_setDllPhase(AD9164* rec, unsigned n) {
  // n is clamped to 16 and replaces the low five bits of the image; bits 5-7 are kept.
  const unsigned v = n < 16 ? n : 16;
  printd("AD9164_setDllPhase(): %d\n", static_cast<int>(v));
  rec->dllPhase = static_cast<uint8_t>((rec->dllPhase & 0xE0) | v);
  return AD9164_writeByte(rec, kRegDllPhase, rec->dllPhase);
}

int AD9164_setAnalogFullscaleCurrent(AD9164* rec, unsigned code) {
  // Bits 0-1 of the code go into the low bits of fsc0 and the rest into fsc1, and both go out in
  // one 2-byte write. Code 1023, for example, gives 3 and 255. Codes above 1023 lose their top
  // bits in the uint8 cast.
  rec->fsc0 = static_cast<uint8_t>((rec->fsc0 & 0xFC) | (code & 3));
  rec->fsc1 = static_cast<uint8_t>(code >> 2);
  const uint8_t bytes[2] = {rec->fsc0, rec->fsc1};
  return AD9164_write(rec, kRegFsc0, 2, bytes);
}

unsigned AD9164_getAnalogFullscaleCurrent(const AD9164* rec) {
  // Reassembles the same split, so the initial images 3 and 0xFF read as 1023.
  return (rec->fsc0 & 3u) | (unsigned{rec->fsc1} << 2);
}

int AD9164_setClkPhaseTune(AD9164* rec, unsigned n) {
  // Values 0-31 print as 20 fF steps on CLK +, and 32-63 print as 20*n - 640 on CLK -, so 40
  // prints 160. Only the low six bits of the image are replaced.
  const int ni = static_cast<int>(n & 0x3F);
  if (ni > 31)
    printd("AD9164_setClkPhaseTune(): CLK - = %dfF\n", 20 * ni - 640);
  else
    printd("AD9164_setClkPhaseTune(): CLK + = %dfF\n", 20 * ni);
  rec->clkPhaseTune = static_cast<uint8_t>((rec->clkPhaseTune & 0xC0) | ni);
  return AD9164_writeByte(rec, kRegClkPhaseTune, rec->clkPhaseTune);
}

unsigned AD9164_getClkPhaseTune(const AD9164* rec) { return rec->clkPhaseTune & 0x3Fu; }
unsigned AD9164_getClkPhaseTuneMin(const AD9164*) { return 0; }
unsigned AD9164_getClkPhaseTuneMax(const AD9164*) { return 63; }

int AD9164_setClkCrsAdj(AD9164* rec, unsigned n) {
  printd("AD9164_setClkCrsAdj(): clock crossing adjustment = %d\n", static_cast<int>(n));
  // Only four bits of n are kept. The byte sent keeps bits 4-6 of the image and always has bit 7
  // set.
  rec->clkCrsAdj = static_cast<uint8_t>(n & 0xF);
  rec->clkCrsCtrl = static_cast<uint8_t>((rec->clkCrsCtrl & 0xF0) | rec->clkCrsAdj | 0x80);
  return AD9164_writeByte(rec, kRegClkCrs, rec->clkCrsCtrl);
}

unsigned AD9164_getClkCrsAdj(const AD9164* rec) { return rec->clkCrsAdj; }
unsigned AD9164_getClkCrsCtrl(const AD9164* rec) { return rec->clkCrsCtrl; }
unsigned AD9164_getClkCrsAdjMin(const AD9164*) { return 0; }
unsigned AD9164_getClkCrsAdjMax(const AD9164*) { return 15; }

int AD9164_setClkDutyPrg(AD9164* rec, unsigned n) {
  printd("AD9164_setClkDutyPrg(): clock duty cycle offset = %d\n", static_cast<int>(n));
  // n fills the low five bits, bit 5 is kept from the image, and bits 6 and 7 are always set.
  rec->clkDutyCtrl = static_cast<uint8_t>((rec->clkDutyCtrl & 0xE0) | (n & 0x1F) | 0xC0);
  return AD9164_writeByte(rec, kRegClkDuty, rec->clkDutyCtrl);
}

unsigned AD9164_getClkDutyCtrl(const AD9164* rec) { return rec->clkDutyCtrl; }

int AD9164_setSoftReset(AD9164* rec) {
  // Polls register 0 every kSoftResetPollUs, up to kSoftResetPolls reads (about 1 ms of delays),
  // until bit 0 reads clear. A read error is returned at once, and running out of polls gives
  // kTimeout. The spiConfig image is not changed.
  if (int rc = AD9164_writeByte(rec, kRegSpiConfig, kSoftResetBits)) return rc;
  for (int i = 0; i < kSoftResetPolls; ++i) {
    uint8_t v = 0;
    if (int rc = readByte(rec, kRegSpiConfig, &v)) return rc;
    if ((v & 0x01) == 0) {
      printd("AD9164_setSoftReset(): soft reset done\n");
      return 0;
    }
    vlstuff_delay_us(kSoftResetPollUs);
  }
  return kTimeout;
}

int AD9164_setModulationModeDataInterface(AD9164* rec) {
  // Returns at once when the mode is already set. Otherwise clears the NCO-only bit and sets the
  // low nibble of interpolation to 6, keeping the lane count in the high nibble.
  if (rec->dataInterface == 1) return 0;
  printd("AD9164_setModulationModeDataInterface(): enter AD9164_NCO_WITH_DATA_INTERFACE mode\n");
  rec->dataInterface = 1;
  if (int rc = writeImageBit(rec, &rec->ncoOnly, kRegNcoOnly, 0x02, false)) return rc;
  rec->interpolation = static_cast<uint8_t>((rec->interpolation & 0xF0) | 6);
  return AD9164_writeByte(rec, kRegInterpolation, rec->interpolation);
}

int AD9164_setModulationModeNcoOnly(AD9164* rec) {
  // The reverse of the call above: sets the NCO-only bit and clears the low nibble of
  // interpolation.
  if (rec->dataInterface == 0) return 0;
  printd("AD9164_setModulationModeNcoOnly(): enter NCO_ONLY mode\n");
  rec->dataInterface = 0;
  if (int rc = writeImageBit(rec, &rec->ncoOnly, kRegNcoOnly, 0x02, true)) return rc;
  rec->interpolation = static_cast<uint8_t>(rec->interpolation & 0xF0);
  return AD9164_writeByte(rec, kRegInterpolation, rec->interpolation);
}

int AD9164_set_selected_hopf_nco(AD9164* rec, unsigned n) {
  // Only stores the index; it reaches the select register on the next AD9164_applyPreset in
  // hopping mode.
  if (n > 31) return kBadArg;
  rec->selectedHopf = static_cast<uint8_t>(n);
  return 0;
}

int AD9164_set_frequency_specified_hopf_nco(AD9164* rec, unsigned k, vlfreq f, vlfreq fdac) {
  // Hopping NCO k has its 32-bit word at 0x806 + 4k, so NCO 2 is at 0x80E. The word comes from the
  // FTW helper at width 32, and the read-back after a good write is discarded.
  if (k >= static_cast<unsigned>(AD9164_HOPF_NCOS)) return kBadArg;
  printd("Setting NCO #%u to %lld Hz\n", k, static_cast<long long>(f.whole));
  FTW* nco = &rec->hopf[k];
  nco->width = 32;
  FTW_presetIn(nco, fdac);
  FTW_presetOut(nco, f);
  FTW_calcPreset(nco);
  printd("FTW for this NCO set to %llu\n", static_cast<unsigned long long>(nco->ftw));
  const uint32_t reg = kRegHopfWord + 4 * k;
  printd("Register address to write to for this NCO is %u\n", reg);
  const int rc = writeValue(rec, reg, 4, nco->ftw & 0xFFFFFFFF);
  if (rc == 0) {
    uint8_t back[4];
    AD9164_read(rec, reg, 4, back);
  }
  return rc;
}

int AD9164_applyPreset_required_NCOs(AD9164* rec, unsigned count, const vlfreq* freqs, vlfreq fdac) {
  // Arguments are checked first, and nothing is done outside hopping mode. Each NCO k is written
  // and then selected with k + 1, so the loop ends with the last one selected; selectedHopf is not
  // updated.
  if (count > static_cast<unsigned>(AD9164_HOPF_NCOS) || (count > 0 && !freqs)) return kBadArg;
  if (rec->mode != AD9164_MODE_HOPF) return 0;
  rec->residue = 0;
  for (unsigned k = 0; k < count; ++k) {
    if (int rc = AD9164_set_frequency_specified_hopf_nco(rec, k, freqs[k], fdac)) return rc;
    if (int rc = AD9164_writeByte(rec, kRegHopfSelect, static_cast<uint8_t>(k + 1))) return rc;
  }
  return 0;
}

int AD9164_getOutputPathDivider(const AD9164* rec, int32_t* dst) {
  *dst = rec->outputPathDivider;
  return 0;
}
int AD9164_setOutputPathDivider(AD9164* rec, int32_t n) {
  rec->outputPathDivider = n;
  return 0;
}
int AD9164_getOutputPathMultiplier(const AD9164* rec, int32_t* dst) {
  *dst = rec->outputPathMultiplier;
  return 0;
}
int AD9164_setOutputPathMultiplier(AD9164* rec, int32_t n) {
  rec->outputPathMultiplier = n;
  return 0;
}

int AD9164_readFtw(AD9164* rec, uint64_t* word) {
  uint8_t b[6];
  const int rc = AD9164_read(rec, kRegFtw, 6, b);
  *word = chipFrameLoad(b, 6);
  return rc;
}

int AD9164_readProductId(AD9164* rec, uint16_t* id) {
  uint8_t b[2];
  const int rc = AD9164_read(rec, kRegProductId, 2, b);
  *id = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return rc;
}

int AD9164_readChipType(AD9164* rec, uint8_t* type) { return readByte(rec, kRegChipType, type); }

int AD9164_readChipGrade(AD9164* rec, uint8_t* grade, uint8_t* revision) {
  uint8_t v;
  const int rc = readByte(rec, kRegChipGrade, &v);
  *grade = v & 0xF0;
  *revision = v & 0x0F;
  return rc;
}

int AD9164_readDynamicLinkLatency(AD9164* rec, uint8_t* latency) { return readByte(rec, kRegLinkLatency, latency); }

namespace {
int readSysrefPair(AD9164* rec, uint32_t reg, uint16_t* dst) {
  // Writes 0 to the first register, then reads it and the next one as a low/high pair. dst is 0
  // when the write fails.
  uint8_t b[2] = {0, 0};
  *dst = 0;
  if (int rc = AD9164_writeByte(rec, reg, 0)) return rc;
  const int rc = AD9164_read(rec, reg, 2, b);
  *dst = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return rc;
}
}  // namespace

int AD9164_readSysrefPhase(AD9164* rec, uint16_t* phase) { return readSysrefPair(rec, kRegSysrefPhase, phase); }
int AD9164_readSysrefLmfcDelay(AD9164* rec, uint16_t* delay) { return readSysrefPair(rec, kRegSysrefLmfc, delay); }

int AD9164_readSysrefJitter(AD9164* rec, uint8_t* jitter) {
  uint8_t v;
  *jitter = 0;
  if (int rc = readByte(rec, kRegIrqEnable, &v)) return rc;
  *jitter = (v >> 4) & 1;
  if (int rc = AD9164_writeByte(rec, kRegSysrefJitterCtrl, 0)) return rc;
  return AD9164_writeByte(rec, kRegIrqEnable, 0x10);
}

int AD9164_readTemperature(AD9164* rec, float* celsius) {
  uint8_t high = 0, low = 0;
  int rc = AD9164_writeByte(rec, kRegTempEnable, 0xA1);
  if (rc == 0) rc = AD9164_writeByte(rec, kRegTempCtrl, 0x01);
  if (rc == 0) rc = AD9164_writeByte(rec, kRegTempCtrl, 0x00);
  if (rc == 0) rc = readByte(rec, kRegTempHigh, &high);
  if (rc == 0) rc = readByte(rec, kRegTempLow, &low);
  if (rc == 0) rc = AD9164_writeByte(rec, kRegTempEnable, 0x20);
  const float raw = static_cast<float>(high * 256 + low);
  printd("AD9164_readTemperature(): raw value %.0f\n", static_cast<double>(raw));
  // Raw minus 34403, times 6.6244226, over 1000, plus 37.9, so a raw value of 34403 gives 37.9 °C.
  // After a failed step the bytes stay 0 and a value is still stored, so callers must check rc.
  const double t = static_cast<double>((raw - 34403.0f) * 6.6244226f) / 1000.0 + static_cast<double>(37.9f);
  if (celsius) *celsius = static_cast<float>(t);
  return rc;
}

// Returns only the read status; the lock bit is printed, not returned.
int AD9164_getSerdesPllLocked(AD9164* rec) {
  uint8_t v;
  const int rc = readByte(rec, kRegSerdesPllStatus, &v);
  if (rc == 0) printd("AD9164_configureJesdStartup(): SERDES PLL lock state = %d\n", v & 1);
  return rc;
}

int AD9164_printIrqState(AD9164* rec) {
  uint8_t a, b;
  if (int rc = readByte(rec, kRegIrqStatusA, &a)) return rc;
  if (int rc = readByte(rec, kRegIrqStatusB, &b)) return rc;
  printd("AD9164_getIrqStatus(): A = %d, B = %d\n", a, b);
  return 0;
}

int AD9164_printLaneState(AD9164* rec) {
  char bits[9];
  // At most eight lanes are read, one status register each. lanes is 0 until
  // AD9164_configureJesdSetup runs, so nothing prints before then.
  for (unsigned i = 0; i < rec->lanes && i < 8; ++i) {
    uint8_t v;
    if (int rc = readByte(rec, kRegLaneStatus + i, &v)) return rc;
    printd("AD9164_printLaneState(): lane %u: %s\n", i, uint8ToBin(v, bits));
  }
  return 0;
}

int AD9164_printLaneErrorCounter(AD9164* rec) {
  for (unsigned i = 0; i < rec->lanes && i < 8; ++i) {
    uint8_t bd, nit, uk;
    if (int rc = readByte(rec, kRegErrBadDisparity + i, &bd)) return rc;
    if (int rc = readByte(rec, kRegErrNotInTable + i, &nit)) return rc;
    if (int rc = readByte(rec, kRegErrUnexpectedK + i, &uk)) return rc;
    printd("AD9164_printLaneErrorCounter(): lane %u: bad disparity %d, not in table %d, unexpected K %d\n", i, bd,
           nit, uk);
  }
  return 0;
}

int AD9164_printLinkState(AD9164* rec) {
  uint8_t v[8];
  if (int rc = AD9164_read(rec, kRegLinkStatus, 8, v)) return rc;
  char bits[9];
  for (unsigned i = 0; i < 8; ++i)
    printd("AD9164_printLinkState(): 0x%03X: %s\n", kRegLinkStatus + i, uint8ToBin(v[i], bits));
  return 0;
}

int AD9164_configureJesdSetup(AD9164* rec, unsigned lanes, unsigned interpolation, double laneRateGbps,
                              int subclass, int version, uint8_t did, uint8_t bid, uint8_t lid0,
                              uint8_t lanePowerDown) {
  static constexpr unsigned kInterpolations[] = {1, 2, 3, 4, 6, 8, 12, 16, 24};
  int code = -1;
  for (unsigned i = 0; i < sizeof kInterpolations / sizeof kInterpolations[0]; ++i)
    if (kInterpolations[i] == interpolation) code = static_cast<int>(i);
  // Out-of-range arguments return CHIP_ERR_ARG with the record unchanged. Otherwise only images
  // change; nothing is written until the startup parts run.
  if (lanes < 1 || lanes > 8 || code < 0 || !(laneRateGbps >= 0.75 && laneRateGbps <= 12.5) || lid0 > 31)
    return CHIP_ERR_ARG;
  // The interpolation factor is stored as its index in kInterpolations, with the lane count in the
  // high nibble, so 4 lanes at 8x give 0x45.
  rec->interpolation = static_cast<uint8_t>((lanes << 4) | static_cast<unsigned>(code));
  rec->lanes = static_cast<uint8_t>(lanes);
  // The lane rate selects one of four bands, bounded at 1.5625, 3.125 and 6.25 Gb/s, each setting
  // CDR, reference-divider and PLL-reference bits. Only the lowest band sets pllRefClk bit 4; the
  // others clear bits 4-5.
  if (laneRateGbps <= 1.5625) {
    rec->cdrMode = static_cast<uint8_t>((rec->cdrMode & 0xD9) | 0x04);
    rec->refClkDiv = static_cast<uint8_t>((rec->refClkDiv & 0xFC) | 2);
    rec->pllRefClk = static_cast<uint8_t>((rec->pllRefClk & 0xCF) | 0x10);
  } else if (laneRateGbps <= 3.125) {
    rec->cdrMode |= 0x02;
    rec->refClkDiv |= 2;
    rec->pllRefClk &= 0xCF;
  } else if (laneRateGbps <= 6.25) {
    rec->cdrMode &= 0xD9;
    rec->refClkDiv |= 1;
    rec->pllRefClk &= 0xCF;
  } else {
    rec->cdrMode |= 0x20;
    rec->refClkDiv &= 0xFC;
    rec->pllRefClk &= 0xCF;
  }
  uint8_t& np = rec->link[AD9164_LINK_NP];
  uint8_t& s = rec->link[AD9164_LINK_S];
  // Subclass and version each become bit 5 of their link byte, keeping the low five bits. LID0
  // keeps its top three bits.
  np = static_cast<uint8_t>((np & 0x1F) | (subclass ? 0x20 : 0));
  s = static_cast<uint8_t>((s & 0x1F) | (version ? 0x20 : 0));
  rec->link[AD9164_LINK_DID] = did;
  rec->link[AD9164_LINK_BID] = bid;
  rec->link[AD9164_LINK_LID0] = static_cast<uint8_t>((rec->link[AD9164_LINK_LID0] & 0xE0) | lid0);
  rec->lanePowerDown = lanePowerDown;
  return 0;
}

int AD9164_setLanetoSerdin(AD9164* rec, unsigned lane, unsigned serdin) {
  if (lane > 7 || serdin > 7) return CHIP_ERR_ARG;
  // Each crossbar register holds two lanes, even lanes in bits 0-2 and odd lanes in bits 3-5. Lane
  // 3 to SERDIN 5, for example, puts 5 in bits 3-5 of register 0x309.
  uint8_t& img = rec->crossbar[lane / 2];
  if (lane % 2 == 0)
    img = static_cast<uint8_t>((img & ~0x07u) | serdin);
  else
    img = static_cast<uint8_t>((img & ~0x38u) | (serdin << 3));
  return AD9164_writeByte(rec, kRegCrossbar + lane / 2, img);
}

int AD9164_setSerdinxInvert(AD9164* rec, unsigned n) {
  if (n > 7) return CHIP_ERR_ARG;
  printd("AD9164_setSerdinxInvert(): %d\n", static_cast<int>(n));
  // Bits are only ever set here, so inversions build up until init clears the record.
  rec->serdinInvert = static_cast<uint8_t>(rec->serdinInvert | (1u << n));
  return AD9164_writeByte(rec, kRegSerdinInvert, rec->serdinInvert);
}

int AD9164_configureJesdStartupPart1(AD9164* rec) {
  static constexpr RegValue kWrites[] = {
      {0x300, 0x00}, {0x280, 0x00}, {0x475, 0x09}, {0x4B8, 0xFF}, {0x4B9, 0x01}, {0x480, 0x38}, {0x481, 0x38},
      {0x482, 0x38}, {0x483, 0x38}, {0x484, 0x38}, {0x485, 0x38}, {0x486, 0x38}, {0x487, 0x38},
  };
  // Writes the fixed table in order and stops at the first failure.
  for (const RegValue& w : kWrites)
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
  return 0;
}

int AD9164_configureJesdStartupPart2(AD9164* rec) {
  // Resets the datapath image, then writes the images that AD9164_configureJesdSetup prepared.
  // Each register is read back only for the debug print, and a mismatch is not an error.
  rec->datapath = kDatapathNco;
  const RegValue writes[] = {
      {kRegInterpolation, rec->interpolation}, {kRegDatapath, rec->datapath}, {kRegCdrMode, rec->cdrMode},
      {kRegRefClkDiv, rec->refClkDiv},         {kRegPllRefClk, rec->pllRefClk},
  };
  for (const RegValue& w : writes) {
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
    uint8_t back;
    if (int rc = readByte(rec, w.reg, &back)) return rc;
    printd("AD9164_configureJesdStartup(): 0x%03X = 0x%02X, read back 0x%02X\n", w.reg, w.value, back);
  }
  return 0;
}

int AD9164_configureJesdStartupPart3(AD9164* rec) {
  uint8_t* l = rec->link;
  const RegValue writes[] = {
      {0x200, 0x00},
      {0x475, 0x09},
      {kRegLink + AD9164_LINK_SCR_L, 0x00},
      {kRegLink + AD9164_LINK_NP, l[AD9164_LINK_NP]},
      {kRegLink + AD9164_LINK_S, l[AD9164_LINK_S]},
      {kRegLink + AD9164_LINK_DID, l[AD9164_LINK_DID]},
      {kRegLink + AD9164_LINK_BID, l[AD9164_LINK_BID]},
      {kRegLink + AD9164_LINK_LID0, l[AD9164_LINK_LID0]},
  };
  for (const RegValue& w : writes)
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
  // Reads every link register back into rec->link, so the checksum is computed from what the chip
  // holds.
  if (int rc = readMany(rec, kRegLink, AD9164_LINK_COUNT, l)) return rc;
  uint8_t chk, linkCtrl;
  if (int rc = readByte(rec, kRegChecksum, &chk)) return rc;
  if (int rc = readByte(rec, kRegLinkEnable, &linkCtrl)) return rc;
  printd("AD9164_configureJesdStartup(): checksum register = %d, checksum mode = %d\n", chk, (linkCtrl >> 6) & 1);
  // Sums whole bytes for DID, BID, F and M, five-bit fields of the others, and the upper fields of
  // some bytes shifted down. For example, all bytes 0 except DID 1 and BID 2 give checksum 3.
  const unsigned sum = l[AD9164_LINK_DID] + l[AD9164_LINK_BID] + l[AD9164_LINK_F] + l[AD9164_LINK_M] +
                       (l[AD9164_LINK_LID0] & 0x1Fu) + (l[AD9164_LINK_SCR_L] & 0x1Fu) + (l[AD9164_LINK_K] & 0x1Fu) +
                       (l[AD9164_LINK_CS_N] & 0x1Fu) + (l[AD9164_LINK_NP] & 0x1Fu) + (l[AD9164_LINK_S] & 0x1Fu) +
                       (l[AD9164_LINK_HD_CF] & 0x1Fu) + (l[AD9164_LINK_SCR_L] >> 7) + (l[AD9164_LINK_CS_N] >> 6) +
                       (l[AD9164_LINK_NP] >> 5) + (l[AD9164_LINK_S] >> 5) + (l[AD9164_LINK_HD_CF] >> 7);
  const uint8_t checksum = static_cast<uint8_t>(sum & 0xFF);
  printd("AD9164_configureJesdStartup(): ChecksumL0 = %d\n", checksum);
  const RegValue tail[] = {
      {kRegChecksum, checksum}, {0x475, 0x01}, {kRegLanePowerDown, rec->lanePowerDown},
      {0x2A7, 0x01},            {0x2AE, 0x01}, {0x29E, 0x1F},
      {0x206, 0x00},            {0x206, 0x01}, {kRegSerdesPll, 0x01},
  };
  for (const RegValue& w : tail)
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
  return 0;
}

int AD9164_configureJesdStartupPart4(AD9164* rec) {
  // Polls the PLL lock bit every 1 ms, up to kPllLockPolls reads. At counts 4, 14, 24 and so on it
  // pulses bit 2 of the PLL register for 1 ms, so a timeout returns kTimeout after about 110 ms of
  // delays.
  for (int count = 0;; ++count) {
    if (count >= kPllLockPolls) return kTimeout;
    uint8_t v;
    if (int rc = readByte(rec, kRegSerdesPllStatus, &v)) return rc;
    printd("AD9164_configureJesdStartup(): Count = %d, SERDES PLL lock state = %d\n", count, v & 1);
    if (v & 1) break;
    if (count % 10 == 4) {
      uint8_t pll;
      if (int rc = readByte(rec, kRegSerdesPll, &pll)) return rc;
      if (int rc = AD9164_writeByte(rec, kRegSerdesPll, static_cast<uint8_t>(pll | 0x04))) return rc;
      vlstuff_delay_us(1000);
      if (int rc = AD9164_writeByte(rec, kRegSerdesPll, static_cast<uint8_t>(pll & ~0x04u))) return rc;
      printd("AD9164_configureJesdStartup(): recalibration\n");
    }
    vlstuff_delay_us(1000);
  }
  // After lock, enables the link, waits 100 ms and prints the link state, the received ILAS bytes
  // against rec->link, and the checksum registers. Mismatches are only printed before the IRQ
  // registers are written.
  if (int rc = AD9164_writeByte(rec, kRegLinkEnable, 0x01)) return rc;
  vlstuff_delay_us(100000);
  if (int rc = AD9164_printLinkState(rec)) return rc;
  uint8_t ilas[AD9164_LINK_COUNT];
  if (int rc = readMany(rec, kRegIlas, AD9164_LINK_COUNT, ilas)) return rc;
  for (unsigned i = 0; i < AD9164_LINK_COUNT; ++i)
    printd("AD9164_configureJesdStartup(): 0x%03X = 0x%02X, programmed 0x%02X%s\n", kRegIlas + i, ilas[i],
           rec->link[i], ilas[i] == rec->link[i] ? "" : " failed");
  for (uint16_t reg : kIlasChecksums) {
    uint8_t v;
    if (int rc = readByte(rec, reg, &v)) return rc;
    printd("AD9164_configureJesdStartup(): checksum 0x%03X = 0x%02X\n", reg, v);
  }
  static constexpr RegValue kTail[] = {{kRegIrqEnable, 0x1F}, {kRegIrqStatusA, 0xFF}, {kRegIrqStatusB, 0x01}};
  for (const RegValue& w : kTail)
    if (int rc = AD9164_writeByte(rec, w.reg, w.value)) return rc;
  return 0;
}

int AD9164_powerUpJesdNcoPart1(AD9164* rec) {
  // Set before any write, so the later NCO sequence clears the NCO-only bit and does not force
  // interpolation. The DLL lock bit is only printed.
  rec->dataInterface = 1;
  if (int rc = AD9164_configureDacStartup(rec)) return rc;
  uint8_t dll;
  if (int rc = readByte(rec, kRegDllStatus, &dll)) return rc;
  printd("AD9164_powerUpJesdNcoPart1(): DLL lock state = %d\n", dll & 1);
  return AD9164_configureJesdStartupPart1(rec);
}

int AD9164_powerUpJesdNcoPart2(AD9164* rec) { return AD9164_configureJesdStartupPart2(rec); }
int AD9164_powerUpJesdNcoPart3(AD9164* rec) { return AD9164_configureJesdStartupPart3(rec); }

int AD9164_powerUpJesdNcoPart4(AD9164* rec) {
  // The four parts must run in order after AD9164_configureJesdSetup, since parts 2 and 3 send the
  // images it prepares. This one finishes with the NCO sequence and the stored mode.
  if (int rc = AD9164_configureJesdStartupPart4(rec)) return rc;
  if (int rc = AD9164_configureNcoSequence(rec)) return rc;
  return AD9164_setMode(rec, rec->mode);
}

namespace {
// These FPGA-driven transfers use the address with 0x8000 set, as AD5643_setValue_unimod does.
uint32_t fsPath(const AD9164* rec) { return rec->address | 0x8000; }
}  // namespace

// Sends a write instruction for a range ending at 0x809 and holds the chip select while the FPGA
// supplies the modulator data. It then writes 1 to register 0x800, which is skipped when the FPGA
// step fails.
int AD9164_setFrequency_unimod(AD9164* rec) {
  const uint32_t address = fsPath(rec);
  uint8_t instruction[2] = {0x09, 0x08};  // write from 0x809 down
  vlspiSelectChip(address);
  vlspiSend(address, 2, CHIP_MODE_PLAIN, instruction);
  const int rc = FS_FPGA_SPI_sendModulatorData(1);
  vlspiDeselectChip();
  if (rc != 0) return rc;
  return AD9164_writeByte(rec, 0x800, 1);
}

int AD9164_setPhase_phaseMemory(AD9164* rec, uint64_t factor) {
  // The 64-bit factor goes to the FPGA as low and high 32-bit halves. A failure there returns
  // before the chip is selected.
  if (int rc = FS_FPGA_IF_setPhmemfactor(uint32_t(factor), uint32_t(factor >> 32))) return rc;
  const uint32_t address = fsPath(rec);
  vlspiSelectChip(address);
  const int rc = FS_FPGA_SPI_updatePhaseMemoryOffset(1);
  vlspiDeselectChip();
  return rc;
}

int AD9164_disableFtwLoadAtSysref_updatePhaseMemory(AD9164* rec) {
  printd("AD9164_disableFtwLoadAtSysref_updatePhaseMemory()\n");
  // Clears the load-at-sysref bit in the image and sends that register as a 3-byte frame while the
  // FPGA applies its phase-memory correction, then arms sysref. Returns 0 whatever the FPGA and
  // send results are.
  rec->ftwUpdate &= uint8_t(~0x04);
  const uint32_t address = fsPath(rec);
  // Register 0x113, instruction first on the wire.
  uint8_t frame[3] = {rec->ftwUpdate, uint8_t(kRegFtwUpdate & 0xFF), uint8_t(kRegFtwUpdate >> 8)};
  vlspiSelectChip(address);
  FS_FPGA_SPI_updatePhaseMemoryCorrection(1);
  vlspiSend(address, 3, CHIP_MODE_PLAIN, frame);
  vlspiDeselectChip();
  FS_FPGA_IF_armSysref();
  return 0;
}
