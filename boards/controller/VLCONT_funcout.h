// The controller board's LF generator (AD5932 at a fixed frequency, AD5432
// amplitude DAC) and its function-output path. The function-output
// operations take the FUNCOUT record to work on beside the board; the board
// may be null, then only the record changes.
#pragma once

#include "boards/controller/VLCONT.h"

inline constexpr float VLCONT_LFG_MAX_VOLTS = 1.8f;
// The square shape leaves the amplitude DAC's path: its level is fixed.
inline constexpr float VLCONT_LFG_SQUARE_VOLTS = 2.5f;

int VLCONT_LFG_enable(VLCONT* board);
int VLCONT_LFG_disable(VLCONT* board);
void VLCONT_LFG_pulseCtrl(VLCONT* board);
int VLCONT_LFG_setShapeSine(VLCONT* board);
int VLCONT_LFG_setShapeTriangle(VLCONT* board);
int VLCONT_LFG_setShapeSquare(VLCONT* board);
// 0 sine, 1 triangle, 2 square; -224 otherwise.
int VLCONT_LFG_setShape(VLCONT* board, uint32_t shape);
int VLCONT_LFG_setFrequency(VLCONT* board, const vlfreq* frequency);
// Limited to 0..1.8 V.
int VLCONT_LFG_setVoltage(VLCONT* board, float volts);
float VLCONT_LFG_getVoltage(VLCONT* board);
vlfreq* VLCONT_LFG_getFrequency(VLCONT* board);
int VLCONT_LFG_isEnabled(VLCONT* board);
int VLCONT_LFG_isShapeSine(VLCONT* board);
int VLCONT_LFG_isShapeTriangle(VLCONT* board);
int VLCONT_LFG_isShapeSquare(VLCONT* board);

int VLCONT_applyFuncoutConfiguration(VLCONT* board, FUNCOUT* funcout);
int VLCONT_enableFuncout(VLCONT* board, FUNCOUT* funcout);
int VLCONT_disableFuncout(VLCONT* board, FUNCOUT* funcout);
int VLCONT_setFuncoutSourcePulm(VLCONT* board, FUNCOUT* funcout);
int VLCONT_setFuncoutSourceTrigger(VLCONT* board, FUNCOUT* funcout);
int VLCONT_setFuncoutSourceLow(VLCONT* board, FUNCOUT* funcout);
int VLCONT_setFuncoutSourceHigh(VLCONT* board, FUNCOUT* funcout);
// -241 without a board or before board 1E.
int VLCONT_setFuncoutSourceDac(VLCONT* board, FUNCOUT* funcout);
// The board's own FUNCOUT; -241 without a board.
int VLCONT_setFuncoutSourceLfg(VLCONT* board);
int VLCONT_isFuncoutEnabled(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourcePulm(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourceTrigger(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourceLow(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourceHigh(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourceDac(VLCONT* board, FUNCOUT* funcout);
int VLCONT_isFuncoutSourceLfg(VLCONT* board);
