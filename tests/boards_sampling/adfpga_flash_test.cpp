// Configuration-flash update and check of both board generations against the
// flash models, through the calls the flash tool makes: a bare record (no
// status register) started for the generation, then the update.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/printd.h"
#include "foundation/vlhooks.h"
#include "tests/boards_sampling/adfpga_fixture.h"

namespace {

struct HookCall {
  int code;
  std::string message;
};
// Every error report since the last boot, in the order the driver made them. boot clears it, so
// reports from the board's start-up never count against an update.
std::vector<HookCall> g_calls;
// Installed as the error handler in SetUp, it appends each report to g_calls and returns the code
// it was given. A null message is stored as an empty string.
int recordCall(int code, const char* message) {
  g_calls.push_back({code, message ? message : ""});
  return code;
}

// Deterministic pseudo-random bytes: a fixed seed gives the same image on every run. Different
// seeds give the FPGA and soft-core images different contents, so a swapped or misplaced write
// shows up in the comparison.
std::vector<uint8_t> randomImage(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(gen());
  return v;
}

class AdfpgaFlash : public AdfpgaTest {
 protected:
  // Replaces the fixture's SetUp, so no board is started here. Each test starts one per generation
  // and case through boot, after the error hook is installed.
  void SetUp() override { vlhooks_setErrorHandler(recordCall); }
  void TearDown() override {
    vlhooks_setErrorHandler(nullptr);
    g_calls.clear();
    AdfpgaTest::TearDown();
  }
  // Starts a bare record without status registers, as the flash tool does. It then drops the
  // reports from start-up, so only the update's reports remain.
  void boot(int version) {
    AdfpgaTest::boot(version, false);
    g_calls.clear();
  }
  // Writes the bytes to a file under the test's temporary root and returns its path. A later call
  // with the same name overwrites the earlier file.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = root.dir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
  }
  // Captures stdout around the update, so the step lines the driver prints can be compared in
  // order.
  int update(const std::string& fpga, const std::string& soft, std::string* out) {
    testing::internal::CaptureStdout();
    const int rc = TAVO_ADFPGA_updateFpgaConfig(&rec, fpga.c_str(), soft.c_str());
    *out = testing::internal::GetCapturedStdout();
    return rc;
  }
  // The lines of out from prefix on, in order (a driver's line may lack its
  // newline, so the prefix need not start the line).
  static std::vector<std::string> linesWith(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      const size_t at = line.find(prefix);
      if (at != std::string::npos) lines.push_back(line.substr(at));
      pos = end + 1;
    }
    return lines;
  }
  // The FPGA reset pulse ends the update, after the flash was unlinked.
  void expectUnlinkedThenPulse() {
    // In the control history, the last entry has the reset released. The one before it is the
    // pulse, with reset asserted and the flash already unlinked. t_ns is in nanoseconds, so
    // 100000000 holds the reset for at least 100 ms.
    const auto h = sb.controlHistory();
    ASSERT_GE(h.size(), 3u);
    EXPECT_FALSE(h.back().fpgaReset);
    const SamplingControl& pulse = h[h.size() - 2];
    EXPECT_TRUE(pulse.fpgaReset);
    EXPECT_FALSE(pulse.flashLinked);
    EXPECT_GE(h.back().t_ns - pulse.t_ns, 100000000u);
  }
};

// who is the function name the driver prints as its line prefix. softOffset is the flash address
// where the soft-core image starts.
struct Generation {
  int version;
  const char* who;
  uint32_t softOffset;
};
const Generation kGenerations[] = {
    {1, "TAVO_ADFPGA_updateFpgaConfig", 0x410000},
    {3, "TAVO_ADFPGA_2_updateFpgaConfig", 0x1300000},
};

TEST_F(AdfpgaFlash, UpdateWritesBothImagesAndNothingElse) {
  const std::vector<uint8_t> a = randomImage(10000, 1);  // ends mid-sector and mid-page
  const std::vector<uint8_t> b = randomImage(5000, 2);
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.who);
    boot(g.version);
    sb.flash().load(0x1000, std::vector<uint8_t>(64, 0x00));  // old contents the erase must remove
    const std::string fa = file("fpga.bin", a), fb = file("soft.bin", b);
    std::string out;
    EXPECT_EQ(update(fa, fb, &out), 0);
    EXPECT_TRUE(g_calls.empty());

    const std::string p = std::string(g.who) + "(): ";
    const std::vector<std::string> want = {
        p + "Erase FPGA config flash",
        p + "Write FPGA config flash (FPGA)",
        "        (file " + fa + ")",
        p + "Write FPGA config flash (Soft core firmware)",
        "        (file " + fb + ")",
        p + "Check FPGA config flash (FPGA)",
        p + "Check FPGA config flash (Soft core firmware)",
        p + "Reset FPGA",
    };
    // The step lines and the file lines are collected separately, since a file line carries no
    // prefix. With got = [erase, writeF, writeS, checkF, checkS, reset], inserting files[0] at 2
    // and then files[1] at 4 puts each file line right after its write header, rebuilding want's
    // order.
    std::vector<std::string> got = linesWith(out, p);
    std::vector<std::string> files = linesWith(out, "        (file ");
    ASSERT_EQ(got.size(), 6u) << out;
    ASSERT_EQ(files.size(), 2u) << out;
    got.insert(got.begin() + 2, files[0]);
    got.insert(got.begin() + 4, files[1]);
    EXPECT_EQ(got, want);

    const uint32_t size = sb.flash().geometry().size;
    const std::vector<uint8_t> flash = sb.flash().contents(0, size);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), flash.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), flash.begin() + g.softOffset));
    // Every byte outside the two images must read as erased 0xFF. This proves the old zeros at
    // 0x1000 were erased and nothing else was written.
    size_t stray = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const bool image = i < a.size() || (i >= g.softOffset && i < g.softOffset + b.size());
      if (!image && flash[i] != 0xFF) ++stray;
    }
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(sb.flash().droppedUnlinked(), 0) << "every flash command came while linked";
    EXPECT_EQ(sb.flash().welViolations(), 0);
    expectUnlinkedThenPulse();

    EXPECT_EQ(TAVO_ADFPGA_checkFpgaConfig(&rec, fa.c_str(), fb.c_str()), 0);
    // b holds 5000 bytes, so softOffset + 4999 is the image's last byte. Storing its complement
    // there makes the check fail with -200.
    sb.flash().load(g.softOffset + 4999, {uint8_t(~b.back())});
    EXPECT_EQ(TAVO_ADFPGA_checkFpgaConfig(&rec, fa.c_str(), fb.c_str()), -200);
  }
}

