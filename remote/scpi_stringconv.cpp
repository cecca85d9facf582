/*
 * Converts SCPI numeric parameters, with optional unit suffixes, into values, and turns values
 * back into answer text. Parsing runs in fixed steps: scpi_parseSuffix strips and resolves the
 * suffix, scpi_separateNumberString splits the mantissa from the exponent, scpi_normaliseNumber
 * writes a sign and fixed-width digits with a point position, and scpi_reformatNumber places the
 * point. The resulting canonical text goes to the stdstr converters for double, float, int,
 * unsigned or the fixed-point frequency type. Power is carried in dBm, and the power table's
 * selected entry sets the unit of bare input and of formatted output.
 */
#include "remote/scpi_stringconv.h"
#include "foundation/scpi_errors.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "remote/scpi_analyse.h"
#include "remote/scpi_chars.h"

namespace {

// A UNIT_ALIAS entry takes the kind and power of the nearest real entry before it, so "GH"
// resolves to GHz. For linear kinds, power is the decimal exponent added to the number's point.
constexpr UnitEntry kFrequency[] = {
    {"Hz", UNIT_LINEAR, 0},  {"kHz", UNIT_LINEAR, 3}, {"MHz", UNIT_LINEAR, 6},
    {"MH", UNIT_LINEAR, 6},  {"MAHz", UNIT_LINEAR, 6}, {"GHz", UNIT_LINEAR, 9},
    {"GH", UNIT_ALIAS, 0},   {"", UNIT_END, 0},
};
// Entry 0, dBmW, is the default when no unit is selected. Aliases resolve backwards: "dBm" and
// "DM" both reach dBmW, and "dB" reaches dBW. For dB kinds, power is the decade of the reference
// (dBuW is -6), not a shift of the point.
constexpr UnitEntry kPower[] = {
    {"dBmW", UNIT_DBW, -3},   {"dBm", UNIT_ALIAS, 0},    {"DM", UNIT_ALIAS, 0},
    {"uW", UNIT_LINEAR, -6},  {"mW", UNIT_LINEAR, -3},   {"W", UNIT_LINEAR, 0},
    {"uV", UNIT_VOLT, -6},    {"mV", UNIT_VOLT, -3},     {"V", UNIT_VOLT, 0},
    {"uA", UNIT_AMPERE, -6},  {"mA", UNIT_AMPERE, -3},   {"A", UNIT_AMPERE, 0},
    {"dBuW", UNIT_DBW, -6},   {"dBW", UNIT_DBW, 0},      {"dB", UNIT_ALIAS, 0},
    {"dBuA", UNIT_DBA, -6},   {"dBmA", UNIT_DBA, -3},    {"dBA", UNIT_DBA, 0},
    {"dBuV", UNIT_DBV, -6},   {"dBmV", UNIT_DBV, -3},    {"dBV", UNIT_DBV, 0},
    {"", UNIT_END, 0},
};
// The empty-named first entry is what a bare number resolves to when nothing is selected. PCT
// shifts the point by -2, so "5 PCT" becomes 0.05.
constexpr UnitEntry kRatio[] = {
    {"", UNIT_LINEAR, 0}, {"PCT", UNIT_LINEAR, -2}, {"PPM", UNIT_LINEAR, -6}, {"", UNIT_END, 0},
};
// Seconds come first, so a bare number is read as seconds unless another unit is selected.
constexpr UnitEntry kTime[] = {
    {"s", UNIT_LINEAR, 0},   {"fs", UNIT_LINEAR, -15}, {"ps", UNIT_LINEAR, -12},
    {"ns", UNIT_LINEAR, -9}, {"us", UNIT_LINEAR, -6},  {"ms", UNIT_LINEAR, -3},
    {"", UNIT_END, 0},
};
// Here the kind, not the power, tells degrees from radians; scpi_str2vl_angle does the scaling.
constexpr UnitEntry kAngle[] = {
    {"rad", UNIT_RADIAN, 0}, {"deg", UNIT_DEGREE, 0}, {"", UNIT_END, 0},
};

// 50 ohm reference
constexpr double kDbmToDbv = 13.0102999566398;
constexpr double kDbmToDba = 46.9897000433602;
constexpr double kDbmToDbw = 30.0;
constexpr double kDegToRad = 0.017453292519943295;

// Exponents beyond this cannot change the outcome (the canonical string has
// 42 places); clamping keeps the point arithmetic from overflowing.
constexpr long long kExponentClamp = 100000;

using scpi_chars::equalsNoCase;
using scpi_chars::isBlank;
using scpi_chars::isDigit;
using scpi_chars::lower;
// Accepts ASCII letters only. Used both to find suffixes and to reject letters in exponents.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name may fill its whole field without a NUL, so its length is bounded by the field size.
std::string_view entryName(const UnitEntry& e) { return {e.name, strnlen(e.name, sizeof e.name)}; }

// Receives the length when a caller passes no length pointer.
int internalLength;

int emit(char* buffer, int size, int* length, const char* format, ...) __attribute__((format(printf, 4, 5)));
// The length is zeroed first, so every failure reports 0. A null buffer or a size of 0 or less
// fails at once. Output that does not fit together with its NUL (n >= size) also fails: the
// partial text is erased and the query error is returned, so a caller never sees a cut number.
int emit(char* buffer, int size, int* length, const char* format, ...) {
  int* len = length ? length : &internalLength;
  *len = 0;
  if (!buffer || size <= 0) return kScpiQueryError;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buffer, static_cast<size_t>(size), format, ap);
  va_end(ap);
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return kScpiQueryError;
  }
  *len = n;
  return 0;
}

