// The controller board's pulse modulator: internal generator (period and
// width), external input or bitstream, with polarity and output protection.
// Without the FS option the timer-pulse device plays it (boards/controller/
// vltpt.h); with it the FS FPGA's pulse block does. Board record first;
// results 0 or a negative SCPI error. Command execution only, under the
// device-access lock.
#pragma once

#include <cstdint>

#include "boards/controller/VLCONT.h"

// Clock of the internal generator and the bitstream (Hz), and its period.
double VLCONT_getPulmFreqbase(VLCONT* board);
double VLCONT_getPulmTimebase(VLCONT* board);

// Points the board at state, or at its embedded state when null.
int VLCONT_setPulmChannel(VLCONT* board, VLCONT_PULM* state);

int VLCONT_isPulmEnabled(VLCONT* board);
int VLCONT_isPulmPolarityInverted(VLCONT* board);
int VLCONT_isPulmSourceInternal(VLCONT* board);
int VLCONT_isPulmSourceExternal(VLCONT* board);
int VLCONT_isPulmSourceBitstream(VLCONT* board);
vlfreq* VLCONT_getPulmInternalFrequency(VLCONT* board);
double* VLCONT_getPulmInternalPeriod(VLCONT* board);
double* VLCONT_getPulmInternalPulseWidth(VLCONT* board);
uint32_t VLCONT_getPulmBitstreamBits(VLCONT* board);
uint32_t VLCONT_getPulmBitstreamStartbit(VLCONT* board);
int VLCONT_isPulmBitstreamDirectionMsbfirst(VLCONT* board);
int VLCONT_isPulmBitstreamDirectionLsbfirst(VLCONT* board);
uint32_t VLCONT_getPulmVideoOutputSource(VLCONT* board);
int VLCONT_isOutputProtectionEnabled(VLCONT* board);
int VLCONT_enableOutputProtection(VLCONT* board);
int VLCONT_disableOutputProtection(VLCONT* board);

// The pattern as uppercase hexadecimal digits; the digit count, or 0 with an
// empty text when it does not fit into size - 1 characters.
int VLCONT_getPulmBitstream(VLCONT* board, char* text, int size);
// -223 for more than 512 digits, -224 for a character that is no
// hexadecimal digit; either leaves the pattern as it was.
int VLCONT_setPulmBitstream(VLCONT* board, const char* text);
// -222 while the pattern is shorter than 2 bits.
int VLCONT_setPulmBitstreamStartbit(VLCONT* board, uint32_t bit);
int VLCONT_setPulmBitstreamBits(VLCONT* board, uint32_t count);
int VLCONT_setPulmBitstreamDirectionMsbfirst(VLCONT* board);
int VLCONT_setPulmBitstreamDirectionLsbfirst(VLCONT* board);
// divider in clock periods per bit, split into divider and prescaler.
int VLCONT_setPulmBitstreamDivider(VLCONT* board, double divider);
int VLCONT_setPulmBitstreamTime(VLCONT* board, double seconds);
int VLCONT_setPulmBitstreamRate(VLCONT* board, const vlfreq* frequency);
// In globalVlTime / globalVlFreq.
double* VLCONT_getPulmBitstreamTime(VLCONT* board);
vlfreq* VLCONT_getPulmBitstreamRate(VLCONT* board);

int VLCONT_setPulmInternalFrequency(VLCONT* board, const vlfreq* frequency);
int VLCONT_setPulmInternalPeriod(VLCONT* board, double seconds);
int VLCONT_setPulmInternalPulseWidth(VLCONT* board, double seconds);
int VLCONT_setPulmPulseWidthCorrection(VLCONT* board, double seconds);

int VLCONT_setPulmSourceInternal(VLCONT* board);
int VLCONT_setPulmSourceExternal(VLCONT* board);
int VLCONT_setPulmSourceBitstream(VLCONT* board);
int VLCONT_setPulmPolarity(VLCONT* board, int inverted);
int VLCONT_setPulmState(VLCONT* board, int on);
int VLCONT_pausePulm(VLCONT* board);
int VLCONT_resumePulm(VLCONT* board);
int VLCONT_setPulmVideoOutputSource(VLCONT* board, uint32_t source);
int VLCONT_setPulmIntline(VLCONT* board, int line);
int VLCONT_setSweepRfState(VLCONT* board, uint32_t state);

int VLCONT_computeApplyConfiguration_pulm(VLCONT* board);
int VLCONT_computeApplyConfiguration_bitstream(VLCONT* board);
// The FS pulse RAM image: the pattern in playing order, its first played bit
// at bit 7 of byte 0.
void VLCONT_buildFsBitstreamImage(VLCONT* board, uint8_t image[512]);
int VLCONT_sendFsBitstream(VLCONT* board);

// The next achievable value above / below the current one.
double* VLCONT_getPulmInternalPulseWidthHigher(VLCONT* board);
double* VLCONT_getPulmInternalPulseWidthLower(VLCONT* board);
double* VLCONT_getPulmInternalPeriodHigher(VLCONT* board);
double* VLCONT_getPulmInternalPeriodLower(VLCONT* board);
vlfreq* VLCONT_getPulmInternalFrequencyHigher(VLCONT* board);
vlfreq* VLCONT_getPulmInternalFrequencyLower(VLCONT* board);
double* VLCONT_getPulmBitstreamTimeHigher(VLCONT* board);
double* VLCONT_getPulmBitstreamTimeLower(VLCONT* board);

int VLCONT_setPulmDefaults(VLCONT* board);
int VLCONT_loadNonsscPulseModulator(VLCONT* board);
// -241 without board access or when the modulator's device does not open.
int VLCONT_loadSscPulseModulatorDriver(VLCONT* board);
int VLCONT_unloadSscPulseModulatorDriver(VLCONT* board);