TEST_F(AdfpgaFlash, FailuresPrintTheirLinesReportAndStillReset) {
  struct Case {
    const char* name;
    int failedAt;  // index of the first step that fails: 0 erase .. 4 soft-core check
    void (*fault)(SamplingBoard&, uint32_t softOffset);
    bool missingSoft;
    bool oversized;
  };
  const Case cases[] = {
      {"missing soft-core file", 2, nullptr, true, false},
      {"stuck bit", 1, [](SamplingBoard& sb, uint32_t) { sb.flash().stuckAtOne(100, 0xFF); }, false, false},
      {"erase fails", 0, [](SamplingBoard& sb, uint32_t) { sb.flash().setBusyForever(true); }, false, false},
      {"FPGA image reaching the soft core", 0, nullptr, false, true},
  };
  // Indexed by step: 0 is the erase, 1 and 2 are the writes, 3 and 4 are the checks.
  const char* failLine[] = {"Erase failed!", "Write failed!", "Write failed!", "Check failed!", "Check failed!"};
  for (const Generation& g : kGenerations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << g.who << ": " << c.name);
      boot(g.version);
      // softOffset + 1 bytes makes the FPGA image overlap the soft-core region by exactly one
      // byte.
      std::vector<uint8_t> a = randomImage(c.oversized ? g.softOffset + 1 : 10000, 3);
      a[100] = 0x00;  // the stuck byte must change
      const std::string fa = file("fpga.bin", a);
      const std::string fb = c.missingSoft ? root.dir() + "/none.bin" : file("soft.bin", randomImage(5000, 4));
      if (c.fault) c.fault(sb, g.softOffset);
      std::string out;
      EXPECT_EQ(update(fa, fb, &out), -200);
      // Clears the forced busy state left by the erase case, so it does not carry into the checks
      // below or the next row.
      sb.flash().setBusyForever(false);

      const std::string p = std::string(g.who) + "(): ";
      // Every header; a failure line after the failing step's and each later one.
      std::vector<std::string> want = {p + "Erase FPGA config flash"};
      if (c.failedAt == 0) want.push_back(p + failLine[0]);
      const char* headers[] = {"Write FPGA config flash (FPGA)", "Write FPGA config flash (Soft core firmware)",
                               "Check FPGA config flash (FPGA)", "Check FPGA config flash (Soft core firmware)"};
      // Example: with failedAt 2 (missing soft-core file), the FPGA write header has no failure
      // line. The soft-core write and both checks are each followed by theirs. With failedAt 0,
      // every step after the erase gets one as well.
      for (int i = 1; i <= 4; ++i) {
        want.push_back(p + headers[i - 1]);
        if (i >= c.failedAt) want.push_back(p + failLine[i]);
      }
      want.push_back(p + "Reset FPGA");
      std::vector<std::string> got = linesWith(out, p);
      // The refusal of an oversized image says why before the erase line.
      if (c.oversized) {
        ASSERT_GE(got.size(), 2u);
        EXPECT_NE(got[1].find("FPGA image longer than"), std::string::npos);
        got.erase(got.begin() + 1);
      }
      EXPECT_EQ(got, want) << out;

      // The last report is always the update's summary with -200, whatever step failed.
      ASSERT_FALSE(g_calls.empty());
      EXPECT_EQ(g_calls.back().code, -200);
      EXPECT_EQ(g_calls.back().message, p + "Config flash update failed");
      // A stuck bit fails the write inside the driver, which reports it before the summary. The
      // flash still holds the image's first byte, so the write was carried out.
      if (c.failedAt == 1) {
        EXPECT_EQ(g_calls.size(), 2u) << "the driver's report first";
        EXPECT_EQ(sb.flash().contents(0, 1)[0], a[0]) << "the write ran";
      }
      if (c.oversized) {
        EXPECT_TRUE(sb.flash().erases().empty()) << "refused before erasing";
      }
      expectUnlinkedThenPulse();
    }
  }
}

}  // namespace