// Shared failure exit: sets the length to zero, empties the buffer when there is one, and returns
// the query error.
int fail400(char* buffer, int size, int* length) {
  if (length) *length = 0;
  if (buffer && size > 0) buffer[0] = '\0';
  return kScpiQueryError;
}

}  // namespace

UnitTable unitFrequency = {nullptr, kFrequency};
UnitTable unitPower = {nullptr, kPower};
UnitTable unitRatio = {nullptr, kRatio};
UnitTable unitTime = {nullptr, kTime};
UnitTable unitAngle = {nullptr, kAngle};

// ---- Units -----------------------------------------------------------------

int scpi_isSuffix(const char* a, const char* b) {
  // Compares the whole strings without regard to case; a null on either side is no match.
  if (!a || !b) return 0;
  return equalsNoCase(a, b) ? 1 : 0;
}

int scpi_isLinearSuffix(const UnitEntry* entry) {
  // These are the kinds whose entry power shifts the decimal point, rather than acting as a
  // logarithmic reference.
  return entry && (entry->kind == UNIT_LINEAR || entry->kind == UNIT_VOLT || entry->kind == UNIT_AMPERE);
}

// For these dB kinds, scpi_str2stddecstr hands the entry power out as logPower instead of shifting
// the point.
int isLogUnit(int kind) { return kind == UNIT_DBW || kind == UNIT_DBV || kind == UNIT_DBA; }

namespace {

// Locates the suffix: text[start, end) with end at the last non-blank.
void findSuffix(const char* text, size_t* start, size_t* end) {
  // Letters, '.' and '/' all count toward the suffix, scanning back from the last non-blank. "1.5
  // kHz  " yields "kHz", "1.5kHz" yields the same, and a text ending in a digit has an empty
  // suffix.
  size_t n = strlen(text);
  while (n > 0 && isBlank(text[n - 1])) --n;
  size_t s = n;
  while (s > 0 && (isLetter(text[s - 1]) || text[s - 1] == '.' || text[s - 1] == '/')) --s;
  *start = s;
  *end = n;
}

// The entry of a suffix, or of none when the suffix is empty; -131 when unknown.
int lookupSuffix(std::string_view suffix, const UnitTable* table, int flags, const UnitEntry** entry) {
  // An empty suffix takes the table's selected unit unless SCPI_UNIT_NO_SELECTED is set, and
  // otherwise entry 0.
  if (suffix.empty()) {
    *entry = (table->selected && !(flags & SCPI_UNIT_NO_SELECTED)) ? table->selected : &table->entries[0];
    return 0;
  }
  for (const UnitEntry* e = table->entries; e->kind != UNIT_END; ++e) {
    if (!equalsNoCase(entryName(*e), suffix)) continue;
    const UnitEntry* target = e;
    while (target->kind == UNIT_ALIAS && target != table->entries) --target;
    if (target->kind == UNIT_ALIAS) return kScpiInvalidSuffix;
    *entry = target;
    return 0;
  }
  return kScpiInvalidSuffix;
}

}  // namespace

