// Controller board: front LEDs, fan and its potentiometer, temperature
// sensor, LF generator (AD5932 with the AD5432 amplitude DAC), user DAC or
// ADC, optional step attenuator, EATT lines, RF-on line, all through one
// 3-byte input shift register; and the SPI/GPIO module's I/O update.
//
// One static record exists (vlcont_instance); the device layer hands it to
// VLCONT_init and registers Device_getVlcontPtr for it. The record has no
// lock: every shift-register write is one whole image under the SPI layer's
// lock. Results: 0 or a negative error; -241 where the board variant lacks
// the part.
#pragma once

#include <cstdint>

#include "boards/rf/SSPE.h"
#include "drivers/AD5432.h"
#include "drivers/AD5640.h"
#include "drivers/AD5932.h"
#include "drivers/AD7680.h"
#include "drivers/MCP4131.h"
#include "drivers/ShiftRegisterIn.h"
#include "drivers/TC77.h"
#include "foundation/vltypes.h"

struct FS_FPGA;

// Shift-register image bits (bit n = bit n % 8 of image byte n / 8).
enum : uint32_t {
  VLCONT_BIT_LFG_SQUARE = 0,
  VLCONT_BIT_FUNCOUT_PATH = 1,
  VLCONT_BIT_PULM_INTERNAL = 2,
  VLCONT_BIT_PULSE_OUTPUT = 3,
  VLCONT_BIT_LFG_OFF = 4,
  VLCONT_BIT_LFG_STROBE = 6,
  VLCONT_BIT_RF_ON = 7,
  VLCONT_BIT_EATT_FIRST = 8,  // bits 8..11: line bit 3, then line bits 0..2
  VLCONT_BIT_DCDC = 12,
  VLCONT_BIT_LED_OUT5 = 13,
  VLCONT_BIT_UMODAM_LFG = 14,
  VLCONT_BIT_FUNCOUT_DAC = 15,
  VLCONT_BIT_LED_READY = 16,
  VLCONT_BIT_LED_REMOTE = 17,
  VLCONT_BIT_LED_ERROR = 18,
  VLCONT_BIT_RESET_SELECT = 19,
  VLCONT_BIT_FAN = 20,
};

// SPI address words of the board's parts (slaves 0xF0..0xF6).
enum : uint32_t {
  VLCONT_ADDR_SRI = 0x144CF0,
  VLCONT_ADDR_MCP4131 = 0x144CF1,
  VLCONT_ADDR_SSPE = 0x144CF2,
  VLCONT_ADDR_USER = 0x144CF3,  // AD5640 from 1E on, AD7680 before
  VLCONT_ADDR_AD5932 = 0x144CF4,
  VLCONT_ADDR_AD5432 = 0x144CF5,
  VLCONT_ADDR_TC77 = 0x144CF6,
};

inline constexpr uint32_t VLCONT_SRI_BYTES = 3;
extern const vlfreq LFG_DDS_REF_FREQ;  // 10 MHz

// Pulse-modulator state (times in seconds).
struct VLCONT_PULM {
  uint32_t source;  // 0 internal, 1 external, 2 bitstream
  uint32_t enabled;
  uint32_t polarity;  // 0 normal, 1 inverted
  vlfreq internalFrequency;
  double period;
  double width;
  double widthCorrection;
  uint32_t multiPulseActive;
  uint32_t pulse2Enabled, pulse3Enabled;
  double pulse2Delay, pulse3Delay;
  double pulse2Width, pulse3Width;
  double minimumDelay, minimumWidth;
  uint32_t driverLoaded;
  uint32_t paused;
  uint32_t ones;
  uint32_t zeroes;
  uint32_t divider;
  uint8_t pattern[512];
  uint32_t patternLength;
  uint32_t startBit;
  uint32_t bitCount;
  uint32_t bitstreamDivider;
  uint32_t bitstreamPrescaler;
  int32_t pauseCount;
  uint32_t direction;
  uint32_t videoOutputSource;
  uint32_t outputProtection;
};

// Function-output state.
struct FUNCOUT {
  uint32_t enabled;
  uint32_t source;  // 0 pulse modulator, 1 LF generator, 2 trigger, 3 low, 4 high, 5 DAC
  vlfreq lfgFrequency;
  vlfreq lfgMinimum;
  vlfreq lfgMaximum;
};

