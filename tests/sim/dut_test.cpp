/*
 * Tests the virtual DUT in four layers: the exact decimal frequency parser, log-frequency
 * interpolation of noise profiles, the line-based settings parser with its defaults and its
 * all-or-nothing refusal, and the file-backed Dut that reloads /sim/dut.conf when its modification
 * time changes. The fixture tests run in a RootTest temporary tree, and `rewrite` moves the file's
 * mtime forward so the next query notices the change. Inside a DutReading scope the instrument's
 * Dut from sim_dut() compares the file once, so a rewrite shows only after the outermost scope
 * ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "sim/dut/dut.h"
#include "tests/support/tempfs.h"

namespace {

// Exact: 2^64 x the fraction of Hz, as an integer.
TEST(DutFrequency, DecimalsAreReadExactly) {
  // The fraction is stored scaled by 2^64, so 0.5 Hz is 1<<63 and 0.25 Hz is 1<<62; inexact
  // fractions round to nearest, e.g. 1e-13 Hz x 2^64 = 1844674.4 gives 1844674.
  struct Case {
    const char* text;
    int64_t whole;
    uint64_t frac;
  };
  const Case cases[] = {
      {"1e9", 1000000000, 0},
      {"1000000000", 1000000000, 0},
      {"1000000000.5", 1000000000, 1ull << 63},
      {"1000000000.25", 1000000000, 1ull << 62},
      {"2.5E+3", 2500, 0},
      {"100000000.000000001", 100000000, 18446744074ull},  // 1e-9 x 2^64 = 18446744073.7
      {"1.0000000000000000000001e9", 1000000000, 1844674ull},  // 1e-13 Hz
      {"0", 0, 0},
      {".75", 0, 3ull << 62},
      {"0.99999999999999999999999", 1, 0},  // rounds up across the whole
      {"9223372036854775807", 9223372036854775807, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The output starts at {-1, 1}, so a parse that leaves either field untouched fails the checks
    // below.
    vlfreq f{-1, 1};
    ASSERT_TRUE(dut_parseFrequency(c.text, &f));
    EXPECT_EQ(c.whole, f.whole);
    EXPECT_EQ(c.frac, f.frac);
  }
  // Refused: a trailing unit, a sign, hex, an inner space, a doubled point, a bare exponent, and
  // values past the int64 range (9223372036854775808 is 2^63; 1e30).
  for (const char* bad : {"", "abc", "1e9Hz", "-1", "1e", "1..2", "9223372036854775808", "1e30", "0x10", "1 e9"}) {
    vlfreq f{};
    EXPECT_FALSE(dut_parseFrequency(bad, &f)) << bad;
  }
}

TEST(DutProfile, LinearInLogFrequencyFlatOutside) {
  // Two points, 10 Hz at -60 and 1 MHz at -160, give -20 dB per decade: 1 kHz is two decades up
  // (-100), and sqrt(10) x 1e4 is 3.5 decades up (-130); below and above the ends the level stays
  // flat.
  const std::vector<DutPoint> pn = {{10, -60}, {1e6, -160}};
  struct Case {
    double f, level;
  };
  const Case cases[] = {{1, -60}, {10, -60}, {1e3, -100}, {1e2, -80}, {sqrt(10) * 1e4, -130}, {1e6, -160}, {1e9, -160}};
  for (const Case& c : cases) EXPECT_NEAR(c.level, dut_profileAt(pn, c.f), 1e-9) << c.f;
  // A single point gives the same level at every frequency.
  const std::vector<DutPoint> one = {{1e3, -150}};
  EXPECT_DOUBLE_EQ(-150, dut_profileAt(one, 1));
  EXPECT_DOUBLE_EQ(-150, dut_profileAt(one, 1e7));
}

TEST(DutParse, EmptyTextGivesTheDefaults) {
  DutSettings s;
  // present is cleared first so that finding it true proves the defaults are applied even when the
  // text holds only comments and blank lines.
  s.present = false;
  std::string err;
  ASSERT_EQ(0, dut_parse("# nothing\n\n", "dut.conf", &s, &err));
  EXPECT_TRUE(s.present);
  EXPECT_EQ(1000000000, s.frequency.whole);
  EXPECT_EQ(0u, s.frequency.frac);
  EXPECT_EQ(0.0, s.power);
  EXPECT_DOUBLE_EQ(-100, dut_profileAt(s.pn, 1e3));
  EXPECT_DOUBLE_EQ(-160, dut_profileAt(s.pn, 1e7));
  EXPECT_DOUBLE_EQ(-150, dut_profileAt(s.am, 10));
  EXPECT_TRUE(s.spurs.empty());
  EXPECT_TRUE(s.lock);
  EXPECT_FALSE(s.hasVco);
  EXPECT_EQ(-170.0, s.residual);
  EXPECT_EQ(0u, s.seed);
}

TEST(DutParse, EveryKeyIsRead) {
  DutSettings s;
  std::string err;
  // Leading tabs and trailing # comments are accepted; point lists are space-separated
  // offset:level pairs, and vco takes five colon-separated fields, f0:kvco:kpush:power:current.
  ASSERT_EQ(0, dut_parse("present 0\n"
                         "frequency 1234567890.125  # comment\n"
                         "\tpower -7.5\n"
                         "pn 1e5:-150 100:-90\n"
                         "am 10:-120\n"
                         "spurs 5e4:-70 1e3:-80\n"
                         "lock 0\n"
                         "vco 2e9:1e7:2e5:3:0.05\n"
                         "residual -180\n"
                         "seed 42\n",
                         "dut.conf", &s, &err))
      << err;
  EXPECT_FALSE(s.present);
  EXPECT_EQ(1234567890, s.frequency.whole);
  // 0.125 Hz on the 2^64 scale is 1<<61.
  EXPECT_EQ(1ull << 61, s.frequency.frac);
  EXPECT_EQ(-7.5, s.power);
  ASSERT_EQ(2u, s.pn.size());
  EXPECT_EQ(100, s.pn[0].offset);  // sorted by offset
  // From 100 Hz (-90) to 1e5 (-150) is three decades at -20 dB each; 1e4 is two decades up, so -90
  // - 40 = -130.
  EXPECT_DOUBLE_EQ(-130, dut_profileAt(s.pn, 1e4));  // two thirds of the way from 100 to 1e5
  EXPECT_DOUBLE_EQ(-120, dut_profileAt(s.am, 1e6));
  ASSERT_EQ(2u, s.spurs.size());
  EXPECT_EQ(1e3, s.spurs[0].offset);
  EXPECT_EQ(-80, s.spurs[0].level);
  EXPECT_FALSE(s.lock);
  ASSERT_TRUE(s.hasVco);
  EXPECT_EQ(2e9, s.vco.f0);
  EXPECT_EQ(1e7, s.vco.kvco);
  EXPECT_EQ(2e5, s.vco.kpush);
  EXPECT_EQ(3, s.vco.power);
  EXPECT_EQ(0.05, s.vco.current);
  EXPECT_EQ(-180, s.residual);
  EXPECT_EQ(42u, s.seed);
}

TEST(DutParse, RefusedLinesAreNamedAndChangeNothing) {
  struct Case {
    const char* text;
    const char* message;  // expected in the error
  };
  const Case cases[] = {
      {"power 1\nfrequncy 1e9\n", "dut.conf:2: unknown key \"frequncy\""},
      {"\n\npn 10:-60 1000-100\n", "dut.conf:3: pn: point \"1000-100\" has no colon"},
      {"frequency abc\n", "dut.conf:1: frequency: \"abc\" is not a frequency"},
      {"power high\n", "dut.conf:1: power: \"high\" is not a number"},
      {"power 1 2\n", "dut.conf:1: power: one value expected"},
      {"power\n", "dut.conf:1: power: one value expected"},
      {"present yes\n", "dut.conf:1: present: \"yes\" is not 0 or 1"},
      {"am 10:x\n", "dut.conf:1: am: point \"10:x\" is not two numbers"},
      {"pn\n", "dut.conf:1: pn: at least one point"},
      {"spurs 0:-70\n", "dut.conf:1: spurs: point \"0:-70\": the offset must be above 0 Hz"},
      {"vco 1e9:1e6:0:0\n", "dut.conf:1: vco: \"1e9:1e6:0:0\" has no colon"},
      {"seed -3\n", "dut.conf:1: seed: \"-3\" is not a whole number"},
      {"residual nan\n", "dut.conf:1: residual: \"nan\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DutSettings s;
    // 99 is a sentinel: a refused text, even one with a valid earlier line such as power 1, must
    // leave every setting as it was.
    s.power = 99;
    std::string err;
    EXPECT_EQ(-1, dut_parse(c.text, "dut.conf", &s, &err));
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    EXPECT_EQ(99, s.power);
  }
}

class DutFileTest : public RootTest {
 protected:
  // A rewrite that the modification time tells apart even on a coarse clock.
  void rewrite(const std::string& text) {
    // The mtime is set one second past its old value so a filesystem with coarse timestamps still
    // sees a change; UTIME_OMIT leaves the access time alone.
    struct stat before {};
    ::stat(root.path("/sim/dut.conf").c_str(), &before);
    root.write("/sim/dut.conf", text);
    struct timespec ts[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, 0}};
    ::utimensat(AT_FDCWD, root.path("/sim/dut.conf").c_str(), ts, 0);
  }
  Dut dut;
};

// With no file, load succeeds and serves the defaults checked in EmptyTextGivesTheDefaults.
TEST_F(DutFileTest, MissingFileGivesTheDefaults) {
  std::string err;
  ASSERT_EQ(0, dut.load(&err));
  EXPECT_TRUE(dut.present());
  EXPECT_EQ(1e9, dut.frequencyHz());
  EXPECT_DOUBLE_EQ(-100, dut.pn(1e3));
}

TEST_F(DutFileTest, RefusedFileStopsTheLoadWithItsPath) {
  root.write("/sim/dut.conf", "# virtual DUT\nfrequency abc\n");
  std::string err;
  EXPECT_EQ(-1, dut.load(&err));
  // find returning 0 shows the message starts with the file's full path.
  EXPECT_EQ(0u, err.find(root.path("/sim/dut.conf") + ":2: frequency:")) << err;
}

// The carrier switched off on a running instrument: the next query sees it;
// a bad rewrite keeps the last good DUT and says why; a good one mends it.
TEST_F(DutFileTest, RewrittenFileIsReadAtTheNextQuery) {
  root.write("/sim/dut.conf", "frequency 1e9\npower 0\n");
  std::string err;
  ASSERT_EQ(0, dut.load(&err));
  EXPECT_TRUE(dut.present());
  // generation counts successful loads; asking again with the file unchanged does not raise it.
  EXPECT_EQ(1u, dut.generation());
  EXPECT_EQ(1u, dut.generation());  // queries alone read nothing anew

  rewrite("present 0\nfrequency 2e9\n");
  EXPECT_FALSE(dut.present());
  EXPECT_EQ(2e9, dut.frequencyHz());
  EXPECT_EQ(2u, dut.generation());

  // A refused rewrite keeps the previous settings (present stays false) and their generation, and
  // records the reason in lastError.
  rewrite("present 1\nbogus 1\n");
  EXPECT_FALSE(dut.present());
  EXPECT_NE(std::string::npos, dut.lastError().find(":2: unknown key \"bogus\"")) << dut.lastError();
  EXPECT_EQ(2u, dut.generation());

  // A good rewrite clears lastError, and frequency returns to 1e9 because keys left out of the
  // file take their defaults, not the previous file's values.
  rewrite("present 1\n");
  EXPECT_TRUE(dut.present());
  EXPECT_EQ("", dut.lastError());
  EXPECT_EQ(1e9, dut.frequencyHz());
}

// A model's answer compares the file once: a rewrite during it shows at the
// first query after it, and only the instrument's DUT is held.
TEST_F(DutFileTest, ReadingComparesOnceTheNextQuerySeesTheRewrite) {
  root.write("/sim/dut.conf", "power 0\n");
  std::string err;
  ASSERT_EQ(0, dut.load(&err));
  // held is the instrument's DUT; dut is this test's own Dut, which reads the same file.
  Dut& held = sim_dut();
  {
    const DutReading reading;
    EXPECT_EQ(0.0, held.power());
    rewrite("power -20\n");
    {
      // A nested reading compares nothing anew: held keeps the value from the outer scope's single
      // comparison.
      const DutReading nested;
      EXPECT_EQ(0.0, held.power());
    }
    EXPECT_EQ(0.0, held.power());
    // The test's own Dut, outside the reading's hold, sees the rewrite at once.
    EXPECT_EQ(-20.0, dut.power());
  }
  // Once the outermost reading ends, the next query on held compares the file and sees the
  // rewrite.
  EXPECT_EQ(-20.0, held.power());
  const DutReading again;
  EXPECT_EQ(-20.0, held.power());
}

}  // namespace