// Works on text in place. It always cuts the trailing blanks, and on success it also ends the text
// where the suffix began, leaving only the number. On an unknown suffix, the suffix stays in the
// text.
int scpi_parseSuffix(char* text, UnitTable* table, int flags, const UnitEntry** entry) {
  size_t start = 0, end = 0;
  findSuffix(text, &start, &end);
  text[end] = '\0';
  int r = lookupSuffix(std::string_view(text + start, end - start), table, flags, entry);
  if (r == 0) text[start] = '\0';
  return r;
}

// Reports the resolved entry's power and kind, cutting text the same way scpi_parseSuffix does.
int scpi_getUnitExponent(char* text, int* power, int* kind, UnitTable* table, int flags) {
  const UnitEntry* e = nullptr;
  int r = scpi_parseSuffix(text, table, flags, &e);
  if (r) return r;
  if (power) *power = e->power;
  if (kind) *kind = e->kind;
  return 0;
}

// Selects the unit used for bare power input and for power output. Linear entries with a scale
// (mW, uV, mA and so on) are refused, so a selected linear unit is always W, V or A;
// scpi_vl_pow_unit_dev2user depends on this, since it ignores power for linear kinds. An empty or
// null text re-selects whatever an empty suffix finds.
int scpi_unit_setPowerUnit(const char* text) {
  if (!text) text = "";
  size_t start = 0, end = 0;
  findSuffix(text, &start, &end);
  const UnitEntry* e = nullptr;
  int r = lookupSuffix(std::string_view(text + start, end - start), &unitPower, 0, &e);
  if (r) return r;
  if (scpi_isLinearSuffix(e) && e->power != 0) return kScpiInvalidSuffix;
  unitPower.selected = e;
  return 0;
}

// Reports the selected entry, or dBmW when none is selected. name must have room for the name plus
// a NUL. namePointer points into the table's own field.
int scpi_unit_getPowerUnit(char* name, const char** namePointer) {
  const UnitEntry* e = unitPower.selected ? unitPower.selected : &unitPower.entries[0];
  if (name) {
    std::string_view n = entryName(*e);
    memcpy(name, n.data(), n.size());
    name[n.size()] = '\0';
  }
  if (namePointer) *namePointer = e->name;
  return 0;
}

// Linear kinds arrive already scaled to W, V or A by the point shift, and are converted by
// logarithm. dB kinds add their reference decade: "-10 dBuW" gives -10 + 10·(-6) + 30 = -40 dBm,
// while dBm passes unchanged, because 10·(-3) + 30 = 0. A zero or negative linear value is not
// finite after log10, so the range error is returned and out is left as it was.
int scpi_vl_powIndBm(float value, int logPower, int kind, vlpow* out) {
  double v = value;
  switch (kind) {
    case UNIT_LINEAR: v = 10.0 * log10(v) + kDbmToDbw; break;
    case UNIT_VOLT: v = 20.0 * log10(v) + kDbmToDbv; break;
    case UNIT_AMPERE: v = 20.0 * log10(v) + kDbmToDba; break;
    case UNIT_DBW: v = v + 10.0 * logPower + kDbmToDbw; break;
    case UNIT_DBV: v = v + 20.0 * logPower + kDbmToDbv; break;
    case UNIT_DBA: v = v + 20.0 * logPower + kDbmToDba; break;
    default: break;
  }
  float f = static_cast<float>(v);
  if (!std::isfinite(f)) return kScpiDataOutOfRange;
  *out = f;
  return 0;
}

// Reverses scpi_vl_powIndBm for the selected unit; with no unit selected, the dBm value passes
// through unchanged. out is written even when the result is not finite, and the error is returned
// alongside it.
int scpi_vl_pow_unit_dev2user(vlpow dBm, vlpow* out) {
  const UnitEntry* e = unitPower.selected;
  double d = dBm;
  if (e) {
    switch (e->kind) {
      case UNIT_LINEAR: d = pow(10.0, (d - kDbmToDbw) / 10.0); break;
      case UNIT_VOLT: d = pow(10.0, (d - kDbmToDbv) / 20.0); break;
      case UNIT_AMPERE: d = pow(10.0, (d - kDbmToDba) / 20.0); break;
      case UNIT_DBW: d = d - kDbmToDbw - 10.0 * e->power; break;
      case UNIT_DBV: d = d - kDbmToDbv - 20.0 * e->power; break;
      case UNIT_DBA: d = d - kDbmToDba - 20.0 * e->power; break;
      default: break;
    }
  }
  float f = static_cast<float>(d);
  if (out) *out = f;
  return std::isfinite(f) ? 0 : kScpiDataOutOfRange;
}

