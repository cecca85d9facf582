/*
 * Parses the DUT configuration text into DutSettings and serves it through one process-wide Dut
 * that rereads the file when its stat stamp changes. Each line loses its comment and splits into
 * words, and the first word selects a Key whose setter fills a working copy; only a fully accepted
 * file replaces the settings. Queries lock m_, refresh unless a DutReading is active on the
 * thread, and answer from s_; VCO-derived frequency is computed after the lock is released.
 */
#include "sim/dut/dut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fsroot.h"

namespace {

constexpr const char* kDutFile = "/sim/dut.conf";
using u128 = unsigned __int128;

// Also strips the '\r' of CRLF lines; an all-blank line gives an empty view.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Refuses text strtod does not consume whole, infinities, NaN and out-of-range values such as
// 1e999.
bool number(std::string_view t, double* out) {
  std::string s(t);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// One key's value into the settings; "" or the reason it is refused.
using Setter = std::string (*)(const std::vector<std::string_view>& v, DutSettings& s);

std::string one(const std::vector<std::string_view>& v, std::string_view* out) {
  if (v.size() != 1) return "one value expected";
  *out = v[0];
  return {};
}

std::string flag(const std::vector<std::string_view>& v, bool* out) {
  std::string_view t;
  if (std::string e = one(v, &t); !e.empty()) return e;
  if (t != "0" && t != "1") return "\"" + std::string(t) + "\" is not 0 or 1";
  *out = t == "1";
  return {};
}

std::string real(const std::vector<std::string_view>& v, double* out) {
  std::string_view t;
  if (std::string e = one(v, &t); !e.empty()) return e;
  if (!number(t, out)) return "\"" + std::string(t) + "\" is not a number";
  return {};
}

// Points "offset:level"; profiles need one at least, spurs may be none.
std::string points(const std::vector<std::string_view>& v, std::vector<DutPoint>* out, bool mayBeEmpty) {
  std::vector<DutPoint> p;
  // A lone "none" gives an empty list, which profiles then refuse and spurs accept.
  bool none = v.size() == 1 && v[0] == "none";
  for (size_t i = 0; i < v.size() && !none; ++i) {
    size_t c = v[i].find(':');
    if (c == std::string_view::npos) return "point \"" + std::string(v[i]) + "\" has no colon (offset:level)";
    DutPoint pt;
    if (!number(v[i].substr(0, c), &pt.offset) || !number(v[i].substr(c + 1), &pt.level))
      return "point \"" + std::string(v[i]) + "\" is not two numbers";
    if (pt.offset <= 0) return "point \"" + std::string(v[i]) + "\": the offset must be above 0 Hz";
    p.push_back(pt);
  }
  if (p.empty() && !mayBeEmpty) return "at least one point offset:level expected";
  // Stable, so equal offsets keep file order; dut_profileAt needs ascending offsets.
  std::stable_sort(p.begin(), p.end(), [](const DutPoint& a, const DutPoint& b) { return a.offset < b.offset; });
  *out = std::move(p);
  return {};
}

struct Key {
  const char* name;
  Setter set;
};

// Matched by exact name in dut_parse; a repeated key overwrites its field, so its last line wins.
const Key kKeys[] = {
    {"present", [](const auto& v, DutSettings& s) { return flag(v, &s.present); }},
    {"frequency",
     [](const auto& v, DutSettings& s) {
       std::string_view t;
       if (std::string e = one(v, &t); !e.empty()) return e;
       if (!dut_parseFrequency(t, &s.frequency))
         return "\"" + std::string(t) + "\" is not a frequency in Hz (a decimal from 0 to 2^63)";
       return std::string();
     }},
    {"power", [](const auto& v, DutSettings& s) { return real(v, &s.power); }},
    {"pn", [](const auto& v, DutSettings& s) { return points(v, &s.pn, false); }},
    {"am", [](const auto& v, DutSettings& s) { return points(v, &s.am, false); }},
    {"spurs", [](const auto& v, DutSettings& s) { return points(v, &s.spurs, true); }},
    {"lock", [](const auto& v, DutSettings& s) { return flag(v, &s.lock); }},
    {"vco",
     [](const auto& v, DutSettings& s) {
       if (v.empty() || (v.size() == 1 && v[0] == "none")) {
         s.hasVco = false;
         return std::string();
       }
       std::string_view t;
       if (std::string e = one(v, &t); !e.empty()) return e;
       double f[5];
       size_t start = 0;
       // The first four fields end at colons and the fifth takes the rest, so a sixth field makes
       // number() fail; "1e9:1e6:0:5:0.02" is accepted.
       for (int i = 0; i < 5; ++i) {
         size_t c = i < 4 ? t.find(':', start) : t.size();
         if (c == std::string_view::npos) return "\"" + std::string(t) + "\" has no colon: f0:kvco:kpush:power:current";
         if (!number(t.substr(start, c - start), &f[i]))
           return "\"" + std::string(t) + "\" is not five numbers f0:kvco:kpush:power:current";
         start = c + 1;
       }
       s.hasVco = true;
       s.vco = {f[0], f[1], f[2], f[3], f[4]};
       return std::string();
     }},
    {"residual", [](const auto& v, DutSettings& s) { return real(v, &s.residual); }},
    {"seed",
     [](const auto& v, DutSettings& s) {
       std::string_view t;
       if (std::string e = one(v, &t); !e.empty()) return e;
       // At most 19 digits stays below 10^19, inside uint64_t, so strtoull cannot overflow.
       bool ok = !t.empty() && t.size() <= 19 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
       if (!ok) return "\"" + std::string(t) + "\" is not a whole number";
       s.seed = std::strtoull(std::string(t).c_str(), nullptr, 10);
       return std::string();
     }},
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Keeps the value exactly as n x 10^scale in 128 bits; a non-negative scale multiplies n up, a
// negative one splits n by 10^k into whole Hz and a remainder whose 64 fraction bits come from
// binary long division. E.g. "2.5E+3" gives n 25, scale 2, 2500 Hz; "0.25" gives whole 0 and
// fraction 2^62.
bool dut_parseFrequency(std::string_view t, vlfreq* out) {
  constexpr int kMaxDigits = 36;  // N < 10^36 < 2^120
  constexpr u128 kLimit = u128(1) << 63;
  size_t i = 0;
  u128 n = 0;
  int digits = 0, scale = 0;  // value = n x 10^scale
  bool any = false, point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    // Zeros before the first nonzero digit cost no digit and move the scale only after the point:
    // "0.005" gives n 5, scale -3.
    if (n == 0 && c == '0') {
      if (point) --scale;
      continue;
    }
    if (++digits > kMaxDigits) return false;
    n = n * 10 + u128(c - '0');
    if (point) --scale;
  }
  if (!any) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return false;
    int e = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (e < 100000) e = e * 10 + (t[i] - '0');
    scale += neg ? -e : e;
  }
  if (i != t.size()) return false;
  if (n == 0) {
    *out = {0, 0};
    return true;
  }
  if (scale >= 0) {
    for (int k = 0; k < scale; ++k)
      if ((n *= 10) >= kLimit) return false;
    if (n >= kLimit) return false;
    *out = {int64_t(n), 0};
    return true;
  }
  int k = -scale;
  // Capping k at 38 keeps d = 10^k below 2^127, as the doubling below needs.
  for (; k > 38; --k) n /= 10;  // below 10^-2 Hz: digits past 10^-38 Hz do not count
  u128 d = 1;
  for (int j = 0; j < k; ++j) d *= 10;
  u128 whole = n / d, r = n % d;
  uint64_t frac = 0;
  for (int b = 0; b < 64; ++b) {
    r <<= 1;  // r < d < 2^127
    frac <<= 1;
    if (r >= d) {
      r -= d;
      frac |= 1;
    }
  }
  // r >= d - r tests 2r >= d without overflow.
  if (r >= d - r && ++frac == 0) ++whole;  // round half up, carrying into the whole
  if (whole >= kLimit) return false;
  *out = {int64_t(whole), frac};
  return true;
}

// Parses into a local copy so *out changes only on success, and the first bad line ends parsing.
// Lines count from 1 including blank and comment lines; a final newline adds no line.
int dut_parse(std::string_view text, const std::string& name, DutSettings* out, std::string* error) {
  DutSettings s;
  int line = 0;
  while (!text.empty()) {
    ++line;
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (size_t h = l.find('#'); h != std::string_view::npos) l = l.substr(0, h);
    std::vector<std::string_view> w = words(trim(l));
    if (w.empty()) continue;
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      if (w[0] == k.name) key = &k;
    // A key with no value words passes an empty list: one() refuses it, spurs and vco accept it.
    std::string why = key ? key->set({w.begin() + 1, w.end()}, s) : "unknown key \"" + std::string(w[0]) + "\"";
    if (!why.empty()) {
      // E.g. name:3: power: "x" is not a number; an unknown key has no key part.
      if (error) *error = name + ":" + std::to_string(line) + ": " + (key ? std::string(key->name) + ": " : "") + why;
      return -1;
    }
  }
  *out = std::move(s);
  return 0;
}

// NaN fails the > test and gets the first level. upper_bound returns the first point above f, so
// a.offset <= f < b.offset and equal offsets never divide by zero. E.g. 10:-60 and 1e6:-160 at f =
// 1000: t = 0.4, level -100.
double dut_profileAt(const std::vector<DutPoint>& p, double f) {
  if (p.empty()) return 0.0;
  if (!(f > p.front().offset)) return p.front().level;
  if (f >= p.back().offset) return p.back().level;
  auto hi = std::upper_bound(p.begin(), p.end(), f, [](double x, const DutPoint& q) { return x < q.offset; });
  const DutPoint& a = *(hi - 1);
  const DutPoint& b = *hi;
  double t = (std::log10(f) - std::log10(a.offset)) / (std::log10(b.offset) - std::log10(a.offset));
  return a.level + t * (b.level - a.level);
}

// ---- Dut

Dut::Stamp Dut::stampOf(const std::string& path) {
  // A file stat cannot find keeps the -1 fields, which readLocked takes as no file.
  Stamp st;
  struct stat sb;
  if (::stat(path.c_str(), &sb) == 0)
    st = {int64_t(sb.st_mtim.tv_sec), int64_t(sb.st_mtim.tv_nsec), int64_t(sb.st_size), uint64_t(sb.st_ino)};
  return st;
}

// The stamp is kept even when parsing fails, so a refused file is not parsed again until it
// changes. A missing file skips parsing and installs default settings; each successful reading
// bumps generation_.
int Dut::readLocked(const Stamp& st, std::string* error) {
  stamp_ = st;
  loaded_ = true;
  DutSettings s;
  std::string why;
  if (st.size >= 0 && dut_parse(readFile(path_), path_, &s, &why) != 0) {
    error_ = why;
    if (error) *error = why;
    return -1;
  }
  s_ = std::move(s);
  error_.clear();
  ++generation_;
  return 0;
}

// Resolves the path anew and rereads even when the stamp is unchanged.
int Dut::load(std::string* error) {
  std::lock_guard<std::mutex> g(m_);
  path_ = fsroot_path(kDutFile);
  return readLocked(stampOf(path_), error);
}

namespace {
thread_local int readingDepth = 0;
}

bool Dut::inReading() { return readingDepth > 0 && this == &sim_dut(); }

void Dut::compareLocked() {
  // The path is resolved only before the first reading and then stays fixed.
  if (!loaded_) path_ = fsroot_path(kDutFile);
  Stamp st = stampOf(path_);
  if (!loaded_ || !(st == stamp_)) readLocked(st, nullptr);
}

void Dut::refreshLocked() {
  if (!inReading()) compareLocked();
}

void Dut::refresh() {
  std::lock_guard<std::mutex> g(m_);
  compareLocked();
}

DutReading::DutReading() {
  // The depth rises before the refresh, which takes m_ itself; queries inside then skip their
  // stat.
  if (readingDepth++ == 0) sim_dut().refresh();
}

DutReading::~DutReading() { --readingDepth; }

// Each accessor locks, refreshes and copies its value out under the lock; power gives the VCO
// curve's power when one is set.
#define DUT_QUERY(type, name, expr)      \
  type Dut::name() {                     \
    std::lock_guard<std::mutex> g(m_);   \
    refreshLocked();                     \
    return expr;                         \
  }
DUT_QUERY(bool, present, s_.present)
DUT_QUERY(double, power, s_.hasVco ? s_.vco.power : s_.power)
DUT_QUERY(std::vector<DutPoint>, spurs, s_.spurs)
DUT_QUERY(bool, lock, s_.lock)
DUT_QUERY(double, residual, s_.residual)
DUT_QUERY(uint64_t, seed, s_.seed)
DUT_QUERY(uint64_t, generation, generation_)
DUT_QUERY(std::string, lastError, error_)
#undef DUT_QUERY

namespace {

// A VCO's carrier follows its drive. The drive is read without the DUT's
// lock: the board models it asks may ask the DUT in turn.
void applyVco(DutSettings* s) {
  if (!s->hasVco) return;
  double tune = 0.0, supply = 0.0;
  sim_vcoDrive(&tune, &supply);
  // Negative results clamp to 0 Hz; the fraction is scaled by 2^64 and the largest double below
  // 2^64 saturates to UINT64_MAX. E.g. f = 1e9 + 0.5 gives whole 1e9 and frac 2^63.
  const double f = std::max(0.0, s->vco.f0 + s->vco.kvco * tune + s->vco.kpush * supply);
  const double whole = std::floor(f), frac = std::ldexp(f - whole, 64);
  s->frequency.whole = int64_t(whole);
  s->frequency.frac = frac >= 18446744073709549568.0 ? UINT64_MAX : uint64_t(frac);
  s->power = s->vco.power;
}

}  // namespace

DutSettings Dut::settings() {
  DutSettings s;
  {
    std::lock_guard<std::mutex> g(m_);
    refreshLocked();
    s = s_;
  }
  applyVco(&s);
  return s;
}

vlfreq Dut::frequency() {
  DutSettings s;
  {
    std::lock_guard<std::mutex> g(m_);
    refreshLocked();
    s.frequency = s_.frequency;
    s.hasVco = s_.hasVco;
    s.vco = s_.vco;
  }
  applyVco(&s);
  return s.frequency;
}

// A double's 53 bits resolve about 1.2e-7 Hz at 1 GHz, so most of frac is lost here.
double Dut::frequencyHz() {
  const vlfreq f = frequency();
  return double(f.whole) + std::ldexp(double(f.frac), -64);
}

double Dut::pn(double offset) {
  std::lock_guard<std::mutex> g(m_);
  refreshLocked();
  return dut_profileAt(s_.pn, offset);
}

double Dut::am(double offset) {
  std::lock_guard<std::mutex> g(m_);
  refreshLocked();
  return dut_profileAt(s_.am, offset);
}

// *out is written only when a curve is set; a null out just asks whether one is.
bool Dut::vco(DutVco* out) {
  std::lock_guard<std::mutex> g(m_);
  refreshLocked();
  if (s_.hasVco && out) *out = s_.vco;
  return s_.hasVco;
}

Dut& sim_dut() {
  static Dut* dut = new Dut;  // never destroyed: queries may come while the process exits
  return *dut;
}
