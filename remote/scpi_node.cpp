/*
 * Carries out one matched leaf of the command tree for one value type by wrapping the device
 * table's entries in lambdas and handing them to a shared template: valueNode for values passed by
 * value, pointerNode for values passed by pointer, and boolNode for flags, with queryNode doing
 * the query steps the first two share. Each entry's registration is read through DEVICE_REGISTERED
 * and decides which steps may run. In list mode (scpiListMode) the templated handlers and
 * scpi_node_string exchange nothing and only mark a leaf with no registered entry as done. *error
 * is written only where a step decides, so otherwise it keeps the value it had on entry.
 * scpi_node_string and scpi_node_status_registers follow the same conventions without a template.
 */
#include "remote/scpi_node.h"
#include "foundation/scpi_errors.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "remote/scpi_analyse.h"

namespace {

// Which of a leaf's table entries are registered.
struct Registered {
  // Filled by registered() in the order getter, minimum, maximum, setter.
  bool get, min, max, set;
  bool none() const { return !get && !min && !max && !set; }
};

bool isMinWord(const char* p) { return scpi_isParam("MINimum", p) != 0; }
bool isMaxWord(const char* p) { return scpi_isParam("MAXimum", p) != 0; }

// The query steps common to every numeric member. takeValue(word, &v) gives a
// limit for MINimum/MAXimum or false; getValue(&v) false when unregistered.
template <class V, class GetValue, class LimitWord, class Format>
void queryNode(int* error, char* text, char* answer, int size, int* length, GetValue getValue,
               LimitWord limitWord, Format format) {
  // Kept so that a query which cannot be answered leaves the error the tree set before the leaf,
  // such as -113.
  const int onEntry = *error;
  V value{};
  // With no parameter the getter answers; otherwise exactly one parameter must be a limit word.
  int r = _scpi_getParameters(text, 0);
  *error = r;
  if (r == 0) {
    if (!getValue(&value)) {
      *error = onEntry;
      return;
    }
  } else {
    char* p = nullptr;
    r = _scpi_getParameters(text, 1, &p);
    // A failed read of the single parameter is reported as it stands.
    if (r != 0) {
      *error = r;
      return;
    }
    // Any other word, or a limit word whose entry is unregistered, drops r and restores the entry
    // error.
    if (!limitWord(p, &value)) {
      *error = onEntry;
      return;
    }
  }
  *error = format(value, answer, size, length);
}

// Members whose entries exchange the value itself. The value is held as T
// (double for the float members) and limited as max(lo, v) then min(hi, v),
// so a value that compares false with the minimum, such as NaN, becomes it.
template <class T, class Get, class Min, class Max, class Set, class Parse, class Format>
void valueNode(int* error, int kind, char* text, char* answer, int size, int* length, Registered reg,
               T lowest, T highest, Get get, Min min, Max max, Set set, Parse parse, Format format) {
  // Nothing is read or written in list mode; only a leaf with no registered entry is marked done.
  if (scpiListMode) {
    if (reg.none()) markCurrentNodeDone();
    return;
  }
  // A limit word counts only when its own entry is registered; otherwise a setting hands the word
  // to parse and a query rejects it.
  auto limitWord = [&](const char* p, T* v) {
    if (isMinWord(p) && reg.min) {
      *v = min();
      return true;
    }
    if (isMaxWord(p) && reg.max) {
      *v = max();
      return true;
    }
    return false;
  };
  if (kind == SCPI_KIND_QUERY) {
    auto getValue = [&](T* v) {
      if (!reg.get) return false;
      *v = get();
      return true;
    };
    // The query answer is the getter's value, or the limit for MINimum/MAXimum.
    queryNode<T>(error, text, answer, size, length, getValue, limitWord, format);
  } else if (kind == SCPI_KIND_SETTING && reg.set) {
    // Limits are read before the parameter; unregistered ones fall back to the type's extremes
    // passed in by the caller.
    const T lo = reg.min ? min() : lowest;
    const T hi = reg.max ? max() : highest;
    char* p = nullptr;
    int r = _scpi_getParameters(text, 1, &p);
    if (r != 0) {
      *error = r;
      return;
    }
    T v{};
    // A limit word takes its value from the device and still passes through the clamp below.
    if (!limitWord(p, &v)) {
      r = parse(p, &v);
      if (r != 0) {
        *error = r;
        return;
      }
    }
    // Example with lo 0 and hi 10: 12 stays 12 here, then becomes 10 on the next line; NaN fails
    // lo < v, so it becomes 0 and then stays 0.
    v = lo < v ? v : lo;
    v = v < hi ? v : hi;
    *error = set(v);
  }
}

// Members whose entries exchange a pointer to the value. Limits are copied at
// once: a computing getter may return one shared slot for minimum and maximum.
template <class T, class Get, class Min, class Max, class Set, class Parse, class Format, class Limit>
void pointerNode(int* error, int kind, char* text, char* answer, int size, int* length, Registered reg,
                 Get get, Min min, Max max, Set set, Parse parse, Format format, Limit limit) {
  // Same list-mode rule as valueNode.
  if (scpiListMode) {
    if (reg.none()) markCurrentNodeDone();
    return;
  }
  // Copies the pointee at once; an unregistered entry or a null pointer gives nullopt, so a null
  // limit acts as unregistered.
  auto fetch = [](bool registered, auto entry) -> std::optional<T> {
    if (!registered) return std::nullopt;
    const T* p = entry();
    if (p == nullptr) return std::nullopt;
    return *p;
  };
  if (kind == SCPI_KIND_QUERY) {
    // Held as a pointer so that a getter's null reaches the formatter.
    T held{};
    // The getter's pointer is passed through unchecked, so a null reaches the formatter.
    auto getValue = [&](const T** v) {
      if (!reg.get) return false;
      *v = get();
      return true;
    };
    // held lives in the enclosing scope, so the pointer given to the formatter stays valid after
    // this lambda returns.
    auto limitWord = [&](const char* p, const T** v) {
      std::optional<T> limitValue;
      if (isMinWord(p)) limitValue = fetch(reg.min, min);
      // The maximum is tried only when no minimum value was taken.
      if (!limitValue && isMaxWord(p)) limitValue = fetch(reg.max, max);
      if (!limitValue) return false;
      held = *limitValue;
      *v = &held;
      return true;
    };
    queryNode<const T*>(error, text, answer, size, length, getValue, limitWord, format);
  } else if (kind == SCPI_KIND_SETTING && reg.set) {
    // A missing limit stays empty, and limit skips that side.
    const std::optional<T> lo = fetch(reg.min, min);
    const std::optional<T> hi = fetch(reg.max, max);
    char* p = nullptr;
    int r = _scpi_getParameters(text, 1, &p);
    if (r != 0) {
      *error = r;
      return;
    }
    std::optional<T> v;
    // A limit word whose entry is unregistered or gives null falls through to parse as ordinary
    // text.
    if (isMinWord(p)) v = fetch(reg.min, min);
    if (!v && isMaxWord(p)) v = fetch(reg.max, max);
    if (!v) {
      T parsed{};
      r = parse(p, &parsed);
      if (r != 0) {
        *error = r;
        return;
      }
      v = parsed;
    }
    // limit may leave the value unchanged, as for angles; set receives a pointer to this local
    // copy.
    limit(*v, lo, hi);
    *error = set(&*v);
  }
}

// Raised to the minimum when below it, else lowered to the maximum when above.
template <class T, class Compare>
auto limitBy(Compare compare) {
  // Example with lo 10, hi 20 and value 25: it is not below 10, it is above 20, so it becomes 20.
  // When lo is above hi, a value below lo becomes lo without being checked against hi.
  return [compare](T& v, const std::optional<T>& lo, const std::optional<T>& hi) {
    if (lo && compare(&v, &*lo) < 0)
      v = *lo;
    else if (hi && compare(&v, &*hi) > 0)
      v = *hi;
  };
}

// NaN compares as 0 with both limits, so limitBy passes a NaN time unchanged.
int compareDouble(const double* a, const double* b) { return *a < *b ? -1 : *a > *b ? 1 : 0; }

// Takes exactly four entries, in the order get, min, max, set; fewer would read past the end of r.
template <class... F>
Registered registered(F... entries) {
  const bool r[] = {DEVICE_REGISTERED(entries)...};
  return {r[0], r[1], r[2], r[3]};
}

// These wrappers give each formatter the (value, answer, size, length) shape that queryNode calls.
int formatDouble(double v, char* answer, int size, int* length) {
  return scpi_double2str(v, answer, size, length);
}
int formatInt(int v, char* answer, int size, int* length) { return scpi_int2str(v, answer, size, length); }
int formatUint(unsigned v, char* answer, int size, int* length) {
  return scpi_uint2str(v, answer, size, length);
}

// A float setting travels as double; within the limits it narrows safely.
float narrow(double v) {
  // Converting a finite double outside float range is undefined, so such values become signed
  // infinity; for example, 1e39 becomes INFINITY.
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return static_cast<float>(v);
}

// True for space and control characters except NUL and newline, so skipping stops at the end of
// the text or at a newline.
bool blank(char c) { return c != '\0' && static_cast<unsigned char>(c) < '!' && c != '\n'; }

}  // namespace