// ---- Canonical decimal string ----------------------------------------------

int scpi_separateNumberString(char* text, char** mantissa, char** exponent) {
  // Splits the text at its only 'e' or 'E' by overwriting that mark with a NUL; a second mark is
  // illegal. Only the mantissa's trailing blanks are trimmed. An empty mantissa, as in "E5", is
  // illegal. exponent is null when the text has no mark.
  char* mark = nullptr;
  for (char* p = text; *p; ++p) {
    if (*p != 'e' && *p != 'E') continue;
    if (mark) return kScpiIllegalParameterValue;  // a second exponent mark
    mark = p;
  }
  if (mark) *mark = '\0';
  size_t n = strlen(text);
  while (n > 0 && isBlank(text[n - 1])) --n;
  text[n] = '\0';
  if (n == 0) return kScpiIllegalParameterValue;
  *mantissa = text;
  *exponent = mark ? mark + 1 : nullptr;
  return 0;
}

// Any letter or '.' anywhere in the exponent is illegal; any other stray character simply ends the
// digits. Digits stop accumulating once the clamp is reached, so "999999999" becomes 100000
// instead of overflowing.
int scpi_getNumberExponent(const char* exponent, int* value) {
  *value = 0;
  if (!exponent) return 0;
  for (const char* p = exponent; *p; ++p)
    if (isLetter(*p) || *p == '.') return kScpiIllegalParameterValue;
  // Read as an int conversion does: blanks, sign, digits; clamped.
  const char* p = exponent;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long v = 0;
  for (; isDigit(*p); ++p)
    if (v < kExponentClamp) v = v * 10 + (*p - '0');
  if (v > kExponentClamp) v = kExponentClamp;
  *value = static_cast<int>(negative ? -v : v);
  return 0;
}

// Writes stddec as a sign followed by SCPI_STDSTR_LEN - 1 digits, with leading zeros dropped and
// '0' padding after, and returns in point the stddec index where the decimal point belongs. For
// "-0.00125", the point is seen at index 1 and two zeros follow it, so point is -1 and stddec is
// "-125000…". "125" gives point 4. Anything other than digits and one '.' after the sign is
// illegal, as is a text with no digit at all.
int scpi_normaliseNumber(const char* mantissa, char* stddec, long long* point) {
  const char* p = mantissa;
  char sign = '+';
  if (*p == '-' || *p == '+') sign = *p++;
  stddec[0] = sign;
  // Digits beyond the room still move the point but are dropped.
  long long significant = 0;  // significant digits seen
  long long leadShift = 0;    // zeros between the point and the first significant digit
  long long pointAt = -1;
  bool anyDigit = false;
  for (; *p; ++p) {
    if (isDigit(*p)) {
      anyDigit = true;
      // Leading zeros are never stored. Each one after the point moves the point one place to the
      // left.
      if (significant == 0 && *p == '0') {
        if (pointAt >= 0) --leadShift;
        continue;
      }
      if (significant < SCPI_STDSTR_LEN - 1) stddec[1 + significant] = *p;
      ++significant;
    } else if (*p == '.' && pointAt < 0) {
      pointAt = 1 + significant;
    } else {
      return kScpiIllegalParameterValue;
    }
  }
  if (!anyDigit) return kScpiIllegalParameterValue;
  // Digits beyond the room are truncated, not rounded.
  long long kept = significant < SCPI_STDSTR_LEN - 1 ? significant : SCPI_STDSTR_LEN - 1;
  memset(stddec + 1 + kept, '0', static_cast<size_t>(SCPI_STDSTR_LEN - 1 - kept));
  stddec[SCPI_STDSTR_LEN] = '\0';
  *point = (pointAt >= 0 ? pointAt : 1 + significant) + leadShift;
  return 0;
}

