/*
 * Shared helpers: bit fields in 32-bit words, binary text of a byte, case-insensitive comparison,
 * an in-place sort of a separator-delimited line, rounding to a resistance grid, random numbers,
 * and debug drawings on the terminal. Every drawing first asks drawWidth, so it prints nothing
 * unless debugEnabled is set and stdout is a terminal at least three columns wide. Plots and the
 * IQ diagram are built on a Canvas and printed through printd between box frame lines. The public
 * plot functions are thin wrappers over two shared plotters.
 */
#include "foundation/vlstuff_util.h"
#include "foundation/scpi_errors.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/printd.h"

// Sets bits msb..lsb inclusive (msb >= lsb, both 0..31); value is cut to the field width. For msb
// 7, lsb 4, value 0x1F: ones 0xF, mask 0xF0, and only 0xF is stored. Width 32 is a special case
// because shifting a 32-bit 1 by 32 is undefined.
void setBfU32(uint32_t* word, int msb, int lsb, uint32_t value) {
  const int width = msb - lsb + 1;
  const uint32_t ones = width >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << width) - 1);
  const uint32_t mask = ones << lsb;
  *word = (*word & ~mask) | ((value & ones) << lsb);
}

uint32_t getBfU32(uint32_t word, int msb, int lsb) {
  const int width = msb - lsb + 1;
  const uint32_t ones = width >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << width) - 1);
  return (word >> lsb) & ones;
}

// text needs room for nine characters; the most significant bit comes first, so 0x05 gives
// "00000101".
char* uint8ToBin(uint8_t byte, char* text) {
  for (int i = 0; i < 8; ++i) text[i] = (byte & (0x80 >> i)) ? '1' : '0';
  text[8] = '\0';
  return text;
}

// Returns the difference of the lowercased first differing characters, or 0 when both strings end
// together.
int strcicmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int d = std::tolower((unsigned char)*a) - std::tolower((unsigned char)*b);
    if (d != 0 || *a == '\0') return d;
  }
}

// text must have room for two bytes past its terminator, because a separator is appended so that
// every item ends in one. Bubble passes repeat until a pass exchanges nothing. An item over 48
// characters returns -321 at once.
int sortCsvLine(char* text, char separator) {
  const size_t length = std::strlen(text);
  text[length] = separator;
  text[length + 1] = '\0';
  bool exchanged;
  do {
    exchanged = false;
    char* item = text;
    for (;;) {
      char* end = std::strchr(item, separator);
      // end[1] == '\0' means this item is the last one.
      if (!end || end[1] == '\0') break;  // no successor
      if (end - item > 48) return kScpiOutOfMemory;
      char* next = end + 1;
      char* nextEnd = std::strchr(next, separator);
      // Equal items are never exchanged: the comparison runs on into the
      // following items and would swap them back and forth for ever.
      const size_t a = size_t(end - item), b = size_t(nextEnd - next);
      const bool equal = a == b && std::memcmp(item, next, a) == 0;
      if (!equal && std::strcmp(item, next) > 0) {
        // "A,B," becomes "B,A," in place.
        std::rotate(item, next, nextEnd + 1);
        // After the rotation the original item sits behind its successor; this step lands on it
        // again so it can keep moving right. For "B,A,": the rotation gives "A,B,", and item
        // advances by 2 to "B,".
        item += (nextEnd - next) + 1;
        exchanged = true;
      } else {
        item = next;
      }
    }
  } while (exchanged);
  text[length] = '\0';
  return 0;
}

// Snaps to the nearest 538 + 244 k with k in 0..1022. For example, 1000 gives k = round(1.89) = 2,
// which is 1026. Values below the grid give 538 and values above give 249906.
int roundResistance(int ohms) {
  const double k = std::round((double(ohms) - 538.0) / 244.0);
  if (k < 0) return 538;
  if (k > 1022) return 538 + 244 * 1022;
  return 538 + 244 * int(k);
}

// A result in a..b, provided rand() stays below 2^31. span x rand / 2^31 lies in [0, span). The
// 64-bit arithmetic keeps span x rand from overflowing.
int vlstuff_getRandomNumber(int a, int b) {
  const int64_t span = int64_t(b) - int64_t(a) + 1;
  return int(int64_t(a) + (span * int64_t(std::rand())) / 2147483648LL);
}

// Polar method: each accepted pair yields two standard normal values. The second is kept in
// statics that all callers share, and it is scaled by the mean and sigma of the call that returns
// it.
float vlstuff_randn(float mean, float sigma) {
  static bool haveKept = false;
  static float kept = 0;
  if (haveKept) {
    haveKept = false;
    return kept * sigma + mean;
  }
  float u, v;
  double w;
  do {
    u = 2.0f * float(std::rand()) / 2147483648.0f - 1.0f;
    v = 2.0f * float(std::rand()) / 2147483648.0f - 1.0f;
    w = double(u) * u + double(v) * v;
  } while (!(w > 0 && w < 1));
  const double f = std::sqrt(-2.0 * std::log(w) / w);
  kept = float(v * f);
  haveKept = true;
  return float(u * f * sigma + mean);
}