void scpi_node_double(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      double (*getter)(Device*), double (*minimum)(Device*), double (*maximum)(Device*),
                      int (*setter)(Device*, double)) {
  // When minimum or maximum is unregistered, -DBL_MAX and DBL_MAX stand in as the limits.
  valueNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), -DBL_MAX, DBL_MAX,
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](double v) { return setter(device, v); }, scpi_str2double, formatDouble);
}

void scpi_node_index_double(int* error, int kind, char* text, char* answer, int size, int* length,
                            Device* device, int index, double (*getter)(Device*, int),
                            double (*minimum)(Device*, int), double (*maximum)(Device*, int),
                            int (*setter)(Device*, int, double)) {
  valueNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), -DBL_MAX, DBL_MAX,
      [&] { return getter(device, index); }, [&] { return minimum(device, index); },
      [&] { return maximum(device, index); }, [&](double v) { return setter(device, index, v); },
      scpi_str2double, formatDouble);
}

void scpi_node_dblunit(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                       UnitTable* units, double (*getter)(Device*), double (*minimum)(Device*),
                       double (*maximum)(Device*), int (*setter)(Device*, double)) {
  valueNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), -DBL_MAX, DBL_MAX,
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](double v) { return setter(device, v); },
      [&](char* p, double* v) { return scpi_str2double_unit(p, v, units); }, formatDouble);
}