// Rewrites stddec in place with the point inserted at index point, keeping the fixed width, so the
// last digits fall off. On "+125…", point 3 gives "+12.5…" and point -1 gives "+.00125…", with the
// leading zeros limited to the room available. A point above 39 is out of range. An all-zero
// mantissa is forced to point 1, so any exponent on zero is accepted.
int scpi_reformatNumber(char* stddec, long long point) {
  char digits[SCPI_STDSTR_LEN];
  memcpy(digits, stddec + 1, SCPI_STDSTR_LEN - 1);
  digits[SCPI_STDSTR_LEN - 1] = '\0';
  bool zero = strspn(digits, "0") == SCPI_STDSTR_LEN - 1;
  if (zero) point = 1;  // a zero is a zero whatever its exponent
  if (point > 39) return kScpiDataOutOfRange;
  if (point == 39 && digits[0] == '9' && digits[1] == '9' && strspn(digits + 2, "0") < 27) return kScpiDataOutOfRange;

  char* out = stddec + 1;
  const char* end = stddec + SCPI_STDSTR_LEN;
  if (point >= 1) {
    long long before = point - 1;
    memcpy(out, digits, static_cast<size_t>(before));
    out += before;
    *out++ = '.';
    memcpy(out, digits + before, static_cast<size_t>(end - out));
  } else {
    *out++ = '.';
    long long zeros = 1 - point;
    long long room = end - out;
    if (zeros > room) zeros = room;
    memset(out, '0', static_cast<size_t>(zeros));
    out += zeros;
    memcpy(out, digits, static_cast<size_t>(end - out));
  }
  stddec[SCPI_STDSTR_LEN] = '\0';
  return 0;
}

// text is cut in place. The suffix is resolved first, so its letters never reach the exponent
// check. Its power either shifts the point (linear kinds) or is returned as logPower (dB kinds).
// For "1.5 kHz", point 2 plus shift 3 gives "+1500.…". Without a table, kind and logPower come
// back as 0.
int scpi_str2stddecstr(char* text, char* stddec, int* kind, UnitTable* table, int* logPower, int flags) {
  if (!text || !stddec) return kScpiIllegalParameterValue;
  int shift = 0;
  int k = 0;
  int lp = 0;
  if (table) {
    const UnitEntry* e = nullptr;
    int r = scpi_parseSuffix(text, table, flags, &e);
    if (r) return r;
    k = e->kind;
    if (isLogUnit(k))
      lp = e->power;
    else
      shift = e->power;
  }
  char* mantissa = nullptr;
  char* exponentText = nullptr;
  int r = scpi_separateNumberString(text, &mantissa, &exponentText);
  if (r) return r;
  int exponent = 0;
  if ((r = scpi_getNumberExponent(exponentText, &exponent))) return r;
  long long point = 0;
  if ((r = scpi_normaliseNumber(mantissa, stddec, &point))) return r;
  if ((r = scpi_reformatNumber(stddec, point + exponent + shift))) return r;
  if (kind) *kind = k;
  if (logPower) *logPower = lp;
  return 0;
}

// Adds amount at digits[index] and carries leftward. Returns 1 when the carry runs past index 0,
// leaving the digits wrapped, so "999" plus 1 becomes "000".
int scpi_stdstr_roundUp(char* digits, int index, int amount) {
  int carry = amount;
  for (int i = index; i >= 0 && carry; --i) {
    int d = digits[i] - '0' + carry;
    carry = d / 10;
    digits[i] = static_cast<char>('0' + d % 10);
  }
  return carry ? 1 : 0;
}

namespace {

// Integer part of a canonical text, saturated at limit, and the first
// fraction digit (0 when none). -224 when there is no digit at all.
int readIntegerPart(const char* stddec, bool* negative, unsigned long long limit, unsigned long long* whole,
                    int* firstFraction) {
  const char* p = stddec;
  *negative = false;
  if (*p == '+' || *p == '-') *negative = (*p++ == '-');
  bool any = false;
  unsigned long long v = 0;
  for (; isDigit(*p); ++p) {
    any = true;
    unsigned d = static_cast<unsigned>(*p - '0');
    // Saturates instead of overflowing: once another digit would pass limit, v stays at limit, and
    // each caller clamps it to its own range.
    v = (v > (limit - d) / 10) ? limit : v * 10 + d;
  }
  *firstFraction = 0;
  // Only the first fraction digit is kept, because the callers use it to round half away from
  // zero.
  if (*p == '.' && isDigit(p[1])) {
    any = true;
    *firstFraction = p[1] - '0';
  }
  if (!any) return kScpiIllegalParameterValue;
  *whole = v;
  return 0;
}

// strtod and strtof: the text must start with a number; what follows is left.
template <typename T>
int readReal(const char* stddec, T* out, T (*convert)(const char*, char**)) {
  char* end = nullptr;
  T v = convert(stddec, &end);
  // Fails only when the text has no leading number; any text after the number is ignored.
  if (end == stddec) return kScpiIllegalParameterValue;
  *out = v;
  return 0;
}

}  // namespace

