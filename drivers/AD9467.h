// AD9467 sampling ADC: soft reset, output format, test patterns, reference
// and common-mode switches over the 3-wire register port. Each setter writes
// its register, then the transfer (0xFF = 1). Results 0, or -200 at the
// first failed write; the images keep their new values.
#pragma once

#include <cstdint>

struct AD9467 {
  uint32_t address;
  uint8_t testMode;    // register 0x0D
  uint8_t outputMode;  // register 0x14
};

// Soft reset, analog input 0x15 = 0x0F, VCM 0x2C = 0x04, transfer.
int AD9467_init(AD9467* rec, uint32_t address);
// 0x00 = 0x3C, then 0x00 = 0x18; waits 1 ms in any case.
int AD9467_softReset(AD9467* rec);
int AD9467_setOutputModeOffsetBinary(AD9467* rec);
int AD9467_setOutputMode2Complement(AD9467* rec);
int AD9467_setOutputModeLvds(AD9467* rec);  // the part has no choice: nothing sent
int AD9467_setOutputModeInvert(AD9467* rec);
int AD9467_setOutputModeDisable(AD9467* rec);
int AD9467_setTestMode(AD9467* rec, uint32_t pattern);
int AD9467_enableIntVCM(AD9467* rec);
int AD9467_disableIntVCM(AD9467* rec);
int AD9467_enableExtVoltageRef(AD9467* rec);
int AD9467_disableExtVoltageRef(AD9467* rec);
int AD9467_sendBytes1(AD9467* rec, uint8_t data, uint16_t reg);
int AD9467_transfer(AD9467* rec);
