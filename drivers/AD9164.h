// AD9164 RF DAC used as a fine synthesizer: its NCO makes the output on its
// own (NCO-only mode). Transfer mode 0. A write frame is the 16-bit
// instruction (last register, bit 15 clear) and the data of up to 8
// consecutive registers, the highest register first; a read sends the
// instruction with bit 15 set under a held chip select and receives the
// registers the same way. In the buffers of this driver byte k belongs to
// register first + k.
//
// Results: 0, the SPI layer's -1 for a failed transfer (every sequence stops
// at the first one), -200 for a bad register access, hopping NCO number or
// a poll that never ends, -224 for a bad JESD204B set-up.
#pragma once

#include <cstdint>

#include "drivers/FTW.h"
#include "foundation/vltypes.h"

inline constexpr int AD9164_HOPF_NCOS = 31;
inline constexpr unsigned AD9164_MAX_ACCESS = 8;  // registers per frame

enum : int32_t {
  AD9164_MODE_NORMAL = 0,
  AD9164_MODE_95BITS = 1,
  AD9164_MODE_HOPF = 2,
};

// The JESD204B link parameter images, registers 0x450 + index.
enum : unsigned {
  AD9164_LINK_DID,
  AD9164_LINK_BID,
  AD9164_LINK_LID0,
  AD9164_LINK_SCR_L,
  AD9164_LINK_F,
  AD9164_LINK_K,
  AD9164_LINK_M,
  AD9164_LINK_CS_N,
  AD9164_LINK_NP,
  AD9164_LINK_S,
  AD9164_LINK_HD_CF,
  AD9164_LINK_RES1,
  AD9164_LINK_RES2,
  AD9164_LINK_COUNT
};

struct AD9164 {
  uint32_t address;
  FTW ftw;                        // N = 48: f_dac in, NCO frequency out
  FTW hopf[AD9164_HOPF_NCOS];     // N = 32 each
  uint8_t selectedHopf;           // written to 0x800 in hopping mode
  uint64_t residue;               // low 47 bits of the 95-bit word
  int32_t mode;                   // AD9164_MODE_*
  int32_t outputPathDivider;      // stored only
  int32_t outputPathMultiplier;   // stored only
  // Register images.
  uint8_t spiConfig;              // 0x000
  uint8_t syncMode;               // 0x03A
  uint8_t fsc0;                   // 0x041 (full-scale current bits 1-0)
  uint8_t fsc1;                   // 0x042 (full-scale current bits 9-2)
  uint8_t dllPhase;               // 0x096
  uint8_t datapath;               // 0x111
  uint8_t ncoOnly;                // 0x150
  uint8_t interpolation;          // 0x110
  uint8_t cdrMode;                // 0x230
  uint8_t refClkDiv;              // 0x289
  uint8_t pllRefClk;              // 0x084
  uint8_t link[AD9164_LINK_COUNT];  // 0x450..0x45C
  uint8_t lanePowerDown;          // 0x201
  uint8_t lanes;                  // L
  uint8_t clkPhaseTune;           // 0x07F
  uint8_t clkCrsAdj;              // clock crossing adjustment
  uint8_t clkCrsCtrl;             // 0x083
  uint8_t clkDutyCtrl;            // 0x082
  uint8_t shuffle;                // 0x151
  uint8_t serdinInvert;           // 0x334
  uint8_t crossbar[4];            // 0x308..0x30B
  int32_t dataInterface;          // 1: the NCO modulates JESD204B data
  uint8_t ftwUpdate;              // 0x113
  uint16_t phase;                 // 2 pi = 65536
};

// Core used by the IS board.
void AD9164_init(AD9164* rec, uint32_t address);  // sends nothing
int AD9164_presetFrequencyIn(AD9164* rec, vlfreq f);
int AD9164_presetFrequencyOut(AD9164* rec, vlfreq f);
void AD9164_getFrequencyIn(vlfreq* dst, const AD9164* rec);
void AD9164_getFrequencyOut(vlfreq* dst, const AD9164* rec);
int AD9164_applyPreset(AD9164* rec);
void AD9164_powerUpNco(AD9164* rec);
int AD9164_configureDacStartup(AD9164* rec);
int AD9164_configureNcoSequence(AD9164* rec);
int AD9164_setModeNormal(AD9164* rec);
int AD9164_setMode95Bits(AD9164* rec);
int AD9164_setModeHopf(AD9164* rec);
int AD9164_setMode(AD9164* rec, int32_t mode);
int32_t AD9164_getMode(const AD9164* rec);
int AD9164_setPhase(AD9164* rec, double radians);
double AD9164_getPhase(const AD9164* rec);
int AD9164_powerDown(AD9164* rec);
int AD9164_getFtw(const AD9164* rec, uint64_t* word, uint64_t* residue);
// count 1 to AD9164_MAX_ACCESS; bytes[k] is register first + k.
int AD9164_write(AD9164* rec, uint32_t first, unsigned count, const uint8_t* bytes);
int AD9164_writeByte(AD9164* rec, uint32_t reg, uint8_t value);
int AD9164_read(AD9164* rec, uint32_t first, unsigned count, uint8_t* dst);
void AD9164_setSpiClock(AD9164* rec, uint32_t sel);