int scpi_stdstr2double(const char* stddec, double* out) { return readReal(stddec, out, strtod); }

int scpi_stdstr2float(const char* stddec, float* out) { return readReal(stddec, out, strtof); }

// Beyond the int range the value saturates (as the platform's long
// conversion does) instead of overflowing.
int scpi_stdstr2int(const char* stddec, int* out) {
  bool negative = false;
  unsigned long long whole = 0;
  int first = 0;
  // Saturating at 2^32 keeps every oversized input above INT_MAX, so the clamps below catch it.
  // Rounding uses the first fraction digit: "+2.5" gives 3 and "-2.5" gives -3.
  int r = readIntegerPart(stddec, &negative, 1ULL << 32, &whole, &first);
  if (r) return r;
  if (first > 4) ++whole;
  long long v = negative ? -static_cast<long long>(whole) : static_cast<long long>(whole);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = static_cast<int>(v);
  return 0;
}

int scpi_stdstr2uint(const char* stddec, unsigned* out) {
  bool negative = false;
  unsigned long long whole = 0;
  int first = 0;
  int r = readIntegerPart(stddec, &negative, 1ULL << 33, &whole, &first);
  if (r) return r;
  // Any negative value gives 0, even "-0.4". Other values are rounded as in scpi_stdstr2int and
  // clamped to UINT_MAX.
  if (negative) {
    *out = 0;
    return 0;
  }
  if (first > 4) ++whole;
  *out = whole > UINT_MAX ? UINT_MAX : static_cast<unsigned>(whole);
  return 0;
}

// Builds a 64.64 two's-complement fixed-point value: the whole part in the upper half, and the
// first 20 fraction digits turned into 64 binary fraction bits. For 0.5, the fraction is 5E19,
// which equals half, so the first bit is set and the remainder becomes 0, giving frac
// 0x8000000000000000.
int scpi_stdfmtstr2vl_freq(const char* stddec, vlfreq* out) {
  using u128 = unsigned __int128;
  constexpr unsigned long long kLimit = 1ULL << 63;  // first whole value that does not fit
  bool negative = false;
  unsigned long long whole = 0;
  int first = 0;
  int r = readIntegerPart(stddec, &negative, kLimit, &whole, &first);
  if (r) return r;

  char fraction[21];
  memset(fraction, '0', 20);
  fraction[20] = '\0';
  const char* point = strchr(stddec, '.');
  if (point)
    for (int i = 0; i < 20 && isDigit(point[1 + i]); ++i) fraction[i] = point[1 + i];

  // The added 3E-20 lets a decimal tenth land on the bit above the exact
  // binary fraction, so that it prints back as the same decimal.
  if (scpi_stdstr_roundUp(fraction, 19, 3)) {
    // A carry out of the 20 fraction digits raises the whole part, which is then checked against
    // 2^63.
    ++whole;
    memset(fraction, '0', 20);
  }
  if (whole >= kLimit) return kScpiDataOutOfRange;

  u128 f = 0;
  for (int i = 0; i < 20; ++i) f = f * 10 + static_cast<unsigned>(fraction[i] - '0');
  const u128 half = static_cast<u128>(50000000000ULL) * 1000000000ULL;  // 0.5 in units of 1E-20
  uint64_t bits = 0;
  // Binary long division: each step takes one bit, most significant first, and doubles the
  // remainder.
  for (int i = 0; i < 64; ++i) {
    uint64_t bit = f >= half ? 1 : 0;
    if (bit) f -= half;
    f *= 2;
    bits = (bits << 1) | bit;
  }
  u128 v = (static_cast<u128>(whole) << 64) | bits;
  // Negating the whole 128-bit value keeps frac as a positive offset above whole, so -1.5 becomes
  // whole -2 and frac 0x8000000000000000.
  if (negative) v = -v;
  out->whole = static_cast<int64_t>(static_cast<uint64_t>(v >> 64));
  out->frac = static_cast<uint64_t>(v);
  return 0;
}