void scpi_node_float(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     float (*getter)(Device*), float (*minimum)(Device*), float (*maximum)(Device*),
                     int (*setter)(Device*, float)) {
  // Floats are held as double with infinite fallback limits, so a setting with no registered
  // limits reaches narrow unbounded.
  valueNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), -INFINITY,
      INFINITY, [&] { return static_cast<double>(getter(device)); },
      [&] { return static_cast<double>(minimum(device)); }, [&] { return static_cast<double>(maximum(device)); },
      [&](double v) { return setter(device, narrow(v)); },
      [](char* p, double* v) {
        // Parsed as float and then widened, so the value compared with the limits is already
        // rounded to float; scpi_node_index_float parses with scpi_str2double instead.
        float f = 0;
        const int r = scpi_str2float(p, &f);
        if (r == 0) *v = f;
        return r;
      },
      formatDouble);
}

void scpi_node_index_float(int* error, int kind, char* text, char* answer, int size, int* length,
                           Device* device, int index, float (*getter)(Device*, int),
                           float (*minimum)(Device*, int), float (*maximum)(Device*, int),
                           int (*setter)(Device*, int, float)) {
  valueNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), -INFINITY,
      INFINITY, [&] { return static_cast<double>(getter(device, index)); },
      [&] { return static_cast<double>(minimum(device, index)); },
      [&] { return static_cast<double>(maximum(device, index)); },
      [&](double v) { return setter(device, index, narrow(v)); }, scpi_str2double, formatDouble);
}