// Datapath and clock setters: change the image, write the register.
int AD9164_enableNco(AD9164* rec);
int AD9164_disableNco(AD9164* rec);
int AD9164_enableInverseSincFilter(AD9164* rec);
int AD9164_disableInverseSincFilter(AD9164* rec);
int AD9164_setUpperSideband(AD9164* rec);
int AD9164_setLowerSideband(AD9164* rec);
int AD9164_setFilterBandwidth90pct(AD9164* rec);
int AD9164_setFilterBandwidth80pct(AD9164* rec);
int AD9164_enableShuffleDdr(AD9164* rec);
int AD9164_enableShuffleIsb(AD9164* rec);
int AD9164_enableShuffleMsb(AD9164* rec);
int AD9164_disableShuffleDdr(AD9164* rec);
int AD9164_disableShuffleIsb(AD9164* rec);
int AD9164_disableShuffleMsb(AD9164* rec);
int AD9164_enableSdo(AD9164* rec);
int AD9164_setSyncModeContinuous(AD9164* rec);
int AD9164_enableFtwLoadAtSysref(AD9164* rec);
int AD9164_disableFtwLoadAtSysref(AD9164* rec);
int AD9164_setDllPhase(AD9164* rec, unsigned n);
int AD9164_setAnalogFullscaleCurrent(AD9164* rec, unsigned code);
unsigned AD9164_getAnalogFullscaleCurrent(const AD9164* rec);
int AD9164_setClkPhaseTune(AD9164* rec, unsigned n);
unsigned AD9164_getClkPhaseTune(const AD9164* rec);
unsigned AD9164_getClkPhaseTuneMin(const AD9164* rec);
unsigned AD9164_getClkPhaseTuneMax(const AD9164* rec);
int AD9164_setClkCrsAdj(AD9164* rec, unsigned n);
unsigned AD9164_getClkCrsAdj(const AD9164* rec);
unsigned AD9164_getClkCrsCtrl(const AD9164* rec);
unsigned AD9164_getClkCrsAdjMin(const AD9164* rec);
unsigned AD9164_getClkCrsAdjMax(const AD9164* rec);
int AD9164_setClkDutyPrg(AD9164* rec, unsigned n);
unsigned AD9164_getClkDutyCtrl(const AD9164* rec);
// Waits a bounded time for the reset bits to clear: -200 when they do not.
int AD9164_setSoftReset(AD9164* rec);
int AD9164_setModulationModeDataInterface(AD9164* rec);
int AD9164_setModulationModeNcoOnly(AD9164* rec);

// Hopping NCOs.
int AD9164_set_selected_hopf_nco(AD9164* rec, unsigned n);  // n <= 31
// k 0 to 30.
int AD9164_set_frequency_specified_hopf_nco(AD9164* rec, unsigned k, vlfreq f, vlfreq fdac);
int AD9164_applyPreset_required_NCOs(AD9164* rec, unsigned count, const vlfreq* freqs, vlfreq fdac);

int AD9164_getOutputPathDivider(const AD9164* rec, int32_t* dst);
int AD9164_setOutputPathDivider(AD9164* rec, int32_t n);
int AD9164_getOutputPathMultiplier(const AD9164* rec, int32_t* dst);
int AD9164_setOutputPathMultiplier(AD9164* rec, int32_t n);

// Read-back and diagnostics. Destinations are zeroed before the read.
int AD9164_readFtw(AD9164* rec, uint64_t* word);
int AD9164_readProductId(AD9164* rec, uint16_t* id);
int AD9164_readChipType(AD9164* rec, uint8_t* type);
int AD9164_readChipGrade(AD9164* rec, uint8_t* grade, uint8_t* revision);
int AD9164_readDynamicLinkLatency(AD9164* rec, uint8_t* latency);
int AD9164_readSysrefPhase(AD9164* rec, uint16_t* phase);
int AD9164_readSysrefLmfcDelay(AD9164* rec, uint16_t* delay);
int AD9164_readSysrefJitter(AD9164* rec, uint8_t* jitter);
// Degrees Celsius.
int AD9164_readTemperature(AD9164* rec, float* celsius);
int AD9164_getSerdesPllLocked(AD9164* rec);
int AD9164_printIrqState(AD9164* rec);
int AD9164_printLaneState(AD9164* rec);
int AD9164_printLaneErrorCounter(AD9164* rec);
int AD9164_printLinkState(AD9164* rec);

// JESD204B link bring-up (needs a JESD204B data source on the board).
int AD9164_configureJesdSetup(AD9164* rec, unsigned lanes, unsigned interpolation, double laneRateGbps,
                              int subclass, int version, uint8_t did, uint8_t bid, uint8_t lid0,
                              uint8_t lanePowerDown);
int AD9164_setLanetoSerdin(AD9164* rec, unsigned lane, unsigned serdin);
int AD9164_setSerdinxInvert(AD9164* rec, unsigned n);
int AD9164_configureJesdStartupPart1(AD9164* rec);
int AD9164_configureJesdStartupPart2(AD9164* rec);
int AD9164_configureJesdStartupPart3(AD9164* rec);
// Waits at most 100 ms for the SERDES PLL: -200 when it does not lock.
int AD9164_configureJesdStartupPart4(AD9164* rec);
int AD9164_powerUpJesdNcoPart1(AD9164* rec);
int AD9164_powerUpJesdNcoPart2(AD9164* rec);
int AD9164_powerUpJesdNcoPart3(AD9164* rec);
int AD9164_powerUpJesdNcoPart4(AD9164* rec);

// Operations through the FS FPGA stream (phase memory, modulator, SYSREF).
int AD9164_setFrequency_unimod(AD9164* rec);
int AD9164_setPhase_phaseMemory(AD9164* rec, uint64_t factor);
int AD9164_disableFtwLoadAtSysref_updatePhaseMemory(AD9164* rec);