int scpi_stdfmtstr2vl_pow(const char* stddec, vlpow* out) { return scpi_stdstr2float(stddec, out); }

// ---- Parsers ---------------------------------------------------------------

namespace {
// Text to the standard decimal form, then that to the value.
template <typename T>
int parseStd(char* text, T* out, UnitTable* table, int (*convert)(const char*, T*)) {
  // Room for the sign, SCPI_STDSTR_LEN - 1 digits with the point, and the NUL. With flags 0, a
  // bare number takes the table's selected unit.
  char stddec[SCPI_STDSTR_LEN + 1];
  int r = scpi_str2stddecstr(text, stddec, nullptr, table, nullptr, 0);
  if (r) return r;
  return convert(stddec, out);
}
}  // namespace

int scpi_str2double_unit(char* text, double* out, UnitTable* table) {
  return parseStd(text, out, table, scpi_stdstr2double);
}

int scpi_str2double(char* text, double* out) { return scpi_str2double_unit(text, out, nullptr); }

int scpi_str2float(char* text, float* out) { return parseStd(text, out, nullptr, scpi_stdstr2float); }

int scpi_str2int(char* text, int* out) { return parseStd(text, out, nullptr, scpi_stdstr2int); }

int scpi_str2uint(char* text, unsigned* out) { return parseStd(text, out, nullptr, scpi_stdstr2uint); }

int scpi_str2bool(char* text, int* out) {
  // OFF and ON are checked first, then any number. A number is rounded as in scpi_stdstr2int, so
  // 0.4 is false and 0.5 is true.
  if (scpi_isParam("OFF", text)) {
    *out = 0;
    return 0;
  }
  if (scpi_isParam("ON", text)) {
    *out = 1;
    return 0;
  }
  int v = 0;
  int r = scpi_str2int(text, &v);
  if (r) return r;
  *out = v != 0;
  return 0;
}

// The frequency table lets kHz, MHz and GHz shift the point before the fixed-point conversion.
int scpi_str2vl_freq(char* text, vlfreq* out) { return parseStd(text, out, &unitFrequency, scpi_stdfmtstr2vl_freq); }

int scpi_str2vl_time(char* text, double* out) { return scpi_str2double_unit(text, out, &unitTime); }

int scpi_str2ratio(char* text, double* out) { return scpi_str2double_unit(text, out, &unitRatio); }

int scpi_str2vl_angle(char* text, double* out) {
  if (!out) return kScpiExecutionError;
  char stddec[SCPI_STDSTR_LEN + 1];
  int kind = 0;
  int r = scpi_str2stddecstr(text, stddec, &kind, &unitAngle, nullptr, 0);
  if (r) return r;
  double v = 0;
  if ((r = scpi_stdstr2double(stddec, &v))) return r;
  *out = kind == UNIT_DEGREE ? v * kDegToRad : v;
  return 0;
}

int scpi_str2vl_pow(char* text, vlpow* out, int flags) {
  char stddec[SCPI_STDSTR_LEN + 1];
  int kind = 0;
  int logPower = 0;
  // flags reaches the suffix lookup, so SCPI_UNIT_NO_SELECTED makes a bare number dBmW instead of
  // the selected unit.
  int r = scpi_str2stddecstr(text, stddec, &kind, &unitPower, &logPower, flags);
  if (r) return r;
  float v = 0;
  if ((r = scpi_stdfmtstr2vl_pow(stddec, &v))) return r;
  return scpi_vl_powIndBm(v, logPower, kind, out);
}

// Returns the text between the first and last double quote, in place, by overwriting the last
// quote with a NUL. Quotes in between are kept. Fewer than two quotes is illegal.
int scpi_str2chararray(char* text, char** out) {
  if (!text || !out) return kScpiIllegalParameterValue;
  char* first = strchr(text, '"');
  char* last = strrchr(text, '"');
  if (!first || last == first) return kScpiIllegalParameterValue;
  *last = '\0';
  *out = first + 1;
  return 0;
}

// ---- Formatters ------------------------------------------------------------

