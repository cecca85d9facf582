// The DIAGnostic information, test and reset rows driven through the real
// command tree with recording entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "foundation/device_config.h"
#include "foundation/hcupdate.h"
#include "platform/clock.h"
#include "remote/vlgpib.h"
#include "tests/scpi_tree/source_stubs.h"

void registerDeviceFunctions(void);

namespace {

// Int results by entry name; 0 (success) for any other.
std::map<std::string, int> intResults;
int infoInt(const std::string& name) {
  auto it = intResults.find(name);
  return it == intResults.end() ? 0 : it->second;
}
using InfoAnswers = PlainAnswers<infoInt>;
#define S(entry) STUB_ANSWERED(InfoAnswers, entry)

const StubEntry kStubs[] = {
    S(Device_getBootDelay),   S(Device_setBootDelay), S(Device_printPathInfo),     S(Device_reset),
    S(Device_resetFull),      S(Device_test),         S(Device_getFilteredSamples), S(Device_testTAVO_ADFPGA),
    S(Device_testIS),         S(Device_testParser),
};

const char* const kSerial = "220-339316F11-0001";

// The panel push of the serial number, by name.
int panel(HcupdateId id, const HcupdateArgs*) {
  pushes.push_back(id == HCUPDATE_ID_Vlhcupdate_sn ? "sn" : hcupdate_name(id));
  return 0;
}

// The reference follows at twice the frequency asked for: every jump is a
// large one and the scan ends after a few passes.
vlfreq reference{};
int referenceJump(Device*, const vlfreq* f) {
  double hz = 0;
  vlfreq2double(f, &hz);
  char t[48];
  std::snprintf(t, sizeof t, "setReferenceFrequencyJump %.0f", hz);
  calls.push_back(t);
  hz *= 2;
  double2vlfreq(&hz, &reference);
  return 0;
}
vlfreq* referenceRead(Device*) { return &reference; }

class DiagInfo : public SourceGroups {
 protected:
  void SetUp() override {
    SourceGroups::SetUp();
    hcupdate_setSink(panel);
    intResults.clear();
    std::memcpy(savedSn, device_config_sn, sizeof savedSn);
    std::memcpy(savedChannels, device_config_channel, sizeof savedChannels);
    savedFallback = fallbackEnabled;
    root.write("/velmora/dev/sn", std::string(kSerial) + "\n");
    root.write("/velmora/dev/sn_all", std::string(kSerial) + "\nSNCH2-CH2-SERIAL\n");
    device_config_sn[0] = '\0';  // read again from the files above
  }
  void TearDown() override {
    std::memcpy(device_config_sn, savedSn, sizeof savedSn);
    std::memcpy(device_config_channel, savedChannels, sizeof savedChannels);
    fallbackEnabled = savedFallback;
    gpibState = 0;
    SourceGroups::TearDown();
  }
  void stubAll() {
    stub(kStubs);
    entries.set(Device_getDeviceStatus, +[](Device*, char* text, size_t size) {
      calls.push_back("getDeviceStatus");
      std::snprintf(text, size, " > device: ok\n");
      return 0;
    });
    entries.set(Device_setReferenceFrequencyJump, &referenceJump);
    entries.set(Device_getReferenceFrequency, &referenceRead);
  }
  char savedSn[DEVICE_CONFIG_SN_SIZE] = {};
  char savedChannels[DEVICE_CONFIG_CHANNELS][DEVICE_CONFIG_SN_SIZE] = {};
  int savedFallback = 0;
};

// Every row of the groups, in the order of the command tables; each form
// reaches exactly its named entries with the named codes and answers.
TEST_F(DiagInfo, EveryRowReachesItsNamedEntries) {
  stubAll();
  gpibState = 7;
  fallbackEnabled = 0;
  run({
      {"DIAG:BOOT:DEL -3.5", {"setBootDelay -3.5"}},
      {"DIAG:BOOT:DELAY?", {"getBootDelay"}, "2.500000000\n"},
      {"DIAG:GPIB?", {}, "7\n"},
      {"DIAG:GPIB", {}, "7\n"},
      // Without "?" the usage is read and nothing answered.
      {"DIAG:MEM", {}},
      // Called, and the command still fails.
      {"DIAG:PRINT:TAVO:PATH", {"printPathInfo"}, "", {-113}},
      {"DIAG:RES", {"reset"}},
      {"DIAG:RESET FULL", {"resetFull"}},
      {"DIAG:RES full", {"resetFull"}},
      {"DIAG:RES NOW", {}, "", {-113}},
      {"DIAG:RES FULL,FULL", {}, "", {-113}},
      {"DIAG:SN?", {}, std::string(kSerial) + "\n"},
      {"DIAG:SN? SNCH2", {}, "CH2-SERIAL\n"},
      {"DIAG:SN? SNCH2,SNCH3", {}, "", {-108}},
      {"DIAG:SN 220-339316F11-0009,SNCH3-NEW", {}, "", {-113}, {}},
      {"DIAG:SN 220-339316F11-0001", {}, "", {-109}},
      {"DIAG:SN 220-339316F11-0001,SNCH3-NEW3", {}, "", {}, {"sn"}},
      {"DIAG:SN? SNCH3", {}, "NEW3\n"},
      {"DIAG:STAT?", {"getDeviceStatus"}, " > device: ok\n\n"},
      {"DIAG:STATUS4?", {"getDeviceStatus"}, " > device: ok\n\n"},
      {"DIAG:TEST", {"test"}},
      {"DIAG:TEST:FIR", {"getFilteredSamples 0"}},
      {"DIAG:TEST:FPGA?", {"testTAVO_ADFPGA"}},
      {"DIAG:TEST:IS", {"testIS"}},
      {"DIAG:TEST:MATH 1000", {}, "value 1000, result 9\n\n"},
      {"DIAG:TEST:MATH", {}, "", {-109}},
      {"DIAG:TEST:PARS:OUT", {"testParser 0"}},
      {"DIAG:TEST:PARSER:REF", {"testParser 1"}},
      {"DIAG:TEST:PARS:DDS?", {"testParser 2"}},
      {"DIAG:TEST:PARS:CONTTROLLER", {"testParser 3"}},
      {"DIAG:TEST:PARS:CONTROLLER", {}, "", {-113}},
      {"DIAG:TEST:REF",
       {"setReferenceFrequencyJump 10000000", "setReferenceFrequencyJump 20000001",
        "setReferenceFrequencyJump 40000003", "setReferenceFrequencyJump 80000007",
        "setReferenceFrequencyJump 160000015"}},
      {"DIAG:TEST:REF?", {}, "", {-113}},
      {"DIAG:TEST:SINE", {}},
  });
  // A daemon in fallback mode survives the crash test.
  fallbackEnabled = 1;
  run({{"DIAG:SEGF", {}, "", {-113}}});
}

// A failing entry's result is the command's error.
TEST_F(DiagInfo, EntryResultsAreTheErrors) {
  stubAll();
  intResults = {{"resetFull", -241}, {"test", -330}, {"getFilteredSamples", -200},
                {"testTAVO_ADFPGA", -330}, {"testIS", -241}, {"testParser", -221}};
  entries.set(Device_getDeviceStatus, +[](Device*, char*, size_t) { return -241; });
  run({
      {"DIAG:RES FULL", {"resetFull"}, "", {-241}},
      {"DIAG:TEST", {"test"}, "", {-330}},
      {"DIAG:TEST:FIR", {"getFilteredSamples 0"}, "", {-200}},
      {"DIAG:TEST:FPGA", {"testTAVO_ADFPGA"}, "", {-330}},
      {"DIAG:TEST:IS", {"testIS"}, "", {-241}},
      {"DIAG:TEST:PARS:CONT", {"testParser 3"}, "", {-221}},
      {"DIAG:STAT?", {}, "", {-241}},
  });
  // A reset whose entry fails is still no error of the plain form.
  intResults["reset"] = -200;
  run({{"DIAG:RES", {"reset"}}});
}

// The entries this build registers: no plain reset, no parser test and no
// reference scan; the full reset and the status text are real.
TEST_F(DiagInfo, ThisBuildsRegistrations) {
  registerDeviceFunctions();
  run({
      {"DIAG:RES", {}, "", {-113}},
      {"DIAG:TEST:PARS:OUT", {}, "", {-113}},
      {"DIAG:TEST:REF", {}, "", {-113}},
      {"DIAG:PRINT:TAVO:PATH", {}, "", {-113}},
  });
  EXPECT_TRUE(DEVICE_REGISTERED(Device_resetFull) && DEVICE_REGISTERED(Device_getDeviceStatus) &&
              DEVICE_REGISTERED(Device_test));
}

// The listing walks the tree without running a leaf, writes its file in the
// working directory, and tells when it cannot.
TEST_F(DiagInfo, ListingRunsNoLeafAndReportsAnUnwritableFile) {
  stubAll();
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(root.dir().c_str()));
  run({{"DIAG:LIST:CMD", {}}});
  std::ifstream listing(root.dir() + "/SCPI_Commands.txt");
  std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
  for (const char* path : {"\nDIAGnostic:BOOT:DELay\n", "\nDIAGnostic:SLEep\n", "\nDIAGnostic:TEST:SINE\n",
                           "\nDIAGnostic:STATus\n", "\nDIAGnostic:SEGFault\n"})
    EXPECT_NE(std::string::npos, text.find(path)) << path;
  // A folder in the file's place.
  ASSERT_EQ(0, std::remove((root.dir() + "/SCPI_Commands.txt").c_str()));
  ASSERT_EQ(0, mkdir((root.dir() + "/SCPI_Commands.txt").c_str(), 0700));
  run({{"DIAG:LIST:CMD", {}, "", {-200}}, {"DIAG:TEST:IS", {"testIS"}}});
  EXPECT_EQ(0, chdir(here));
}

