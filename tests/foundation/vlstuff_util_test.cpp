/*
 * Tests the helpers in vlstuff_util: bit-field access, binary and case-blind text, sorting the
 * items of a separated line, rounding resistances to a grid, uniform and normal random numbers,
 * and the text pictures. The pictures are drawn only when debug output is on, goes to standard
 * output, and that output is a terminal whose width can be read. The Terminal class provides such
 * a terminal: it moves standard output onto a pseudo terminal of a chosen size and collects what
 * is written there.
 */
#include "foundation/vlstuff_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/printd.h"

namespace {

TEST(BitFields, SetAndGet) {
  struct Case {
    uint32_t word;
    int msb, lsb;
    uint32_t value, want;
  } cases[] = {
      {0x00000000u, 7, 4, 0x1F, 0x000000F0u},  // only four bits taken
      {0xFFFFFFFFu, 7, 4, 0x0, 0xFFFFFF0Fu},
      {0x12345678u, 31, 0, 0xCAFEBABEu, 0xCAFEBABEu},
      {0x12345678u, 31, 31, 1, 0x92345678u},
      {0x12345678u, 0, 0, 1, 0x12345679u},
      {0x12345678u, 23, 16, 0xAB, 0x12AB5678u},
  };
  for (const auto& c : cases) {
    uint32_t w = c.word;
    setBfU32(&w, c.msb, c.lsb, c.value);
    EXPECT_EQ(w, c.want) << c.msb << ".." << c.lsb;
    // For a 32-bit field the mask is written out, because shifting 1u by 32 is undefined.
    const uint32_t mask = c.msb - c.lsb == 31 ? ~0u : ((1u << (c.msb - c.lsb + 1)) - 1);
    EXPECT_EQ(getBfU32(w, c.msb, c.lsb), c.value & mask);
  }
  EXPECT_EQ(getBfU32(0xDEADBEEFu, 31, 0), 0xDEADBEEFu);
  EXPECT_EQ(getBfU32(0xDEADBEEFu, 15, 8), 0xBEu);
}

TEST(Text, Uint8ToBin) {
  char text[9];
  EXPECT_EQ(uint8ToBin(0xA5, text), text);
  EXPECT_STREQ(text, "10100101");
  EXPECT_STREQ(uint8ToBin(0x00, text), "00000000");
  EXPECT_STREQ(uint8ToBin(0x80, text), "10000000");
}

// The result is the difference of the lowered characters at the first mismatch: "ab" against "abc"
// gives 0 - 'c', and "B" against "a" gives 'b' - 'a'. The non-ASCII byte 0xC4 matches itself.
TEST(Text, Strcicmp) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"Hello", "hELLO", 0}, {"", "", 0},          {"abc", "abd", 'c' - 'd'},
               {"ab", "abc", -'c'},   {"B", "a", 'b' - 'a'}, {"x\xC4", "X\xC4", 0}};
  for (const auto& c : cases) EXPECT_EQ(strcicmp(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Text, SortCsvLine) {
  struct Case {
    const char* in;
    char sep;
    int result;
    const char* out;
  } cases[] = {
      {"c,a,b", ',', 0, "a,b,c"},
      {"x", ',', 0, "x"},
      {"", ',', 0, ""},
      {"ab,a", ',', 0, "a,ab"},
      {"ab,abc", ',', 0, "ab,abc"},  // ',' sorts below 'c'
      {"ab~abc", '~', 0, "abc~ab"},  // '~' sorts above 'c': the comparison runs past the item
      {"SNMP,HV,B1,AM,PM", ',', 0, "AM,B1,HV,PM,SNMP"},
      {"b,a,b,a", ',', 0, "a,a,b,b"},  // equal neighbours followed by a larger item
      {"b,b,c", ',', 0, "b,b,c"},
  };
  for (const auto& c : cases) {
    char buf[128] = {};
    std::strcpy(buf, c.in);
    EXPECT_EQ(sortCsvLine(buf, c.sep), c.result) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // An item of 49 characters that must be compared with a following item makes the sort fail with
  // -321 and leaves the appended separator in the buffer. 48 characters sort normally, and a
  // 49-character last item is never compared, so it passes.
  const std::string long49(49, 'z'), long48(48, 'z');
  char buf[256] = {};
  std::strcpy(buf, (long49 + ",a").c_str());
  EXPECT_EQ(sortCsvLine(buf, ','), -321);
  EXPECT_EQ(std::string(buf), long49 + ",a,");  // left with the appended separator
  std::strcpy(buf, (long48 + ",a").c_str());
  EXPECT_EQ(sortCsvLine(buf, ','), 0);
  EXPECT_EQ(std::string(buf), "a," + long48);
  std::strcpy(buf, ("a," + long49).c_str());  // a long last item has no successor
  EXPECT_EQ(sortCsvLine(buf, ','), 0);
  EXPECT_EQ(std::string(buf), "a," + long49);
}

// The grid runs from 538 to 249906 ohms in steps of 244 (1022 steps), and values outside it clamp
// to its ends. 659 lies below the midpoint 660 between 538 and 782, so it rounds down; 660 rounds
// up. Likewise 249783 rounds down to 249662.
TEST(Resistance, RoundsToTheGrid) {
  struct Case {
    int ohms, want;
  } cases[] = {{0, 538},      {-5000, 538},     {538, 538},       {659, 538},        {660, 782},
               {781, 782},    {1000000, 249906}, {249906, 249906}, {250028, 249906}, {249783, 249662}};
  for (const auto& c : cases) EXPECT_EQ(roundResistance(c.ohms), c.want) << c.ohms;
}

// The bounds are inclusive: with a fixed seed, 20000 draws from 0..19 must reach both 0 and 19.
TEST(Random, UniformIntegersStayInRange) {
  std::srand(1);
  bool low = false, high = false;
  for (int i = 0; i < 20000; ++i) {
    const int r = vlstuff_getRandomNumber(0, 19);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 19);
    low |= r == 0;
    high |= r == 19;
  }
  EXPECT_TRUE(low && high);
  // The span INT_MIN..INT_MAX is 2^32 values, more than an int holds. A one-value range must
  // always return its single value.
  for (int i = 0; i < 1000; ++i) {  // the span does not fit an int: computed in 64 bits
    const int r = vlstuff_getRandomNumber(INT_MIN, INT_MAX);
    (void)r;
    EXPECT_EQ(vlstuff_getRandomNumber(-7, -7), -7);
  }
}

TEST(Random, NormalPairsKeepTheSecondValue) {
  // Values come in pairs: the first call draws from rand() and keeps a second value, and the
  // second call returns that kept value without drawing. After two calls, rand() is therefore
  // where it was after one call with the same seed.
  std::srand(7);
  vlstuff_randn(0, 1);
  vlstuff_randn(0, 1);  // the kept value: draws nothing
  const int afterPair = std::rand();
  std::srand(7);
  vlstuff_randn(0, 1);
  EXPECT_EQ(std::rand(), afterPair);

  // 40000 samples with mean 5 and deviation 2 must match both within 0.05.
  double sum = 0, sq = 0;
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    const double x = vlstuff_randn(5.0f, 2.0f);
    sum += x;
    sq += x * x;
  }
  const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
  EXPECT_NEAR(mean, 5.0, 0.05);
  EXPECT_NEAR(sd, 2.0, 0.05);
}