void scpi_node_int32(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     int32_t (*getter)(Device*), int32_t (*minimum)(Device*), int32_t (*maximum)(Device*),
                     int (*setter)(Device*, int32_t)) {
  valueNode<int>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), INT_MIN, INT_MAX,
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](int v) { return setter(device, v); }, scpi_str2int, formatInt);
}

void scpi_node_int(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                   int (*getter)(Device*), int (*minimum)(Device*), int (*maximum)(Device*),
                   int (*setter)(Device*, int)) {
  valueNode<int>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), INT_MIN, INT_MAX,
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](int v) { return setter(device, v); }, scpi_str2int, formatInt);
}

void scpi_node_uint32(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      uint32_t (*getter)(Device*), uint32_t (*minimum)(Device*), uint32_t (*maximum)(Device*),
                      int (*setter)(Device*, uint32_t)) {
  // Unsigned values are limited to 0 through UINT_MAX when no limit entries are registered.
  valueNode<unsigned>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), 0u, UINT_MAX,
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](unsigned v) { return setter(device, v); }, scpi_str2uint, formatUint);
}

void scpi_node_index_uint32(int* error, int kind, char* text, char* answer, int size, int* length,
                            Device* device, int index, uint32_t (*getter)(Device*, int),
                            uint32_t (*minimum)(Device*, int), uint32_t (*maximum)(Device*, int),
                            int (*setter)(Device*, int, uint32_t)) {
  valueNode<unsigned>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter), 0u, UINT_MAX,
      [&] { return getter(device, index); }, [&] { return minimum(device, index); },
      [&] { return maximum(device, index); }, [&](unsigned v) { return setter(device, index, v); },
      scpi_str2uint, formatUint);
}

void scpi_node_time(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    double* (*getter)(Device*), double* (*minimum)(Device*), double* (*maximum)(Device*),
                    int (*setter)(Device*, const double*)) {
  pointerNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter),
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](const double* v) { return setter(device, v); }, scpi_str2vl_time, scpi_vl_time2str,
      limitBy<double>(compareDouble));
}

void scpi_node_angle(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     double* (*getter)(Device*), double* (*minimum)(Device*), double* (*maximum)(Device*),
                     int (*setter)(Device*, const double*)) {
  // The no-op limit sends a setting to the setter as parsed; minimum and maximum serve only the
  // MINimum and MAXimum words.
  pointerNode<double>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter),
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](const double* v) { return setter(device, v); }, scpi_str2vl_angle, scpi_vl_angle2str,
      [](double&, const std::optional<double>&, const std::optional<double>&) {});
}

void scpi_node_freq(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    vlfreq* (*getter)(Device*), vlfreq* (*minimum)(Device*), vlfreq* (*maximum)(Device*),
                    int (*setter)(Device*, const vlfreq*)) {
  pointerNode<vlfreq>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter),
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](const vlfreq* v) { return setter(device, v); }, scpi_str2vl_freq, scpi_vl_freq2str,
      limitBy<vlfreq>(vlfreqCompare));
}