int scpi_double2strf(double value, char* buffer, int size, int* length, int flags) {
  // Fixed form prints nine decimals; otherwise the exponent form is used, such as 1.500000E+03.
  return (flags & SCPI_FMT_FIXED) ? emit(buffer, size, length, "%.9lf", value)
                                  : emit(buffer, size, length, "%lE", value);
}

int scpi_double2str(double value, char* buffer, int size, int* length) {
  return emit(buffer, size, length, "%.9lf", value);
}

int scpi_float2str(float value, char* buffer, int size, int* length) {
  return emit(buffer, size, length, "%.9lf", static_cast<double>(value));
}

// Values are joined by ", ". If any part does not fit, the whole buffer is emptied and the length
// is set to zero, rather than leaving a partial list. A count of 0 or less gives an empty string
// of length 0.
int scpi_doubleArray2strf(int count, const double* values, char* buffer, int size, int* length, int flags) {
  if (!buffer || size <= 0 || (count > 0 && !values)) return fail400(buffer, size, length);
  int used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < count; ++i) {
    int n = 0;
    if (i > 0 && emit(buffer + used, size - used, &n, ", ")) return fail400(buffer, size, length);
    used += n;
    if (scpi_double2strf(values[i], buffer + used, size - used, &n, flags)) return fail400(buffer, size, length);
    used += n;
  }
  if (length) *length = used;
  return 0;
}

int scpi_vl_angle2strf(const double* value, char* buffer, int size, int* length, int flags) {
  if (!value) return fail400(buffer, size, length);
  return scpi_double2strf(*value, buffer, size, length, flags);
}

int scpi_vl_angle2str(const double* value, char* buffer, int size, int* length) {
  return scpi_vl_angle2strf(value, buffer, size, length, SCPI_FMT_FIXED);
}

int scpi_vl_time2strf(const double* value, char* buffer, int size, int* length, int flags) {
  // A null time prints "0.0" instead of failing.
  if (!value) return emit(buffer, size, length, "0.0");
  return scpi_double2strf(*value, buffer, size, length, flags);
}

int scpi_vl_time2str(const double* value, char* buffer, int size, int* length) {
  return scpi_vl_time2strf(value, buffer, size, length, 0);
}

int scpi_vl_freq2str(const vlfreq* value, char* buffer, int size, int* length) {
  if (!value || !buffer || size <= 0) return fail400(buffer, size, length);
  // The text comes from vlfreqToDecimal, and a negative return counts as failure.
  int n = vlfreqToDecimal(value, buffer, static_cast<size_t>(size));
  if (n < 0) return fail400(buffer, size, length);
  if (length) *length = n;
  return 0;
}

int scpi_vl_pow2strf(const vlpow* value, char* buffer, int size, int* length, int flags) {
  // A null power prints "0". Otherwise the value is converted into the selected unit unless
  // SCPI_FMT_POW_NOCONV is set.
  if (!value) return emit(buffer, size, length, "0");
  vlpow v = *value;
  if (!(flags & SCPI_FMT_POW_NOCONV)) scpi_vl_pow_unit_dev2user(*value, &v);  // printed even when not finite
  return (flags & SCPI_FMT_POW_2DIGITS) ? emit(buffer, size, length, "%.2f", static_cast<double>(v))
                                        : emit(buffer, size, length, "%f", static_cast<double>(v));
}

int scpi_vl_pow2str(const vlpow* value, char* buffer, int size, int* length) {
  return scpi_vl_pow2strf(value, buffer, size, length, 1);
}

// The int is printed as it is, so a value other than 0 or 1 shows as itself.
int scpi_bool2str(int value, char* buffer, int size, int* length) { return emit(buffer, size, length, "%d", value); }

int scpi_int2str(int value, char* buffer, int size, int* length) { return emit(buffer, size, length, "%d", value); }

int scpi_uint2str(unsigned value, char* buffer, int size, int* length) {
  return emit(buffer, size, length, "%u", value);
}

int scpi_buffer2str(const char* text, char* buffer, int size, int* length) {
  return emit(buffer, size, length, "%s", text ? text : "");
}

int scpi_chararray2str(const char* text, char* buffer, int size, int* length) {
  // A null text prints as an empty quoted string.
  return emit(buffer, size, length, "\"%s\"", text ? text : "");
}