// Standard output on a pseudo terminal of a given size, so the pictures have
// a width; everything written is collected.
class Terminal {
 public:
  // Raw mode stops the terminal from turning "\n" into "\r\n". The window size gives the drawing
  // code its width, and a non-blocking master lets take() stop once the output is drained.
  Terminal(int cols, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    winsize ws = {};
    ws.ws_col = (unsigned short)cols;
    ws.ws_row = (unsigned short)rows;
    ioctl(slave_, TIOCSWINSZ, &ws);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    std::fflush(stdout);
    // Standard output is flushed and saved, then pointed at the pseudo terminal until restore().
    saved_ = dup(STDOUT_FILENO);
    dup2(slave_, STDOUT_FILENO);
  }
  ~Terminal() {
    restore();
    close(slave_);
    close(master_);
    close(saved_);
  }
  std::string take() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }

 private:
  // Flushes before switching back so stdio text meant for the terminal is not sent to the real
  // output. The flag makes sure the saved descriptor is put back only once, whether from take() or
  // the destructor.
  void restore() {
    std::fflush(stdout);
    if (!restored_) dup2(saved_, STDOUT_FILENO);
    restored_ = true;
  }
  int master_ = -1, slave_ = -1, saved_ = -1;
  bool restored_ = false;
};

std::string Repeat(const char* s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// With debug output off nothing is drawn, even on a terminal. With debug on but standard output
// captured into a file, there is no width, so again nothing is drawn.
TEST(Pictures, NothingWithoutDebugOutputOrTerminal) {
  const double v[3] = {0, 1, 2};
  const uint16_t s[3] = {0, 0x8000, 0xFFFF};
  debugTarget = 0;
  debugEnabled = 0;
  {
    Terminal term(20, 10);
    vlstuff_printLine('=');
    vlstuff_printBoxStart();
    vlstuff_plotDouble(v, 3, 0, 2, 4);
    vlstuff_plotADC2(s, s, 3, 0, 0xFFFF, -1, 1, 4);
    vlstuff_plotIQ(v, v, 3, 5);
    EXPECT_EQ(term.take(), "");
  }
  debugEnabled = 1;
  testing::internal::CaptureStdout();  // a file: no terminal width
  vlstuff_printLine('=');
  vlstuff_printBoxStop();
  vlstuff_plotDouble2(v, v, 3, 0, 2, 4);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Pictures, LinesAndFramesSpanTheTerminal) {
  debugEnabled = 1;
  debugTarget = 0;
  Terminal term(20, 10);
  // A width of 20 gives 20 '=' characters, and each box line is two corners around 18 horizontal
  // strokes.
  vlstuff_printLine('=');
  vlstuff_printBoxStart();
  vlstuff_printBoxMiddle();
  vlstuff_printBoxStop();
  EXPECT_EQ(term.take(), std::string(20, '=') + "\n" + "┌" + Repeat("─", 18) + "┐\n" + "├" +
                             Repeat("─", 18) + "┤\n" + "└" + Repeat("─", 18) + "┘\n");
}

TEST(Pictures, PlotDoubleMarksTheClampedLines) {
  debugEnabled = 1;
  debugTarget = 0;
  Terminal term(12, 10);
  // Width 12 leaves 10 columns and 4 rows for the range -1..1. -5 and 9 clamp to the edges, and
  // channel 2 at 0.1 falls on the zero row and covers it.
  const double v[10] = {-1, -1, -5, -1, -1, 1, 1, 9, 1, 1};  // out-of-range values clamp
  const double w[10] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  vlstuff_plotDouble2(v, w, 10, -1, 1, 4);
  const std::string frame = Repeat("─", 10);
  EXPECT_EQ(term.take(), "│    -1.0 to +1.0    |  *** channel 1    +++ channel 2\n"
                         "┌" + frame + "┐\n"
                         "│     *****│\n"
                         "│++++++++++│\n"  // the zero line, covered by channel 2
                         "│          │\n"
                         "│*****     │\n"
                         "└" + frame + "┘\n");
}

TEST(Pictures, PlotADCCentresOnMidScale) {
  debugEnabled = 1;
  debugTarget = 0;
  // Width 8 leaves 6 columns, so each of the 3 samples spans 2 columns. 0 goes to the bottom row
  // and 0xFFFF to the top. 0x8000 sits on the middle row, which is drawn with '-' as the mid-scale
  // line where no sample covers it.
  Terminal term(8, 10);
  const uint16_t s[3] = {0, 0xFFFF, 0x8000};
  vlstuff_plotADC(s, 3, 0, 0xFFFF, -1.0, 1.0, 3);
  const std::string frame = Repeat("─", 6);
  EXPECT_EQ(term.take(), "┌" + frame + "┐\n"
                         "│    0ADC (-1.0V)  to  65535ADC (1.0V)    |  *** channel 1\n"
                         "├" + frame + "┤\n"
                         "│  **  │\n"
                         "│----**│\n"
                         "│**    │\n"
                         "└" + frame + "┘\n");
}

TEST(Pictures, PlotIQListsPointsAndDrawsAxes) {
  debugEnabled = 1;
  debugTarget = 0;
  Terminal term(30, 20);
  const double i[3] = {0.0, -1.0, 0.5}, q[3] = {-1.0, 0.0, 0.5};
  // Each point is listed with Q, then I, then amplitude and angle. The angle is mapped into [0, 2
  // pi): Q = -1 with I = 0 gives 4.7124, and I = -1 gives 3.1416.
  vlstuff_plotIQ(i, q, 3, 9);
  const std::string out = term.take();
  EXPECT_EQ(out.rfind("    |  EXACT VALUES:\t\tQ [0;1]\t\t\tI [0;1]\t\t\tAmplitude [0;1]\t\tAngle [0;2pi]\n", 0), 0u);
  // I = 0 with Q < 0 lies at 3 pi / 2, inside [0, 2 pi).
  EXPECT_NE(out.find("    |  [0]\t<-\t\t -1.0000\t\t +0.0000\t\t +1.0000\t\t 4.7124\n"), std::string::npos);
  EXPECT_NE(out.find("    |  [1]\t<-\t\t +0.0000\t\t -1.0000\t\t +1.0000\t\t 3.1416\n"), std::string::npos);
  EXPECT_NE(out.find("    |  [2]\t<-\t\t +0.5000\t\t +0.5000\t\t +0.7071\t\t 0.7854\n"), std::string::npos);
  for (const char* mark : {"^", ">", "Q", "I", "0.5", "o", "┌", "┘"})
    EXPECT_NE(out.find(mark), std::string::npos) << mark;
  size_t rows = 0;
  // Each of the 9 plot rows has one frame stroke on each side, so 18 are counted.
  for (size_t p = out.find("│"); p != std::string::npos; p = out.find("│", p + 1)) ++rows;
  EXPECT_EQ(rows, 2u * 9);
}

}  // namespace