void scpi_node_pow(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                   int flags, vlpow* (*getter)(Device*), vlpow* (*minimum)(Device*), vlpow* (*maximum)(Device*),
                   int (*setter)(Device*, const vlpow*)) {
  // flags is captured and forwarded to scpi_str2vl_pow on every parse.
  pointerNode<vlpow>(
      error, kind, text, answer, size, length, registered(getter, minimum, maximum, setter),
      [&] { return getter(device); }, [&] { return minimum(device); }, [&] { return maximum(device); },
      [&](const vlpow* v) { return setter(device, v); },
      [&](char* p, vlpow* v) { return scpi_str2vl_pow(p, v, flags); }, scpi_vl_pow2str,
      limitBy<vlpow>(vlpowCompare));
}

namespace {

template <class Get, class Enable, class Disable>
void boolNode(int* error, int kind, char* text, char* answer, int size, int* length, bool hasGet,
              bool hasEnable, bool hasDisable, Get get, Enable enable, Disable disable) {
  // Same list-mode rule as the numeric handlers.
  if (scpiListMode) {
    if (!hasGet && !hasEnable && !hasDisable) markCurrentNodeDone();
    return;
  }
  if (kind == SCPI_KIND_QUERY) {
    // An unregistered getter leaves the tree's error in place.
    if (!hasGet) return;
    // The getter runs before the parameter check, so it is called even for a query that then fails
    // because of stray parameters.
    const int value = get();
    *error = _scpi_getParameters(text, 0);
    if (*error == 0) *error = scpi_bool2str(value, answer, size, length);
  } else if (kind == SCPI_KIND_SETTING && hasEnable && hasDisable) {
    // A setting needs both enable and disable registered; a failed parameter read or bool parse is
    // reported, otherwise the chosen entry's result is.
    char* p = nullptr;
    int r = _scpi_getParameters(text, 1, &p);
    int on = 0;
    if (r == 0) r = scpi_str2bool(p, &on);
    if (r != 0) {
      *error = r;
      return;
    }
    *error = on ? enable() : disable();
  }
}

}  // namespace

void scpi_node_bool(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    int (*getter)(Device*), int (*enable)(Device*), int (*disable)(Device*)) {
  // The flag leaf checks registration of three entries; there are no limits.
  boolNode(
      error, kind, text, answer, size, length, DEVICE_REGISTERED(getter), DEVICE_REGISTERED(enable),
      DEVICE_REGISTERED(disable), [&] { return getter(device); }, [&] { return enable(device); },
      [&] { return disable(device); });
}

void scpi_node_index_bool(int* error, int kind, char* text, char* answer, int size, int* length,
                          Device* device, int index, int (*getter)(Device*, int), int (*enable)(Device*, int),
                          int (*disable)(Device*, int)) {
  boolNode(
      error, kind, text, answer, size, length, DEVICE_REGISTERED(getter), DEVICE_REGISTERED(enable),
      DEVICE_REGISTERED(disable), [&] { return getter(device, index); }, [&] { return enable(device, index); },
      [&] { return disable(device, index); });
}

void scpi_node_string(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      int (*getter)(Device*, char*, int*), int (*setter)(Device*, const char*, int)) {
  const bool hasGet = DEVICE_REGISTERED(getter);
  const bool hasSet = DEVICE_REGISTERED(setter);
  if (scpiListMode) {
    if (!hasGet && !hasSet) markCurrentNodeDone();
    return;
  }
  if (kind == SCPI_KIND_QUERY && hasGet) {
    // Zeroed, and its last byte is forced to NUL below, so the answer is always a terminated
    // string within the buffer.
    char buffer[SCPI_NODE_STRING_MAX] = {};
    int textLength = 0;
    const int r = getter(device, buffer, &textLength);
    buffer[SCPI_NODE_STRING_MAX - 1] = '\0';  // a getter that forgot the NUL
    if (r == 0) {
      *error = scpi_buffer2str(buffer, answer, size, length);
    } else {
      // A failing getter is not reported: the answer becomes "none" and error is set to 0,
      // replacing the tree's -113.
      scpi_buffer2str("none", answer, size, length);
      *error = 0;
    }
  } else if (kind == SCPI_KIND_SETTING && hasSet) {
    // Checked before blanks are skipped, so text made only of blanks reaches the setter as an
    // empty value of length 0.
    if (text == nullptr || *text == '\0') {
      *error = kScpiMissingParameter;
      return;
    }
    while (blank(*text)) ++text;
    // A bounded copy: the setter gets a NUL-terminated text of its length.
    char value[SCPI_NODE_STRING_MAX + 1];
    // Longer text is cut to SCPI_NODE_STRING_MAX characters without an error; for example, 1500
    // characters give the first 1024, and value's extra byte holds the NUL.
    const size_t n = strnlen(text, SCPI_NODE_STRING_MAX);
    memcpy(value, text, n);
    value[n] = '\0';
    *error = setter(device, value, static_cast<int>(n));
  }
}