namespace {

int terminalWidth() {
  struct winsize ws = {};
  // 0 when stdout is not a terminal or the request fails.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// The width to draw with, or 0 when nothing is to be drawn.
int drawWidth() {
  if (!debugEnabled) return 0;
  const int w = terminalWidth();
  // Below three columns there is no room between the two corner characters.
  return w >= 3 ? w : 0;
}

void frameLine(int width, const char* left, const char* right) {
  std::string s = left;
  // "─" is a multi-byte UTF-8 character, so it is appended as a string, not as a char.
  for (int i = 0; i < width - 2; ++i) s += "─";
  s += right;
  s += "\n";
  printd("%s", s.c_str());
}

// Rows of text, row 0 at the bottom; writes outside are ignored.
class Canvas {
 public:
  Canvas(int rows, int cols) : rows_(rows), cols_(cols), grid_(size_t(rows), std::string(size_t(cols), ' ')) {}
  void put(int row, int col, char c) {
    if (row >= 0 && row < rows_ && col >= 0 && col < cols_) grid_[size_t(row)][size_t(col)] = c;
  }
  void text(int row, int col, const char* s) {
    for (; *s; ++s, ++col) put(row, col, *s);
  }
  void hline(int row, char c) {
    for (int i = 0; i < cols_; ++i) put(row, i, c);
  }
  void print() const {
    for (int r = rows_ - 1; r >= 0; --r) printd("│%s│\n", grid_[size_t(r)].c_str());
  }

 private:
  int rows_, cols_;
  std::vector<std::string> grid_;
};

// clamp(rows x (v - lo) / (hi - lo), 0, rows - 1); -1 for NaN.
int lineOf(double v, double lo, double hi, int rows) {
  // t == t is false only for NaN. For rows 10, lo 0, hi 1, v 0.55: t is 5.5, giving row 5. v = hi
  // gives 10, which is clamped to row 9.
  const double t = double(rows) * (v - lo) / (hi - lo);
  if (!(t == t)) return -1;
  if (t <= 0) return 0;
  if (t >= rows - 1) return rows - 1;
  return int(t);
}

// Column i of cols takes sample i x count / cols, which is always below count. The 64-bit product
// avoids overflow.
inline int64_t sampleIndex(int column, int count, int cols) { return int64_t(column) * count / cols; }

void plotDoubles(const double* v1, const double* v2, int count, double minimum, double maximum, int rows) {
  const int width = drawWidth();
  if (!width || rows < 1) return;
  // An empty or inverted range would divide by zero or flip the plot, so it becomes a range of
  // width 1.
  if (!(minimum < maximum)) maximum = minimum + 1;
  const int cols = width - 2;
  printd("│    %+.1f to %+.1f", minimum, maximum);
  if (v2) printd("    |  %c%c%c channel 1    %c%c%c channel 2\n", '*', '*', '*', '+', '+', '+');
  else printd("    |  %c%c%c channel 1\n", '*', '*', '*');
  vlstuff_printBoxStart();
  Canvas canvas(rows, cols);
  // The zero line is drawn only when zero lies inside the range.
  if (minimum <= 0 && 0 <= maximum) canvas.hline(lineOf(0, minimum, maximum, rows), '-');
  for (int i = 0; count > 0 && i < cols; ++i) {
    const int64_t k = sampleIndex(i, count, cols);
    canvas.put(lineOf(v1[k], minimum, maximum, rows), i, '*');
    if (v2) canvas.put(lineOf(v2[k], minimum, maximum, rows), i, '+');
  }
  canvas.print();
  vlstuff_printBoxStop();
}

void plotCodes(const uint16_t* s1, const uint16_t* s2, int count, int lowCode, int highCode, double lowVolts,
               double highVolts, int rows) {
  const int width = drawWidth();
  if (!width || rows < 1) return;
  if (highCode <= lowCode) highCode = lowCode + 1;
  const int cols = width - 2;
  vlstuff_printBoxStart();
  printd("│    %dADC (%.1fV)  to  %dADC (%.1fV)", lowCode, lowVolts, highCode, highVolts);
  if (s2) printd("    |  %c%c%c channel 1    %c%c%c channel 2\n", '*', '*', '*', '+', '+', '+');
  else printd("    |  %c%c%c channel 1\n", '*', '*', '*');
  vlstuff_printBoxMiddle();
  Canvas canvas(rows, cols);
  // The line for code 0x8000 is always drawn, clamped to the edge row when the code lies outside
  // the range.
  canvas.hline(lineOf(0x8000, lowCode, highCode, rows), '-');
  for (int i = 0; count > 0 && i < cols; ++i) {
    const int64_t k = sampleIndex(i, count, cols);
    canvas.put(lineOf(s1[k], lowCode, highCode, rows), i, '*');
    if (s2) canvas.put(lineOf(s2[k], lowCode, highCode, rows), i, '+');
  }
  canvas.print();
  vlstuff_printBoxStop();
}

}  // namespace

void vlstuff_printLine(char c) {
  const int width = drawWidth();
  if (!width) return;
  std::string s(size_t(width), c);
  s += "\n";
  printd("%s", s.c_str());
}

void vlstuff_printBoxStart(void) {
  if (const int w = drawWidth()) frameLine(w, "┌", "┐");
}

void vlstuff_printBoxMiddle(void) {
  if (const int w = drawWidth()) frameLine(w, "├", "┤");
}

void vlstuff_printBoxStop(void) {
  if (const int w = drawWidth()) frameLine(w, "└", "┘");
}

void vlstuff_plotDouble(const double* values, int count, double minimum, double maximum, int rows) {
  plotDoubles(values, nullptr, count, minimum, maximum, rows);
}

void vlstuff_plotDouble2(const double* values1, const double* values2, int count, double minimum,
                         double maximum, int rows) {
  plotDoubles(values1, values2, count, minimum, maximum, rows);
}

void vlstuff_plotADC(const uint16_t* samples, int count, int lowCode, int highCode, double lowVolts,
                     double highVolts, int rows) {
  plotCodes(samples, nullptr, count, lowCode, highCode, lowVolts, highVolts, rows);
}

void vlstuff_plotADC2(const uint16_t* samples1, const uint16_t* samples2, int count, int lowCode,
                      int highCode, double lowVolts, double highVolts, int rows) {
  plotCodes(samples1, samples2, count, lowCode, highCode, lowVolts, highVolts, rows);
}

void vlstuff_plotIQ(const double* inPhase, const double* quadrature, int count, int rows) {
  const int width = drawWidth();
  if (!width || rows < 1) return;
  constexpr double kPi = 3.14159265358979323846;
  printd("    |  EXACT VALUES:\t\tQ [0;1]\t\t\tI [0;1]\t\t\tAmplitude [0;1]\t\tAngle [0;2pi]\n");
  for (int k = 0; k < count; ++k) {
    const double i = inPhase[k], q = quadrature[k];
    // With I = 0, dividing by 1e-6 gives about +-pi/2, or 0 when Q is 0. For I = -1, Q = 1:
    // atan(-1) is -pi/4, plus pi gives 3pi/4.
    double angle = i == 0 ? std::atan(q / 1e-6) : std::atan(q / i);
    if (i < 0) angle += kPi;
    else if (q < 0) angle += 2 * kPi;  // also for I = 0, so the angle stays in [0, 2 pi)
    printd("    |  [%d]\t<-\t\t %+.4f\t\t %+.4f\t\t %+.4f\t\t %1.4f\n", k, q, i, std::sqrt(i * i + q * q),
           angle);
  }
  const int cols = width - 2;
  const int cx = cols / 2, cy = rows / 2;
  // A value of 1 reaches sx columns right of the centre and sy rows above it. Both are at least 1
  // on small terminals.
  const int sx = std::max(1, cols / 2 - 2), sy = std::max(1, rows / 2 - 1);
  Canvas canvas(rows, cols);
  canvas.hline(cy, '-');
  for (int r = 0; r < rows; ++r) canvas.put(r, cx, '|');
  canvas.put(cy, cx, '+');
  canvas.put(rows - 1, cx, '^');
  canvas.put(cy, cols - 1, '>');
  canvas.put(rows - 1, cx + 2, 'Q');
  canvas.put(cy + 1, cols - 1, 'I');
  canvas.put(cy - 1, cx + sx, '1');
  canvas.text(cy - 1, cx + sx / 2, "0.5");
  canvas.put(cy + sy, cx + 2, '1');
  canvas.text(cy + sy / 2, cx + 2, "0.5");
  for (int k = 0; k < count; ++k) {
    const double c = std::round(inPhase[k] * sx), r = std::round(quadrature[k] * sy);
    // A coarse range check; Canvas::put drops any point that still falls outside the grid.
    if (std::fabs(c) < cols && std::fabs(r) < rows) canvas.put(cy + int(r), cx + int(c), 'o');
  }
  vlstuff_printBoxStart();
  canvas.print();
  vlstuff_printBoxStop();
}

// Returns its argument unchanged.
int xenod(int value) { return value; }
int vldebug_stacktrace_exit(int value) { return value; }
