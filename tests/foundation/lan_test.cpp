/*
 * Tests the LAN part of device_config against a temporary root: dotted-address setters that
 * normalise or refuse, the mode from the first line of syst_comm_lan_conf, live state from an
 * injected interface query and a route pipeline, the port and mses file, listener moves on a port
 * change, the interfaces file rebuilt for each mode, and the MAC address from the root's ifconfig.
 * SetUp puts the clock in virtual mode and installs recorders for shell lines and exec'd programs,
 * so those commands are captured with their virtual times. The exec recorder also saves
 * /etc/network/interfaces at each run, which shows what the file held while each guard program
 * ran. The last test runs real pipelines on a root whose path holds shell characters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fsroot.h"
#include "foundation/device_config.h"
#include "platform/shell.h"
#include "tests/support/tempfs.h"

namespace {

// A recorded command and its virtual time, used to measure the gap between stopping and starting
// ifplugd.
struct Line {
  std::string text;
  uint64_t ns;
};
std::vector<Line> g_lines;
// The interface configuration as each program run found it.
std::vector<std::string> g_interfacesSeen;

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Answers 0, so every shell line looks successful; tests that expect g_lines empty show that no
// command was run.
int recorder(const char* line) {
  g_lines.push_back({line, platform_clock_ns()});
  return 0;
}

// Programs run by their paths, recorded as "exec" and their arguments, each
// in brackets.
int execRecorder(const char* const argv[]) {
  // argv ends at a null pointer; each argument is bracketed so spaces and quotes inside one stay
  // visible, e.g. {"/bin/sh", "-c", "x"} gives "exec [/bin/sh] [-c] [x]".
  std::string s = "exec";
  for (const char* const* a = argv; *a; ++a) s += std::string(" [") + *a + "]";
  g_lines.push_back({s, platform_clock_ns()});
  std::ifstream f(fsroot_path("/etc/network/interfaces"));
  // "(none)" marks a run made while the interfaces file did not exist.
  g_interfacesSeen.push_back(f ? std::string(std::istreambuf_iterator<char>(f), {}) : "(none)");
  return 0;
}

// A pipeline run by the shell with its output file as "$1".
std::string into(const std::string& pipeline, const std::string& file) {
  // The output path is a separate argument after "sh", which becomes $0, so the path reaches the
  // shell as "$1" and is never parsed as shell text.
  return "exec [/bin/sh] [-c] [" + pipeline + " > \"$1\"] [sh] [" + file + "]";
}

const char* g_fakeIp = nullptr;
const char* g_fakeMask = nullptr;
// Stands in for the kernel interface query; a null g_fakeIp makes it fail with -1, as a missing
// interface would.
int fakeIface(char* ip, char* mask) {
  if (!g_fakeIp) return -1;
  std::strcpy(ip, g_fakeIp);
  std::strcpy(mask, g_fakeMask);
  return 0;
}

std::vector<std::string> g_listener;
int g_refusedPort = -1;
// Times are whole virtual seconds, so a port change logs "close@0" and then "open 5025@1".
void listenClose() { g_listener.push_back("close@" + std::to_string(platform_clock_ns() / 1000000000ull)); }
int listenOpen(int port) {
  g_listener.push_back("open " + std::to_string(port) + "@" + std::to_string(platform_clock_ns() / 1000000000ull));
  // g_refusedPort starts at -1, so every port opens until a test sets one.
  return port == g_refusedPort ? -1 : 0;
}

class LanTest : public RootTest {
 protected:
  // Each guard program exists as an executable script in the root's /bin; the recorded runs name
  // these paths.
  void SetUp() override {
    platform_clock_use_virtual(true, 0);
    shell_set_runner(recorder);
    shell_set_exec_runner(execRecorder);
    device_config_setIfaceQuery(fakeIface);
    for (const char* s : {"write_vl", "protect_vl", "write_root", "protect_root"}) {
      root.write(std::string("/bin/") + s, "#!/bin/sh\n");
      ::chmod(root.path(std::string("/bin/") + s).c_str(), 0755);
    }
  }
  // Uninstalls both recorders so that later tests run without them.
  void TearDown() override {
    shell_set_runner(nullptr);
    shell_set_exec_runner(nullptr);
  }
  std::string q(const char* abs) const { return "'" + root.path(abs) + "'"; }
  std::vector<std::string> texts() const {
    std::vector<std::string> v;
    for (const Line& l : g_lines) v.push_back(l.text);
    return v;
  }
};

TEST_F(LanTest, AddressesAreStoredNormalisedOrRefused) {
  struct Case {
    int (*set)(const char*);
    const char* (*get)(void);
    const char* text;
    int rc;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {device_config_setIP, device_config_getIP, "192.168.001.010", 0, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, "192.168.1", -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, "192.168.1.256", -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, "192..1.10", -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, "192.168.1.10x", -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, "1.2.3.4';reboot;'", -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, nullptr, -224, "192.168.1.10"},
      {device_config_setIP, device_config_getIP, " 10.+0.0.1", 0, "10.0.0.1"},
      {device_config_setGW, device_config_getGW, "010.000.000.254", 0, "10.0.0.254"},
      {device_config_setGW, device_config_getGW, "10.0.0.-1", -224, "10.0.0.254"},
      {device_config_setSubn, device_config_getSubn, "255.255.255.255", 0, "255.255.255.255"},
      {device_config_setSubn, device_config_getSubn, "128.0.0.0", 0, "128.0.0.0"},
      {device_config_setSubn, device_config_getSubn, "255.255.254.000", 0, "255.255.254.0"},
      {device_config_setSubn, device_config_getSubn, "0.0.0.0", -224, "255.255.254.0"},
      {device_config_setSubn, device_config_getSubn, "255.0.255.0", -224, "255.255.254.0"},
      {device_config_setSubn, device_config_getSubn, "127.255.255.255", -224, "255.255.254.0"},
      {device_config_setSubn, device_config_getSubn, "255.255.255.254x", -224, "255.255.254.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(c.set(c.text), c.rc);
    EXPECT_STREQ(c.get(), c.stored);
  }
}

TEST_F(LanTest, LanModeComesFromTheFirstLineExactly) {
  struct Case {
    const char* file;
    int mode;
  };
  // Only an exact "MAN", "DHCP" or "AUTO" line with its newline picks 1, 0 or 2; a missing
  // newline, lower case, a longer word or a missing file all give 2.
  for (const Case& c : std::vector<Case>{{"MAN\n", 1}, {"DHCP\n", 0}, {"AUTO\n", 2}, {"MAN", 2}, {"man\n", 2},
                                         {"MANUAL\n", 2}, {nullptr, 2}}) {
    if (c.file)
      root.write("/velmora/dev/conf/syst_comm_lan_conf", c.file);
    else
      std::remove(root.path("/velmora/dev/conf/syst_comm_lan_conf").c_str());
    device_config_getLanConfig();
    EXPECT_EQ(device_config.lanConfig, c.mode) << (c.file ? c.file : "(missing)");
    EXPECT_EQ(device_config_isLanConfigMan(), c.mode == 1);
    EXPECT_EQ(device_config_isLanConfigDhcp(), c.mode == 0);
    EXPECT_EQ(device_config_isLanConfigAuto(), c.mode == 2);
  }
}

// The address and mask come from the fake query, and the gateway from the first line of the route
// pipeline's output file, which is removed after reading; with no eth0_other_conf, port 18 and
// mses 0 are reported.
TEST_F(LanTest, LiveStateReadsInterfaceAndGatewayWithoutTheHostTools) {
  g_fakeIp = "192.168.7.20";
  g_fakeMask = "255.255.255.0";
  root.write("/media/ram/gateway", "192.168.7.1\n192.168.7.2\n");
  device_config_getLanConfig();
  EXPECT_STREQ(device_config_getIP(), "192.168.7.20");
  EXPECT_STREQ(device_config_getSubn(), "255.255.255.0");
  EXPECT_STREQ(device_config_getGW(), "192.168.7.1");
  // The route pipeline is the only command; the recorder writes no output, so the text written
  // beforehand is what gets read.
  EXPECT_EQ(texts(),
            (std::vector<std::string>{into("route -n | grep 'UG' | awk '{print $2}'", root.path("/media/ram/gateway"))}));
  EXPECT_FALSE(root.exists("/media/ram/gateway"));
  EXPECT_EQ(device_config_getPort(), 18);
  EXPECT_EQ(device_config_getMses(), 0);
}

TEST_F(LanTest, GatewayThatIsNoAddressKeepsZeros) {
  g_fakeIp = "10.0.0.5";
  g_fakeMask = "255.0.0.0";
  for (const char* file : {"", "x';reboot;'\n", "10.0.0.256\n"}) {
    root.write("/media/ram/gateway", file);
    device_config_getLanConfig();
    EXPECT_STREQ(device_config_getGW(), "0.0.0.0") << file;
  }
}

// When the query fails nothing runs, and even an address just set reads back as zeros.
TEST_F(LanTest, WithoutInterfaceNoCommandRunsAndTextsAreZero) {
  g_fakeIp = nullptr;
  device_config_setIP("1.2.3.4");
  device_config_getLanConfig();
  EXPECT_TRUE(g_lines.empty());
  EXPECT_STREQ(device_config_getIP(), "0.0.0.0");
  EXPECT_STREQ(device_config_getSubn(), "0.0.0.0");
  EXPECT_STREQ(device_config_getGW(), "0.0.0.0");
}

// Each case starts with the record at port 18 and the given mses. A missing or out-of-range port
// line gives 18 and rewrites the file with the record's mses ("mses 1\n" with record 0 becomes
// "mses 0"), an mses of 2 becomes 0, and a missing file stays missing.
TEST_F(LanTest, PortAndMsesFileIsRepairedWhereItMustBe) {
  struct Case {
    const char* file;  // null: missing
    int mses;          // record's mses before reading
    int port;
    int readMses;
    const char* after;  // file afterwards (null: missing)
  };
  const std::vector<Case> cases = {
      {nullptr, 0, 18, 0, nullptr},
      {"port 5025\nmses 1\n", 0, 5025, 1, "port 5025\nmses 1\n"},
      {"port 5025\n", 1, 5025, 0, "port 5025\n"},
      {"port 0\nmses 1\n", 1, 18, 1, "port 18\nmses 1\n"},
      {"port 70000\nmses 0\n", 0, 18, 0, "port 18\nmses 0\n"},
      {"mses 1\n", 0, 18, 0, "port 18\nmses 0\n"},  // the repair writes the record's mses
      {"port 5025\nmses 2\n", 0, 5025, 0, "port 5025\nmses 0\n"},
      {"portlongerthansixteen 1\n", 0, 18, 0, "port 18\nmses 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(missing)");
    if (c.file)
      root.write("/velmora/dev/conf/eth0_other_conf", c.file);
    else
      std::remove(root.path("/velmora/dev/conf/eth0_other_conf").c_str());
    device_config.mses = c.mses;
    device_config.port = 18;
    EXPECT_EQ(device_config_readPort(), c.port);
    // readMses runs with the port just read, as it would in sequence.
    device_config.port = c.port;
    EXPECT_EQ(device_config_readMses(), c.readMses);
    if (c.after)
      EXPECT_EQ(root.read("/velmora/dev/conf/eth0_other_conf"), c.after);
    else
      EXPECT_FALSE(root.exists("/velmora/dev/conf/eth0_other_conf"));
  }
}

// Each setter rewrites both lines; a port outside 1..65535 or an mses other than 0 or 1 gives -224
// and changes neither the record nor the file.
TEST_F(LanTest, PortAndMsesSettersWriteBothLines) {
  EXPECT_EQ(device_config_setPort(5025), 0);
  EXPECT_EQ(root.read("/velmora/dev/conf/eth0_other_conf"), "port 5025\nmses 0\n");
  EXPECT_EQ(device_config_setMses(1), 0);
  EXPECT_EQ(root.read("/velmora/dev/conf/eth0_other_conf"), "port 5025\nmses 1\n");
  for (int bad : {0, 65536, 70000, -1}) EXPECT_EQ(device_config_setPort(bad), -224);
  for (int bad : {2, -1}) EXPECT_EQ(device_config_setMses(bad), -224);
  EXPECT_EQ(device_config_getPort(), 5025);
  EXPECT_EQ(device_config_getMses(), 1);
  EXPECT_EQ(device_config_setPort(65535), 0);
  EXPECT_EQ(device_config_setPort(1), 0);
  EXPECT_EQ(root.read("/velmora/dev/conf/eth0_other_conf"), "port 1\nmses 1\n");
  // Rereading the file keeps the port and mses just set.
  device_config_getLanConfig();
  EXPECT_EQ(device_config_getPort(), 1);
  EXPECT_EQ(device_config_getMses(), 1);
}

// A refused port touches no listener; an accepted one closes the listener, waits one virtual
// second and opens the new port.
TEST_F(LanTest, PortChangeMovesTheListenerAfterOneSecond) {
  device_config_setListener(listenClose, listenOpen);
  EXPECT_EQ(device_config_setPort(70000), -224);
  EXPECT_TRUE(g_listener.empty());
  EXPECT_EQ(device_config_setPort(5025), 0);
  EXPECT_EQ(g_listener, (std::vector<std::string>{"close@0", "open 5025@1"}));
  EXPECT_EQ(device_config_getPort(), 5025);
}

// The virtual clock kept the second spent by the first setPort, so the close comes at 1. When the
// new port cannot be opened, 5025 is reopened in the same second, and both record and file keep
// it.
TEST_F(LanTest, PortThatCannotBeListenedOnIsUndone) {
  device_config_setListener(listenClose, listenOpen);
  ASSERT_EQ(device_config_setPort(5025), 0);
  g_listener.clear();
  g_refusedPort = 1024;
  EXPECT_NE(device_config_setPort(1024), 0);
  EXPECT_EQ(g_listener, (std::vector<std::string>{"close@1", "open 1024@2", "open 5025@2"}));
  EXPECT_EQ(device_config_getPort(), 5025);
  EXPECT_EQ(root.read("/velmora/dev/conf/eth0_other_conf"), "port 5025\nmses 0\n");
}

// The files are written whole between the guards, the old static stanza
// (longer than the new one) leaves nothing behind, and no shell line runs.
TEST_F(LanTest, ManualModeWritesTheStaticStanzaAndRestartsTheDaemon) {
  root.write("/velmora/dev/conf/lo_conf", "auto lo\niface lo inet loopback\n");
  root.write("/velmora/dev/conf/eth0_dhcp_conf", "auto eth0\niface eth0 inet dhcp\n");
  root.write("/velmora/dev/conf/eth0_static_conf", std::string(500, '#') + "\n");
  root.write("/etc/network/interfaces", "OLD\n");
  ASSERT_EQ(device_config_setIP("192.168.001.010"), 0);
  ASSERT_EQ(device_config_setSubn("255.255.255.0"), 0);
  ASSERT_EQ(device_config_setGW("192.168.1.1"), 0);
  // Selecting the mode changes no file; setLanConfig writes the files and runs the programs.
  ASSERT_EQ(device_config_setLanConfigMan(), 0);
  EXPECT_EQ(device_config_setLanConfig(), 0);

  const std::string ifplugd = "exec [" + root.path("/etc/init.d/ifplugd.init") + "]";
  // Order: lift both write guards, restore both protections, then stop and start ifplugd.
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "exec [" + root.path("/bin/write_vl") + "]",
                         "exec [" + root.path("/bin/write_root") + "]",
                         "exec [" + root.path("/bin/protect_root") + "]",
                         "exec [" + root.path("/bin/protect_vl") + "]",
                         ifplugd + " [stop]",
                         ifplugd + " [start]",
                     }));
  // At least one virtual second lies between stop and start.
  EXPECT_GE(g_lines.back().ns - g_lines[g_lines.size() - 2].ns, 1000000000ull);
  const std::string stanza =
      "auto eth0\niface eth0 inet static\n   address 192.168.1.10\n   netmask 255.255.255.0\n"
      "   gateway 192.168.1.1\n   post-up /usr/sbin/VL_generateAvahiServices\n";
  // In manual mode the interfaces file is lo_conf followed by the static stanza; eth0_dhcp_conf is
  // not included.
  const std::string interfaces = "auto lo\niface lo inet loopback\n" + stanza;
  // g_interfacesSeen[i] is the file as the i-th exec found it, so the file was written between
  // write_root and protect_root.
  EXPECT_EQ(g_interfacesSeen[1], "OLD\n") << "written after the guards were lifted";
  EXPECT_EQ(g_interfacesSeen[2], interfaces) << "written before they were restored";
  EXPECT_EQ(root.read("/velmora/dev/conf/eth0_static_conf"), stanza);
  EXPECT_EQ(root.read("/etc/network/interfaces"), interfaces);
  EXPECT_EQ(root.read("/velmora/dev/conf/syst_comm_lan_conf"), "MAN\n");
  EXPECT_EQ(root.read("/etc/network/configuration"), "MAN\n");

  // The configured address is the stanza's, also when the live one differs.
  device_config_getLanConfig();
  EXPECT_EQ(device_config_isLanConfigMan(), 1);
  EXPECT_STREQ(device_config_getConfiguredIP(), "192.168.1.10");
}

// Both modes build the interfaces file from lo_conf and eth0_dhcp_conf, replacing a longer old
// file. DHCP needs an explicit setLanConfig, while setDefaultLanConfig applies itself. After the
// loop the mode is AUTO, no static stanza exists, and every command was an exec.
TEST_F(LanTest, DhcpAndAutoUseTheDhcpStanza) {
  root.write("/velmora/dev/conf/lo_conf", "LO\n");
  root.write("/velmora/dev/conf/eth0_dhcp_conf", "DHCP-STANZA\n");
  root.write("/etc/network/interfaces", std::string(500, '#') + "\n");
  struct Case {
    int (*select)(void);
    const char* word;
  };
  for (const Case& c : {Case{device_config_setLanConfigDhcp, "DHCP"}, Case{device_config_setDefaultLanConfig, "AUTO"}}) {
    c.select();
    if (c.select == device_config_setLanConfigDhcp) device_config_setLanConfig();
    EXPECT_EQ(root.read("/velmora/dev/conf/syst_comm_lan_conf"), std::string(c.word) + "\n");
    EXPECT_EQ(root.read("/etc/network/configuration"), std::string(c.word) + "\n");
    EXPECT_EQ(root.read("/etc/network/interfaces"), "LO\nDHCP-STANZA\n");
  }
  EXPECT_EQ(device_config_isLanConfigAuto(), 1);
  EXPECT_FALSE(root.exists("/velmora/dev/conf/eth0_static_conf"));
  for (const std::string& t : texts()) EXPECT_TRUE(startsWith(t, "exec [")) << t;
}

// As cat gave it: a stanza file that is missing adds nothing; none missing
// gives an empty file.
TEST_F(LanTest, MissingStanzaFilesAddNothingToTheInterfaces) {
  struct Case {
    const char* lo;    // null: missing
    const char* dhcp;  // null: missing
    const char* interfaces;
  };
  // Texts without newlines are joined as they stand: "LO" and "DHCP" give "LODHCP".
  for (const Case& c : {Case{nullptr, "DHCP\n", "DHCP\n"}, Case{"LO\n", nullptr, "LO\n"}, Case{nullptr, nullptr, ""},
                        Case{"LO", "DHCP", "LODHCP"}}) {
    for (auto [file, text] :
         {std::pair{"/velmora/dev/conf/lo_conf", c.lo}, std::pair{"/velmora/dev/conf/eth0_dhcp_conf", c.dhcp}}) {
      if (text)
        root.write(file, text);
      else
        std::remove(root.path(file).c_str());
    }
    root.write("/etc/network/interfaces", "OLD\n");
    device_config_setLanConfigDhcp();
    EXPECT_EQ(device_config_setLanConfig(), 0);
    EXPECT_EQ(root.read("/etc/network/interfaces"), c.interfaces);
  }
}

// The record is written directly, bypassing the setters; setLanConfig checks the text itself and
// returns -224 before running anything.
TEST_F(LanTest, RecordTextThatIsNoAddressNeverReachesTheShell) {
  device_config_setLanConfigMan();
  std::strcpy(device_config.ip, "1';reboot;'");
  EXPECT_EQ(device_config_setLanConfig(), -224);
  EXPECT_TRUE(g_lines.empty());
}

// Outside manual mode the live address is reported even when a stanza exists; in manual mode
// without the stanza file the live one is reported too.
TEST_F(LanTest, ConfiguredAddressOutsideManualModeIsTheCurrentOne) {
  g_fakeIp = "10.1.1.9";
  g_fakeMask = "255.255.0.0";
  root.write("/velmora/dev/conf/syst_comm_lan_conf", "DHCP\n");
  root.write("/velmora/dev/conf/eth0_static_conf", "   address 192.168.1.10\n");
  device_config_getLanConfig();
  EXPECT_STREQ(device_config_getConfiguredIP(), "10.1.1.9");
  root.write("/velmora/dev/conf/syst_comm_lan_conf", "MAN\n");
  std::remove(root.path("/velmora/dev/conf/eth0_static_conf").c_str());
  device_config_getLanConfig();
  EXPECT_STREQ(device_config_getConfiguredIP(), "10.1.1.9");
}

// The root's ifconfig answers through the pipe (the installed runners see
// nothing of it); trailing white space goes, the text is cut at size - 1.
TEST_F(LanTest, MacAddressComesFromTheRootsIfconfig) {
  // size counts the terminator: 6 keeps "00:11" and 1 gives ""; output without HWaddr gives "".
  // The 'x' fill shows the terminator is written.
  struct Case {
    const char* output;  // of "ifconfig eth0"
    size_t size;
    const char* mac;
  };
  const Case cases[] = {
      {"eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC  \n          inet addr:10.0.0.5\n", 32,
       "00:11:22:AA:BB:CC"},
      {"eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC  \n", 6, "00:11"},
      {"eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC  \n", 1, ""},
      {"eth0      Link encap:Ethernet\n", 32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The script prints the case's output only when it is called with eth0.
    root.write("/bin/ifconfig", std::string("#!/bin/sh\n[ \"$1\" = eth0 ] && printf '%s' '") + c.output + "'\n");
    ::chmod(root.path("/bin/ifconfig").c_str(), 0755);
    char mac[32];
    std::memset(mac, 'x', sizeof mac);
    EXPECT_EQ(device_config_getMacAddr(mac, c.size), 0);
    EXPECT_STREQ(mac, c.mac);
  }
  // An ifconfig that fails, and a pipe that cannot be started: empty answers.
  root.write("/bin/ifconfig", "#!/bin/sh\nexit 1\n");
  ::chmod(root.path("/bin/ifconfig").c_str(), 0755);
  char mac[32] = "x";
  EXPECT_EQ(device_config_getMacAddr(mac, sizeof mac), 0);
  EXPECT_STREQ(mac, "");
  // After this no pipe can be started; getMacAddr still returns 0.
  shell_end_children(0);
  std::strcpy(mac, "x");
  EXPECT_EQ(device_config_getMacAddr(mac, sizeof mac), 0);
  EXPECT_STREQ(mac, "");
  // The pipe goes around the installed runners, so neither recorder saw anything.
  EXPECT_TRUE(g_lines.empty());
}

}  // namespace

namespace {

// With the query unset, the host's kernel answers: each text must be exactly four dotted numbers,
// and "%c" catches trailing characters, since a count of 5 fails.
TEST_F(LanTest, KernelQueryGivesDottedTextsAndRunsNothingOutside) {
  device_config_setIfaceQuery(nullptr);
  device_config_getLanConfig();
  for (const char* t : {device_config_getIP(), device_config_getSubn(), device_config_getGW()}) {
    unsigned a, b, c, d;
    char rest;
    EXPECT_EQ(std::sscanf(t, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << t;
  }
  // Only the recorder saw the route line (if the host has an eth0 at all).
  for (const Line& l : g_lines) EXPECT_TRUE(startsWith(l.text, "exec [/bin/sh] [-c] [route -n")) << l.text;
}

}  // namespace

namespace {

// The tools' pipelines really run on a root whose path holds shell text (on
// PATH, and the gateway's output file as the shell's argument): no decoy at a
// split point runs and no substitution creates anything.
TEST(LanShell, PipelineOutputReachesAFileOfAHostileRoot) {
  TempRoot base;
  const std::string outer = base.path("/host");
  // The root path holds a space, a quote, ';' and "$(touch x)".
  const std::string hostile = outer + "/a b'c;d$(touch x)/root";
  std::filesystem::create_directories(hostile + "/bin");
  std::filesystem::create_directories(hostile + "/media/ram");
  const std::string decoys = base.path("/decoys");
  // The decoys sit where a command would land if the path were split at the space, or at the quote
  // and ';'; run, either would append to the decoys file.
  for (const std::string& decoy : {outer + "/a", outer + "/a bc"}) {
    std::ofstream(decoy) << "#!/bin/sh\necho \"$0\" >> '" << decoys << "'\n";
    ::chmod(decoy.c_str(), 0755);
  }
  std::ofstream(hostile + "/bin/ifconfig") << "#!/bin/sh\necho 'eth0  Link encap:Ethernet  HWaddr 00:11:22:33:44:55'\n";
  ::chmod((hostile + "/bin/ifconfig").c_str(), 0755);
  std::ofstream(hostile + "/bin/route") << "#!/bin/sh\necho '0.0.0.0  10.0.0.1  0.0.0.0  UG  0 0 0 eth0'\n";
  ::chmod((hostile + "/bin/route").c_str(), 0755);
  // The working directory moves to outer, so any split word would resolve to a decoy; it is
  // restored right after the two calls.
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(outer);
  // From here ifconfig, route and the gateway file are taken from the tree under that path.
  fsroot_set(hostile);
  char mac[32] = "";
  EXPECT_EQ(device_config_getMacAddr(mac, sizeof mac), 0);
  g_fakeIp = "10.0.0.5";
  g_fakeMask = "255.0.0.0";
  device_config_setIfaceQuery(fakeIface);
  device_config_getLanConfig();
  std::filesystem::current_path(here);
  EXPECT_STREQ(mac, "00:11:22:33:44:55");
  EXPECT_STREQ(device_config_getGW(), "10.0.0.1");
  // The gateway file was read and removed, no decoy ran, and the substitution created no x.
  EXPECT_FALSE(std::filesystem::exists(hostile + "/media/ram/gateway")) << "read and removed";
  EXPECT_FALSE(std::filesystem::exists(decoys));
  EXPECT_FALSE(std::filesystem::exists(outer + "/x"));
}

}  // namespace