struct VLCONT {
  uint32_t access;  // 1 after VLCONT_init
  VLCONT_PULM* pulm;
  VLCONT_PULM pulmEmbedded;
  uint32_t boardNumber;
  ShiftRegisterIn* sri;
  TC77 tc77;
  FUNCOUT funcout;
  float lfgAmplitude;  // volts, at most 1.8
  uint32_t lfgShape;   // 0 sine, 1 triangle, 2 square
  uint32_t lfgEnabled;
  uint32_t umodamSource;  // 0 LF generator, 1 external
  uint32_t triggerOutputPulse;
  AD5432 ad5432;
  AD5932 ad5932;
  AD7680 ad7680;  // boards older than 1E
  AD5640 ad5640;  // boards 1E and newer
  MCP4131* fanPot;  // boards 1F and newer
  SSPE* sspe;       // null when no module is fitted
  SSPE sspeRecord;
  uint32_t fanAuto;
  uint32_t fanTest;
  uint32_t eattStage;
  FS_FPGA* fsFpga;  // null without the FS option
};

extern VLCONT vlcont_instance;

// RF hooks; the device layer switches RF only through these.
typedef int (*VlcontRfHook)(VLCONT* board);
extern VlcontRfHook VLCONT_enableRF;
extern VlcontRfHook VLCONT_disableRF;
int STD_VLCONT_enableRF(VLCONT* board);
int STD_VLCONT_disableRF(VLCONT* board);
int VLCONT_FS_enableRF(VLCONT* board);
int VLCONT_FS_disableRF(VLCONT* board);

// pulm may be null (the embedded state is used).
int VLCONT_init(VLCONT* board, VLCONT_PULM* pulm);
void VLCONT_printInfo(VLCONT* board);

// I/O update: a running SPI capture takes the marker instead (its non-zero
// answer is returned); otherwise request 0xE00E's result.
int VLCONT_ioupdate(void);
int VLCONT_ioupdateTrigger(int trigger);
int VLCONT_enableTriggerOutputPulseAtIoupdate(VLCONT* board, int mode);
int VLCONT_disableTriggerOutputPulseAtIoupdate(VLCONT* board);
int VLCONT_isTriggerOutputPulseAtIoupdateEnabled(VLCONT* board);

int VLCONT_enableLedError(VLCONT* board);
int VLCONT_disableLedError(VLCONT* board);
int VLCONT_enableLedRemote(VLCONT* board);
int VLCONT_disableLedRemote(VLCONT* board);
int VLCONT_enableLedReady(VLCONT* board);
int VLCONT_disableLedReady(VLCONT* board);
// The image bit of an output LED, or -1.
int VLCONT_getOutputLedBit(VLCONT* board, int output);
int VLCONT_enableOutputLed(VLCONT* board, int output);
int VLCONT_disableOutputLed(VLCONT* board, int output);

int VLCONT_enableFan(VLCONT* board);
int VLCONT_enableFan_imm(VLCONT* board);
int VLCONT_disableFan_imm(VLCONT* board);
int VLCONT_isFanEnabled(VLCONT* board);
// 0..1, opposite to the wiper; -1.0 before 1F.
double VLCONT_getFanDac(VLCONT* board);
int VLCONT_setFanDac(VLCONT* board, double value);
int VLCONT_setFanDac_imm(VLCONT* board, double value);
int VLCONT_enableFanTest(VLCONT* board);
int VLCONT_disableFanTest(VLCONT* board);
int VLCONT_isFanTestEnabled(VLCONT* board);
int VLCONT_isFanAuto(VLCONT* board);

float VLCONT_getTemperature(VLCONT* board);
float VLCONT_getTemperature_async(VLCONT* board);
// Pin words, or -1 when the request fails.
int VLCONT_getPinStateRESET(VLCONT* board);
int VLCONT_getPinStatePHSTATUS(void);
int VLCONT_getStatus(void);
int VLCONT_getPinStateREF_LD(void);
int VLCONT_getPinStateREF_LD_FILT(void);
int VLCONT_getPinStateREF_LD_FILT_bus0(void);
// -241 on a board that carries the other part at the shared address.
int VLCONT_setUserOutputDac(VLCONT* board, uint32_t code);
int VLCONT_getUserInputAdcValue(VLCONT* board);
float VLCONT_getBatteryVoltage(void);

int VLCONT_enableDcdc(VLCONT* board);
int VLCONT_disableDcdc(VLCONT* board);
int VLCONT_isDcdcEnabled(VLCONT* board);
int VLCONT_selectUmodamSourceLfg(VLCONT* board);
int VLCONT_selectUmodamSourceExternal(VLCONT* board);
int VLCONT_isUmodamSourceLfg(VLCONT* board);
int VLCONT_isUmodamSourceExternal(VLCONT* board);

int VLCONT_setEattStage(VLCONT* board, uint32_t stage);
uint32_t VLCONT_getEattStage(VLCONT* board);
int VLCONT_setEattLine(VLCONT* board, uint32_t line);
uint32_t VLCONT_getEattLine(VLCONT* board);
int VLCONT_resetEattLine(VLCONT* board);
SSPE* VLCONT_getSspe(VLCONT* board);

int VLCONT_setFcp8BitOutput(VLCONT* board, uint32_t word);
int VLCONT_setFcp16BitOutput(VLCONT* board, uint32_t word);
