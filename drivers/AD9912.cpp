/*
 * Drives an AD9912 by building each write as one integer frame, with the instruction in the top
 * bits and the data below. send hands the frame to chipSendFrame; on failure it prints the error
 * block and returns CHIP_ERR_TRANSFER. Power, phase, full-scale and byte writes keep their images
 * in the record. Frequency calls update the embedded FTW record and then send the 48-bit word
 * through writeFtw. Preset, calculate and get calls change only the record.
 */
#include "drivers/AD9912.h"

#include <cmath>
#include <cstdio>

#include "drivers/chipdriver.h"
#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "foundation/vlspi.h"

namespace {

constexpr const char* kChip = "AD9912";

// Instructions: write, byte count in bits 14-13, register in bits 12-0.
constexpr uint64_t kInstrPower = 0x0010;        // one byte
constexpr uint64_t kInstrFsc = 0x240C;          // two bytes from 0x040C down
constexpr uint64_t kInstrPhase = 0x21AD;        // two bytes from 0x01AD down
constexpr uint64_t kInstrFtw = 0x61AB;          // streaming from 0x01AB down
constexpr uint64_t kInstrFtwFast = 0x21AB;      // two bytes from 0x01AB down
constexpr uint64_t kInstrUpdate = 0x0005;       // one byte
constexpr uint64_t kInstrSpiConfig = 0x0000;    // one byte

constexpr uint8_t kPowerDefault = 0xD0;
// Soft reset of the serial port: bit 5 and its mirror, bit 2.
constexpr uint32_t kSoftResetBits = 0x24;
constexpr double kTwoPi = 6.283185307179586476925286766559;

constexpr uint64_t kWord48 = (uint64_t{1} << 48) - 1;

// len counts the frame's bytes: two instruction bytes plus the data. That makes 3 for one data
// byte, 4 for two and 8 for the 48-bit word.
int send(const AD9912* rec, size_t len, uint64_t frame, const char* text) {
  if (chipSendFrame(rec->address, len, CHIP_MODE_PLAIN, frame) == CHIP_OK) return CHIP_OK;
  AD9912_printErrMsg(rec, text);
  return CHIP_ERR_TRANSFER;
}

int writePower(AD9912* rec) {
  return send(rec, 3, (kInstrPower << 8) | rec->power, "writing power mode failed for");
}

int writeFtw(AD9912* rec) {
  return send(rec, 8, (kInstrFtw << 48) | (rec->ftw.ftw & kWord48), "writing FTW failed for");
}

}  // namespace

void AD9912_init(AD9912* rec, uint32_t address, uint32_t board) {
  vlspi_addSlave(address, kChip);
  rec->address = address;
  rec->board = board;
  FTW_init(&rec->ftw, 48);
  rec->power = kPowerDefault;
}

void AD9912_setDefaultValues(AD9912* rec) { rec->power = kPowerDefault; }

int AD9912_powerUp(AD9912* rec) {
  // Power-up clears bits 1-0, while powerDown sets only bit 1 and leaves bit 0 as it is.
  rec->power &= static_cast<uint8_t>(~0x03u);
  return writePower(rec);
}

int AD9912_powerDown(AD9912* rec) {
  rec->power |= 0x02;
  return writePower(rec);
}

int AD9912_enableSysclkPLL(AD9912* rec, int enable) {
  if (enable)
    rec->power |= 0x04;
  else
    rec->power &= static_cast<uint8_t>(~0x04u);
  return writePower(rec);
}

int AD9912_enableCMOSdriver(AD9912* rec, int enable) {
  // 0x06 overlaps bit 2, used by enableSysclkPLL, and bit 1, used by powerDown, so disabling here
  // clears both of those as well.
  if (enable)
    rec->power |= 0x06;
  else
    rec->power &= static_cast<uint8_t>(~0x06u);
  return writePower(rec);
}

int AD9912_setFsc(AD9912* rec, uint16_t code) {
  rec->fsc = code;
  return send(rec, 4, (kInstrFsc << 16) | rec->fsc, "writing FSC failed for");
}

int AD9912_setPhase_sync(AD9912* rec, double radians) {
  // Folded first: a negative angle must not reach the unsigned conversion and
  // a full turn must not spill into bits 14-15.
  double a = std::isfinite(radians) ? std::fmod(radians, kTwoPi) : 0.0;
  // fmod keeps the sign, so -pi/2 becomes 3 pi/2 here and encodes as 12288, while pi/2 encodes as
  // 4096.
  if (a < 0) a += kTwoPi;
  double code = a * 16384.0 / kTwoPi;
  // This can catch a product that rounds up to 16384 for an angle just under 2 pi, and that code
  // then becomes 0.
  if (!(code >= 0.0 && code < 16384.0)) code = 0.0;
  // The cast truncates, so each angle is rounded down to a step of 2 pi / 16384.
  rec->phase = static_cast<uint16_t>(static_cast<unsigned>(code));
  return send(rec, 4, (kInstrPhase << 16) | rec->phase, "writing phase word failed for");
}

