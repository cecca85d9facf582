// Small shared routines: bit fields, binary text, list sorting, the
// potentiometer resistance grid, random numbers and the debug pictures.
#pragma once
#include <cstdint>

// Bits msb..lsb (0..31, msb >= lsb) of a 32-bit word.
void setBfU32(uint32_t* word, int msb, int lsb, uint32_t value);
uint32_t getBfU32(uint32_t word, int msb, int lsb);
char* uint8ToBin(uint8_t byte, char* text);  // text of at least 9 bytes
int strcicmp(const char* a, const char* b);
// Sorts the items of a separated list in place. The text buffer needs one
// byte beyond its terminating zero. -321 when an item of more than 48
// characters has a successor (the text then keeps an appended separator).
int sortCsvLine(char* text, char separator);
int roundResistance(int ohms);  // nearest of 538 + 244 k ohms, k 0..1022

int vlstuff_getRandomNumber(int a, int b);  // uniform a..b from rand()
float vlstuff_randn(float mean, float sigma);

// Debug pictures through printd, as wide as the terminal on standard output;
// nothing is drawn without debug output or below 3 columns.
void vlstuff_printLine(char c);
void vlstuff_printBoxStart(void);
void vlstuff_printBoxMiddle(void);
void vlstuff_printBoxStop(void);
void vlstuff_plotDouble(const double* values, int count, double minimum, double maximum, int rows);
void vlstuff_plotDouble2(const double* values1, const double* values2, int count, double minimum,
                         double maximum, int rows);
void vlstuff_plotADC(const uint16_t* samples, int count, int lowCode, int highCode, double lowVolts,
                     double highVolts, int rows);
void vlstuff_plotADC2(const uint16_t* samples1, const uint16_t* samples2, int count, int lowCode,
                      int highCode, double lowVolts, double highVolts, int rows);
void vlstuff_plotIQ(const double* inPhase, const double* quadrature, int count, int rows);

// Empty debug hooks.
int xenod(int value);
int vldebug_stacktrace_exit(int value);
