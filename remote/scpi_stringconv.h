// Conversions between SCPI parameter texts and the system's values, and the
// answer formatters. Parsing goes through a canonical decimal string in which
// the unit prefix and exponent are applied by moving the point, so that
// frequencies stay exact; nothing is allocated.
//
// Results: 0, or a negative SCPI error (-131 suffix, -222 range, -224 value,
// -400 answer does not fit, -200 missing output). Parsers edit the text in
// place and write their output only on success.
#pragma once
#include <cstdint>

#include "foundation/vltypes.h"

enum UnitKind {
  UNIT_END = 0,
  UNIT_LINEAR = 1,  // the table's base quantity (watts in the power table)
  UNIT_VOLT = 2,
  UNIT_AMPERE = 3,
  UNIT_DBW = 4,  // logarithmic families
  UNIT_DBV = 5,
  UNIT_DBA = 6,
  UNIT_RADIAN = 7,
  UNIT_DEGREE = 8,
  UNIT_ALIAS = 9,  // of the nearest earlier entry that is not an alias
};

struct UnitEntry {
  char name[5];  // NUL-padded
  uint8_t kind;
  int8_t power;  // of ten
};

struct UnitTable {
  const UnitEntry* selected;  // null: none selected
  const UnitEntry* entries;   // ends with a kind 0 record
};

extern UnitTable unitFrequency;
extern UnitTable unitPower;
extern UnitTable unitRatio;
extern UnitTable unitTime;
extern UnitTable unitAngle;

enum {
  SCPI_STDSTR_LEN = 42,  // canonical decimal string, without its NUL
  SCPI_UNIT_NO_SELECTED = 8,  // parse flag: ignore the table's selected entry
  SCPI_FMT_FIXED = 1,         // formatter flag: "%.9lf" rather than "%lE"
  SCPI_FMT_POW_2DIGITS = 4,   // power formatter: "%.2f"
  SCPI_FMT_POW_NOCONV = 8,    // power formatter: print dBm as is
};

// ---- Parsers ---------------------------------------------------------------
int scpi_str2double(char* text, double* out);
int scpi_str2double_unit(char* text, double* out, UnitTable* table);  // table may be null
int scpi_str2float(char* text, float* out);
int scpi_str2int(char* text, int* out);            // rounded half away from zero
int scpi_str2uint(char* text, unsigned* out);      // half up; negative gives 0
int scpi_str2bool(char* text, int* out);           // OFF 0, ON 1, else number != 0
int scpi_str2vl_freq(char* text, vlfreq* out);     // exact; -222 from 2^63 Hz on
int scpi_str2vl_time(char* text, double* out);     // seconds
int scpi_str2vl_angle(char* text, double* out);    // radians; -200 without out
int scpi_str2vl_pow(char* text, vlpow* out, int flags);  // dBm
int scpi_str2ratio(char* text, double* out);
// *out receives the text between the first and last double quote (cut in place).
int scpi_str2chararray(char* text, char** out);

// ---- Formatters: (value, buffer, size, length out or null[, flags]) --------
// -400 with length 0 when the text's length reaches the size.
int scpi_double2strf(double value, char* buffer, int size, int* length, int flags);
int scpi_double2str(double value, char* buffer, int size, int* length);
int scpi_float2str(float value, char* buffer, int size, int* length);
int scpi_doubleArray2strf(int count, const double* values, char* buffer, int size, int* length, int flags);
int scpi_vl_angle2strf(const double* value, char* buffer, int size, int* length, int flags);
int scpi_vl_angle2str(const double* value, char* buffer, int size, int* length);
int scpi_vl_time2strf(const double* value, char* buffer, int size, int* length, int flags);
int scpi_vl_time2str(const double* value, char* buffer, int size, int* length);
int scpi_vl_freq2str(const vlfreq* value, char* buffer, int size, int* length);
int scpi_vl_pow2strf(const vlpow* value, char* buffer, int size, int* length, int flags);
int scpi_vl_pow2str(const vlpow* value, char* buffer, int size, int* length);
int scpi_bool2str(int value, char* buffer, int size, int* length);
int scpi_int2str(int value, char* buffer, int size, int* length);
int scpi_uint2str(unsigned value, char* buffer, int size, int* length);
int scpi_buffer2str(const char* text, char* buffer, int size, int* length);
int scpi_chararray2str(const char* text, char* buffer, int size, int* length);

// ---- Units -----------------------------------------------------------------
// Finds and cuts the unit suffix (trailing run of letters, "." and "/").
int scpi_parseSuffix(char* text, UnitTable* table, int flags, const UnitEntry** entry);
int scpi_isSuffix(const char* a, const char* b);  // case-insensitive equality
int scpi_isLinearSuffix(const UnitEntry* entry);
int isLogUnit(int kind);
int scpi_getUnitExponent(char* text, int* power, int* kind, UnitTable* table, int flags);

// UNIT:POWer. An empty text keeps the current unit; prefixed linear units give -131.
int scpi_unit_setPowerUnit(const char* text);
// Copies the selected name (at least 5 bytes of room) and/or gives a pointer to it.
int scpi_unit_getPowerUnit(char* name, const char** namePointer);
// dBm to the selected unit; -222 (value still written) when not finite.
int scpi_vl_pow_unit_dev2user(vlpow dBm, vlpow* out);
// A value read with a power-table entry (kind, log power) to dBm; -222 when not finite.
int scpi_vl_powIndBm(float value, int logPower, int kind, vlpow* out);

// ---- Canonical decimal string ----------------------------------------------
// stddec needs SCPI_STDSTR_LEN + 1 bytes; table may be null (kind 0).
int scpi_str2stddecstr(char* text, char* stddec, int* kind, UnitTable* table, int* logPower, int flags);
int scpi_separateNumberString(char* text, char** mantissa, char** exponent);
int scpi_getNumberExponent(const char* exponent, int* value);
// Sign and significant digits into stddec; *point: 1 is right after the sign.
int scpi_normaliseNumber(const char* mantissa, char* stddec, long long* point);
int scpi_reformatNumber(char* stddec, long long point);
int scpi_stdstr2double(const char* stddec, double* out);
int scpi_stdstr2float(const char* stddec, float* out);
int scpi_stdstr2int(const char* stddec, int* out);
int scpi_stdstr2uint(const char* stddec, unsigned* out);
int scpi_stdfmtstr2vl_freq(const char* stddec, vlfreq* out);
int scpi_stdfmtstr2vl_pow(const char* stddec, vlpow* out);
// Adds amount (0..9) to digit index of a digit string with carry; returns the
// carry out of the first digit (0 or 1).
int scpi_stdstr_roundUp(char* digits, int index, int amount);