// Returns the stored code rather than the requested angle, so it reads back the truncated value.
double AD9912_getPhase(const AD9912* rec) { return rec->phase * kTwoPi / 16384.0; }

void AD9912_presetDDSIn(AD9912* rec, vlfreq f) { FTW_presetIn(&rec->ftw, f); }
void AD9912_presetDDSOut(AD9912* rec, vlfreq f) { FTW_presetOut(&rec->ftw, f); }
void AD9912_calculatePreset(AD9912* rec) { FTW_calcPreset(&rec->ftw); }

void AD9912_calculateFtw(AD9912* rec, FTW* dst) {
  FTW_calcPreset(&rec->ftw);
  if (dst) *dst = rec->ftw;
}

void AD9912_getDDSIn(vlfreq* dst, const AD9912* rec) { FTW_getIn(dst, &rec->ftw); }
void AD9912_getDDSOut(vlfreq* dst, const AD9912* rec) { FTW_getOut(dst, &rec->ftw); }

int AD9912_setDDSIn(AD9912* rec, vlfreq f) {
  FTW_setIn(&rec->ftw, f);
  return writeFtw(rec);
}

int AD9912_setDDSOut(AD9912* rec, vlfreq f) {
  FTW_setOut(&rec->ftw, f);
  return writeFtw(rec);
}

void AD9912_getFtwOnly(const AD9912* rec, uint64_t* dst) { *dst = rec->ftw.ftw; }
// Stores the word without sending it; a later call such as AD9912_applyFtw with a null src sends
// it.
void AD9912_presetFtwOnly(AD9912* rec, const uint64_t* word) { rec->ftw.ftw = *word; }

int AD9912_applyFtwOnly(AD9912* rec, const uint64_t* word) {
  rec->ftw.ftw = *word;
  return writeFtw(rec);
}

int AD9912_setFtw(AD9912* rec, uint64_t word) { return AD9912_applyFtwOnly(rec, &word); }

int AD9912_applyFtw(AD9912* rec, const FTW* src) {
  if (src) rec->ftw = *src;
  return writeFtw(rec);
}

int AD9912_applyFast16bitFtwOnly(AD9912* rec, const uint64_t* word) {
  rec->ftw.ftw = *word;
  // Only bits 47-32 go out, to registers 0x01AB and 0x01AA, while the stored word keeps all its
  // bits.
  return send(rec, 4, (kInstrFtwFast << 16) | ((rec->ftw.ftw >> 32) & 0xFFFF), "writing FTW failed for");
}

void AD9912_getFtwLut(AD9912* rec, vlfreq f, uint64_t factor, uint64_t* dst, int16_t shift) {
  FTW_calcFtwLut(f, factor, dst, shift);
  // The looked-up word is stored in the record but not sent.
  rec->ftw.ftw = *dst;
}

int AD9912_sendByte(AD9912* rec, uint32_t reg, uint8_t data) {
  // The instruction's top byte is 0, so this is a one-byte write to a register from 0x00 to 0xFF,
  // and higher bits of reg are dropped.
  rec->byteRegister = reg & 0xFF;
  rec->byteData = data;
  return send(rec, 3, (uint64_t{rec->byteRegister} << 8) | rec->byteData, "writing byte failed for");
}

int AD9912_RegisterUpdate(AD9912* rec) {
  return send(rec, 3, (kInstrUpdate << 8) | (rec->update & 0xFF), "writing register update mode failed for");
}

int AD9912_resetSpi(AD9912* rec) {
  const char* text = "writing register soft reset failed for";
  const int set = send(rec, 3, (kInstrSpiConfig << 8) | ((rec->reset | kSoftResetBits) & 0xFF), text);
  // The clearing write is sent even when setting failed, and the first failure is the one
  // returned.
  const int clear = send(rec, 3, (kInstrSpiConfig << 8) | (rec->reset & ~kSoftResetBits & 0xFF), text);
  return set != CHIP_OK ? set : clear;
}

void AD9912_setSpiClock(AD9912* rec, uint32_t sel) { chipSetSpiClock(&rec->address, sel); }

void AD9912_printInfo(const AD9912* rec) {
  printf("%s: %p\n", kChip, static_cast<const void*>(rec));
  printf("\taddress = %u\n", rec->address);
  printf("\tboard = %u\n", rec->board);
  printf("\tpower = 0x%X\n", static_cast<unsigned>(rec->power));
  printf("\tFTW instance = %p\n", static_cast<const void*>(&rec->ftw));
  printf("\n");
}

void AD9912_printErrMsg(const AD9912* rec, const char* text) {
  chipPrintErr(kChip, rec, text, rec->address, rec->board);
}

int AD9912_setFrequency_unimod(AD9912* rec) {
  uint8_t instruction[2] = {0xAB, 0x61};  // 0x61 goes first
  // The chip stays selected from the streaming instruction through the FPGA's data, and it is
  // deselected whatever rc is.
  vlspiSelectChip(rec->address);
  vlspiSend(rec->address, 2, 0, instruction);
  const int rc = FS_FPGA_SPI_sendModulatorData(1);
  vlspiDeselectChip();
  return rc;
}
