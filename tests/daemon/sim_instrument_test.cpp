// The simulated instrument under a running tavod: its build chosen by the
// serial number, its DUT file refused or changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "sim/dut/dut.h"
#include "tests/daemon/client_tools.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

// Adds polling helpers for the spawned daemon and its files, each checking every 10 ms up to a
// bound in milliseconds.
class SimInstrumentTest : public TavodTest {
 protected:
  // The child's exit status, or -1 when it still runs after ms.
  int waitExit(int ms = 10000) {
    // The bound is counted in 10 ms steps: ms = 100 gives 10 polls, about 100 ms.
    for (int i = 0; i < ms / 10; ++i) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        // The child is marked reaped; a death by signal is reported as 128 plus the signal number,
        // so a daemon killed by signal 9 gives 137, never 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  bool waitForFile(const std::string& path, const std::string& text, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (root.read(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

const char* kBuilds[] = {"TAVO20G_newest", "TAVO20G_oldest", "TAVO40G_IS6G"};

TEST_F(SimInstrumentTest, BusCarriesTheBuildOfTheSerialNumber) {
  for (const char* name : kBuilds) {
    SCOPED_TRACE(name);
    // Finds the fixture entry by name; with duplicates the last one wins, and an unknown name
    // fails the run.
    const FixtureSerial* fx = nullptr;
    for (const FixtureSerial& f : fixtureSerials())
      if (std::string(f.name) == name) fx = &f;
    ASSERT_NE(nullptr, fx);
    root.write("/velmora/dev/sn", fx->sn);
    ::unlink(root.path("/sim/wiring").c_str());
    startTavod({});
    // A newline in the file means at least one whole line has been written.
    ASSERT_TRUE(waitForFile("/sim/wiring", "\n")) << out();
    const std::string wiring = root.read("/sim/wiring");
    for (const FixtureSlave& s : fx->slaves) {
      const std::string line = "\n" + std::to_string(s.addr) + " ";
      // Prefixing a newline lets the first line match too; line is "\n<addr> ", so for address 5
      // it is "\n5 " and a match at index at puts the model at wiring[at + 2].
      const size_t at = ("\n" + wiring).find(line);
      if (s.model) {
        ASSERT_NE(std::string::npos, at) << s.addr << "\n" << wiring;
        // The model must follow the address directly and be followed by a space, so a longer model
        // name sharing the same prefix does not match.
        EXPECT_EQ(0u, wiring.compare(at + line.size() - 1, std::string(s.model).size() + 1, std::string(s.model) + " "))
            << s.addr << "\n" << wiring;
      } else {
        // A slave entry without a model stands for an address the build must not have on the bus.
        EXPECT_EQ(std::string::npos, at) << s.addr << "\n" << wiring;
      }
    }
    // Each build runs in its own daemon, stopped before the next serial number is written.
    stopTavod();
  }
}

TEST_F(SimInstrumentTest, RefusedDutFileStopsTheStartUp) {
  struct Case {
    const char* conf;
    const char* message;
  };
  const Case cases[] = {
      {"# virtual DUT\nfrequency 1e9\ncolour red\n", "/sim/dut.conf:3: unknown key \"colour\""},
      {"pn 10:-60 1e6-160\n", "/sim/dut.conf:1: pn: point \"1e6-160\" has no colon"},
      {"power 0\nfrequency abc\n", "/sim/dut.conf:2: frequency: \"abc\" is not a frequency"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    root.write("/sim/dut.conf", c.conf);
    startTavod({});
    // A refused DUT file ends the daemon with exit status 1 before it reports running.
    EXPECT_EQ(1, waitExit()) << out();
    // The reported path is the full one under the test's root directory.
    EXPECT_NE(std::string::npos, out().find(root.dir() + c.message)) << out();
    EXPECT_EQ(std::string::npos, out().find("Device is running!")) << out();
    stopTavod();
  }
}

// The test switches the carrier off under the running instrument; the
// instrument's view of its DUT follows.
TEST_F(SimInstrumentTest, CarrierSwitchedOffOnTheRunningInstrument) {
  root.write("/sim/dut.conf", "# virtual DUT\nfrequency 1000000000.5\npower -3\n");
  startTavod({});
  ASSERT_TRUE(waitForFile("/sim/dut.state", "present 1\n")) << root.read("/sim/dut.state");
  // The generation counts accepted loads of the DUT file: 1 at start-up, 2 after the rewrite
  // below.
  EXPECT_NE(std::string::npos, root.read("/sim/dut.state").find("generation 1\n"));

  root.write("/sim/dut.conf.tmp", "# virtual DUT\npresent 0\nfrequency 1000000000.5\npower -3\n");
  // rename replaces dut.conf in one step, so the watcher never reads a half-written file.
  ASSERT_EQ(0, std::rename(root.path("/sim/dut.conf.tmp").c_str(), root.path("/sim/dut.conf").c_str()));
  ASSERT_TRUE(waitForFile("/sim/dut.state", "present 0\n")) << root.read("/sim/dut.state");
  EXPECT_NE(std::string::npos, root.read("/sim/dut.state").find("generation 2\n"));

  // A broken rewrite keeps the running instrument on its last good DUT.
  root.write("/sim/dut.conf.tmp", "present 1\nfrequency abc\n");
  ASSERT_EQ(0, std::rename(root.path("/sim/dut.conf.tmp").c_str(), root.path("/sim/dut.conf").c_str()));
  // The refused load is recorded in the state file while the last accepted settings stay there,
  // and the daemon does not exit within 100 ms.
  ASSERT_TRUE(waitForFile("/sim/dut.state", "error ")) << root.read("/sim/dut.state");
  EXPECT_NE(std::string::npos, root.read("/sim/dut.state").find("present 0\n"));
  EXPECT_EQ(-1, waitExit(100)) << out();
}

// A DUT folder put in place anew (as a script that swaps whole folders does)
// is followed as promptly as a rewritten file: the watch moves to it.
TEST_F(SimInstrumentTest, DutFolderReplacedOnTheRunningInstrument) {
  root.write("/sim/dut.conf", "frequency 1e9\npower -3\n");
  startTavod({});
  ASSERT_TRUE(waitForFile("/sim/dut.state", "present 1\n")) << root.read("/sim/dut.state");
  // The whole folder is moved away and a new one made in its place, so a watch still on the old
  // folder would never see the new file.
  ASSERT_EQ(0, std::rename(root.path("/sim").c_str(), root.path("/sim.old").c_str()));
  ASSERT_EQ(0, mkdir(root.path("/sim").c_str(), 0755));
  root.write("/sim/dut.conf", "present 0\nfrequency 1e9\npower -3\n");
  EXPECT_TRUE(waitForFile("/sim/dut.state", "present 0\n", 5000)) << root.read("/sim/dut.state");
}

// The DUT file a new root gets is the documented default source.
TEST_F(SimInstrumentTest, NewRootsDutFileGivesTheDefaults) {
  const std::string mkroot = fromSource("scripts/mkroot");
  const std::string dir = root.dir() + "/fresh";
  // The mkroot script builds a fresh root in a subfolder; a non-zero exit status fails the test
  // before anything is read.
  ASSERT_EQ(0, std::system(("bash '" + mkroot + "' '" + dir + "' /bin/true").c_str()));
  const std::string text = root.read("/fresh/sim/dut.conf");
  DutSettings s, d;
  // s.present starts at false so that, where the default is true, the file must set present itself
  // for the comparison with d to pass.
  s.present = false;
  std::string err;
  ASSERT_EQ(0, dut_parse(text, "dut.conf", &s, &err)) << err << text;
  EXPECT_EQ(d.present, s.present);
  EXPECT_EQ(d.frequency.whole, s.frequency.whole);
  EXPECT_EQ(d.frequency.frac, s.frequency.frac);
  EXPECT_EQ(d.power, s.power);
  // The noise profiles are compared through their values at six offsets from 1 Hz to 100 MHz
  // rather than point by point.
  for (double f : {1.0, 100.0, 1e3, 3e4, 1e6, 1e8}) {
    EXPECT_EQ(dut_profileAt(d.pn, f), dut_profileAt(s.pn, f)) << f;
    EXPECT_EQ(dut_profileAt(d.am, f), dut_profileAt(s.am, f)) << f;
  }
  EXPECT_TRUE(s.spurs.empty());
  EXPECT_EQ(d.lock, s.lock);
  EXPECT_FALSE(s.hasVco);
  EXPECT_EQ(d.residual, s.residual);
  EXPECT_EQ(d.seed, s.seed);
  // The new root's serial file holds the default fixture serial followed by a newline.
  EXPECT_EQ(kDefaultFixtureSerial + std::string("\n"), root.read("/fresh/velmora/dev/sn"));
}

}  // namespace
