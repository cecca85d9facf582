// ADF5355 wideband synthesizer: thirteen 32-bit registers R0-R12, each word
// carrying its register number in bits 0-3; one register is one 4-byte frame.
#pragma once

#include <cstdint>

#include "foundation/vltypes.h"

inline constexpr int ADF5355_REGS = 13;
inline constexpr int ADF5355_LUT_ROWS = 1024;

struct ADF5355_LutRow {
  uint64_t frequency;  // whole hertz
  uint8_t core;
  uint8_t band;
  uint8_t bias;
  uint8_t spare[3];
  uint8_t startBand;
  uint8_t spare2;
};

struct ADF5355 {
  uint32_t address;
  uint32_t readAddress;
  int32_t ioupdate;  // 1: Device_ioupdate after every register write and read
  vlfreq frequency;  // last programmed
  vlfreq fPfd;
  uint32_t mod1;
  uint32_t mod2;
  uint32_t reg[ADF5355_REGS];  // reg[n] is Rn
  uint16_t lutRows;
  ADF5355_LutRow lut[ADF5355_LUT_ROWS];  // sorted by frequency
  ADF5355_LutRow chosen;
  int32_t readConf;  // 1 while the VCO configuration is read back
};

// Results: 0, -200 failed register transfer, -224 bad argument.
int ADF5355_init(ADF5355* rec, uint32_t address);
int ADF5355_initIoupdate(ADF5355* rec, uint32_t address, uint32_t readAddress, int32_t ioupdate);
void ADF5355_setSpiClock(ADF5355* rec, uint32_t sel);
uint64_t adf5355_getFvcoMin(void);
// Programs the VCO frequency at a 10 MHz phase detector and waits 10 ms.
// -224 (nothing written) when the divide ratio does not fit the INT field.
int ADF5355_selectVco(ADF5355* rec, vlfreq f);
void ADF5355_setRfDvidier(ADF5355* rec, uint32_t divider);
int ADF5355_setRfOutAOutputGain(ADF5355* rec, uint32_t level);
int ADF5355_enableRfOutA(ADF5355* rec);
int ADF5355_disableRfOutA(ADF5355* rec);
int ADF5355_enableRfOutB(ADF5355* rec);
int ADF5355_disableRfOutB(ADF5355* rec);
int ADF5355_powerUp(ADF5355* rec);
int ADF5355_powerDown(ADF5355* rec);
void ADF5355_printInfo(ADF5355* rec);
int ADF5355_writeRegister(ADF5355* rec, uint32_t* image);
int ADF5355_ioupdate(ADF5355* rec);

// R6 changes without writing.
int ADF5355_presetRfDvidier(ADF5355* rec, uint32_t divider);
int ADF5355_presetRfOutAOutputGain(ADF5355* rec, uint32_t level);
int ADF5355_presetEnableRfOutA(ADF5355* rec);
int ADF5355_presetDisableRfOutA(ADF5355* rec);
int ADF5355_presetEnableRfOutB(ADF5355* rec);
int ADF5355_presetDisableRfOutB(ADF5355* rec);
int ADF5355_writeRegisterSync(ADF5355* rec, uint32_t* image);
int ADF5355_applyPresetSync(ADF5355* rec);
int ADF5355_readRegister(ADF5355* rec, uint32_t* word);

int ADF5355_enableAutoCal(ADF5355* rec);
int ADF5355_disableAutoCal(ADF5355* rec);
int ADF5355_enableReadConfMode(ADF5355* rec);
int ADF5355_disableReadConfMode(ADF5355* rec);
int ADF5355_readConfiguration(ADF5355* rec);
// Forces VCO core (1 to 8, else -224), bias and band.
int ADF5355_manual(ADF5355* rec, uint32_t core, uint32_t bias, uint32_t band);
int ADF5355_setConfiguration(ADF5355* rec);
int ADF5355_manualConfiguration(ADF5355* rec, const ADF5355_LutRow* row);
int ADF5355_presetLutFrequency(ADF5355* rec, vlfreq f);
int ADF5355_applyLutFrequency(ADF5355* rec);
int ADF5355_preApplyLutFrequency(ADF5355* rec);
int ADF5355_postApplyLutFrequency(ADF5355* rec);
int ADF5355_initCoreAndBand(ADF5355* rec, uint32_t address, uint32_t readAddress, int32_t ioupdate);

uint32_t ADF5355_getCore(ADF5355* rec);
uint32_t ADF5355_getBand(ADF5355* rec);
uint32_t ADF5355_getBias(ADF5355* rec);
void ADF5355_setCore(ADF5355* rec, uint32_t core);
void ADF5355_setBand(ADF5355* rec, uint32_t band);
void ADF5355_setBiasb(ADF5355* rec, uint32_t bias);
// From a read-back word: core bits 28-30 and band bits 20-27 / bias bits 20-23.
void ADF5355_setCoreAndBand(ADF5355* rec, uint32_t word);
void ADF5355_setBias(ADF5355* rec, uint32_t word);
void ADF5355_printInBinary(uint32_t word, int coreAndBand);