// The pause runs on the process clock for as long as asked and answers the
// number asked for; what is no wait in microseconds (negative, not finite,
// beyond 64 bits) is refused before any wait.
TEST_F(DiagInfo, SleepPausesOnTheClockAsLongAsAsked) {
  struct Case {
    const char* in;
    uint64_t pausedNs;
    std::string out;
    Codes codes;
  };
  const Case cases[] = {
      {"DIAG:SLE 0.5", 500000000u, "", {}},
      {"DIAG:SLE? 0.25", 250000000u, "0.250000\n", {}},
      {"DIAG:SLE 0", 0, "", {}},
      {"DIAG:SLE 3600", 3600000000000u, "", {}},
      {"DIAG:SLE? 90", 90000000000u, "90.000000\n", {}},
      {"DIAG:SLE? 1E9", 1000000000000000000u, "1000000000.000000\n", {}},
      {"DIAG:SLE -1", 0, "", {-224}},
      {"DIAG:SLE? -0.001", 0, "", {-224}},
      {"DIAG:SLE NAN", 0, "", {-224}},
      {"DIAG:SLE INF", 0, "", {-224}},
      // 2^64 microseconds.
      {"DIAG:SLE? 18446744073709.552", 0, "", {-224}},
      {"DIAG:SLE?", 0, "", {-109}},
      {"DIAG:SLE 1,2", 0, "", {-108}},
  };
  for (const Case& c : cases) {
    const uint64_t before = platform_clock_ns();
    EXPECT_EQ(c.out, send(std::string(c.in) + "\n")) << c.in;
    EXPECT_EQ(c.pausedNs, platform_clock_ns() - before) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
  // A malformed number: its conversion error, no pause and no answer.
  const uint64_t before = platform_clock_ns();
  EXPECT_EQ("", send("DIAG:SLE? soon\n"));
  EXPECT_EQ(before, platform_clock_ns());
  const Codes codes = errors();
  ASSERT_EQ(1u, codes.size());
  EXPECT_NE(0, codes[0]);
  // Microseconds that fit, nanoseconds that do not: the sleep lasts to the
  // clock's end, not a wrapped short while.
  EXPECT_EQ("18000000000000.000000\n", send("DIAG:SLE? 1.8E13\n"));
  EXPECT_EQ(UINT64_MAX, platform_clock_ns());
  EXPECT_EQ(Codes{}, errors());
}

// The build stamp of the daemon, and the memory figures of this process.
TEST_F(DiagInfo, BuildStampAndMemoryFigures) {
  const std::string build = send("DIAG:BUIL?\n");
  EXPECT_TRUE(std::regex_match(build, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
      << build;
  const std::string memory = send("DIAG:MEM?\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(memory, m, std::regex("([0-9]+),([0-9]+)\n\n"))) << memory;
  EXPECT_GT(std::stoull(m[1]), 1000000u) << "a running process maps more than a megabyte";
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