int scpi_node_status_registers(int* error, int kind, char* cursor, char* answer, int size, int* length,
                               ScpiLink* link, StatusRegister* reg) {
  // A null register matches no keyword.
  if (reg == nullptr) return 0;
  // Each keyword is tried on its own copy of cursor and kind.
  char* c = cursor;
  int k = kind;
  // Each try starts again from cursor and kind, so a failed check consumes nothing; after a match,
  // c and k hold the position past the keyword.
  auto match = [&](const char* keyword) {
    c = cursor;
    k = kind;
    return scpi_checkNode(keyword, &c, &k, link) != 0;
  };
  // Register values are formatted as signed int.
  auto answerValue = [&](unsigned value) { return scpi_int2str(static_cast<int>(value), answer, size, length); };
  // ENABle, NTRansition, PTRansition: query, or one unsigned setting kept in 16 bits.
  auto filter = [&](unsigned (*read)(StatusRegister*), void (*write)(StatusRegister*, unsigned)) {
    // In list mode a matched keyword returns 1 and does nothing.
    if (scpiListMode) return 1;
    if (k == SCPI_KIND_QUERY) {
      *error = answerValue(read(reg));
    } else if (k == SCPI_KIND_SETTING) {
      char* p = nullptr;
      unsigned value = 0;
      int r = _scpi_getParameters(c, 1, &p);
      if (r == 0) r = scpi_str2uint(p, &value);
      // Only the low 16 bits are kept, so 70000 is written as 4464; a failed read or parse leaves
      // the register unchanged and reports r.
      if (r == 0) write(reg, value & 0xFFFF);
      *error = r;
    }
    // A kind other than query or setting still counts as matched, and error is left untouched.
    return 1;
  };

  if (match("CONDition")) {
    // CONDition is query-only; a setting returns 1 and leaves error as it was.
    if (!scpiListMode && k == SCPI_KIND_QUERY) {
      const int r = _scpi_getParameters(c, 0);
      // The condition is formatted even when the parameter check fails, and the parameter error
      // takes precedence.
      const int f = answerValue(statusregister_getCondition(reg));
      *error = r != 0 ? r : f;
    }
    return 1;
  }
  if (match("ENABle")) return filter(statusregister_getEnable, statusregister_setEnable);
  if (match("NTRansition"))
    return filter(statusregister_getNegativeTransition, statusregister_setNegativeTransition);
  if (match("PTRansition"))
    return filter(statusregister_getPositiveTransition, statusregister_setPositiveTransition);
  // Reset because the last failed match moved c and k.
  c = cursor;
  k = kind;
  // EVENt is optional, so a bare register query also arrives here; scpi_checkMessageUnitComplete
  // decides whether the header ends at this point.
  if (scpi_checkOptionalNode("EVENt", &c, &k, link)) {
    if (scpiListMode) return 1;
    if (scpi_checkMessageUnitComplete(&k)) {
      // takeEvent reads and clears the event register; a setting form returns 1 without changing
      // error.
      if (k == SCPI_KIND_QUERY) *error = answerValue(statusregister_takeEvent(reg));
      return 1;
    }
  }
  // 0 lets the caller try its other keywords.
  return 0;
}
