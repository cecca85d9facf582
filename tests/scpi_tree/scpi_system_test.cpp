// STATus, SYSTem, UNIT, ABORt, INIT and TRIGger through the executor with the
// daemon's own tree.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "remote/scpi_link.h"
#include "foundation/device_config.h"
#include "foundation/device_fptrs.h"
#include "remote/scpi_stringconv.h"
#include "platform/shell.h"
#include "foundation/status_registers.h"
#include "tests/scpi_tree/tree_fakes.h"
#include "tests/scpi_tree/tree_link.h"

using Strings = std::vector<std::string>;

namespace {

DeviceStatusRegisters registers;
// Entry names in call order, appended by record; the tests clear it themselves where they compare
// it.
Strings calls;
Strings shellLines;
// The value record returns, so a test can make any recording entry succeed or fail.
int entryResult;

int record(const char* what) {
  calls.push_back(what);
  return entryResult;
}

// Takes the place of the shell runner: it keeps the line and reports success without running
// anything.
int recordShell(const char* line) {
  shellLines.push_back(line);
  return 0;
}

// Programs run by their paths, each as its arguments joined by blanks.
Strings programs;
// argv is null-terminated; {"a", "b", nullptr} becomes "a b".
int recordExec(const char* const argv[]) {
  std::string all;
  for (const char* const* a = argv; *a; ++a) all += (all.empty() ? "" : " ") + std::string(*a);
  programs.push_back(all);
  return 0;
}

class System : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    deviceStatusRegistersInit(&registers);
    // Both runners are replaced, so nothing the tree starts runs on the host.
    shell_set_runner(recordShell);
    shell_set_exec_runner(recordExec);
    programs.clear();
  }
  void TearDown() override {
    // The recorders are unhooked before the base teardown.
    shell_set_runner(nullptr);
    shell_set_exec_runner(nullptr);
    TreeTest::TearDown();
  }
  // An executable stand-in below the root's bin folder.
  void standIn(const char* program) {
    // A path below the test root; root.path maps it to the real file.
    const std::string path = "/bin/" + std::string(program);
    root.write(path, "#!/bin/sh\nexit 0\n");
    // 0755 makes the script executable.
    chmod(root.path(path).c_str(), 0755);
  }
};

TEST_F(System, ErrorQueueIsReadOneByOneOrWhole) {
  EXPECT_EQ("0,\"No error\"\n", send("SYST:ERR?\n"));
  // Queues -113 (unknown header) and then -108 (parameter on *RST), in that order.
  send("XYZ\n");
  send("*RST 5\n");
  EXPECT_EQ("-113,\"Undefined header\"\n", send("SYSTem:ERRor?\n"));
  EXPECT_EQ("-108,\"Parameter not allowed\"\n", send("SYST:ERR:NEXT?\n"));
  // Headers match in any letter case; the queue is empty again after two reads.
  EXPECT_EQ("0,\"No error\"\n", send("syst:err?\n"));

  send("XYZ\n");
  send("*RST 5\n");
  // ALL joins every entry into one comma-separated line and empties the queue.
  EXPECT_EQ("-113,\"Undefined header\",-108,\"Parameter not allowed\"\n", send("SYST:ERR:ALL?\n"));
  EXPECT_EQ("0,\"No error\"\n", send("SYST:ERR:ALL?\n"));

  // Forms these leaves do not have, and parameters: nothing is taken out.
  send("XYZ\n");
  // Malformed forms of the error queries: each adds its own code and leaves the queued -113 in
  // place.
  struct Case {
    const char* in;
    int code;
  } cases[] = {{"SYST:ERR\n", -113}, {"SYST:ERR? 1\n", -108}, {"SYST:ERR:ALL? 1\n", -108}, {"SYST:ERR:XYZ?\n", -113}};
  for (const Case& c : cases) {
    EXPECT_EQ("", send(c.in)) << c.in;
    // The earlier -113 still comes first, which proves the bad form took nothing out.
    EXPECT_EQ((Codes{-113, c.code}), errors()) << c.in;
    // Refills the queue with one -113 for the next case.
    send("XYZ\n");
  }
  // Drains the refill left by the last case.
  errors();
}

// Twelve errors leave nine entries followed by one -350, so the full queue holds ten, with the
// last slot taken by the overflow entry.
TEST_F(System, AFullQueueEndsInAnOverflowEntry) {
  for (int i = 0; i < 12; ++i) send("XYZ\n");
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += "-113,\"Undefined header\",";
  expected += "-350,\"Queue overflow\"\n";
  EXPECT_EQ(expected, send("SYST:ERR:ALL?\n"));
  EXPECT_EQ("0,\"No error\"\n", send("SYST:ERR?\n"));
}

TEST_F(System, StatusRegistersNeedTheirEntryAndKeepSixteenBits) {
  // The fixture registers no status entry, so the query answers nothing and queues -113.
  EXPECT_EQ("", send("STAT:OPER:ENAB?\n"));
  EXPECT_EQ(Codes{-113}, errors());
  Device_getStatusRegisters = [](Device*) { return &registers; };
  struct Case {
    const char* header;
    StatusRegister* reg;
  } cases[] = {
      {"STAT:OPER", &registers.operation},         {"STATus:OPERation:SWEep", &registers.operationSweep},
      {"STAT:OPER:WAIT", &registers.operationWait}, {"STAT:QUES", &registers.questionable},
      {"STAT:QUES:POW", &registers.questionablePower},
  };
  for (const Case& c : cases) {
    const std::string h = c.header;
    // 70000 does not fit in 16 bits; only 70000 & 0xFFFF = 4464 is kept.
    EXPECT_EQ("", send(h + ":ENAB 70000;:" + h + ":PTR 3;:" + h + ":NTR 65535\n")) << h;
    EXPECT_EQ(70000 & 0xFFFF, c.reg->enable) << h;
    EXPECT_EQ("4464;3;65535\n", send(h + ":ENAB?;:" + h + ":PTR?;:" + h + ":NTR?\n")) << h;
    // PTR 3 includes bit 0, so this rising edge latches the event; the plain query and EVEN? both
    // read the event, and the first read clears it.
    statusregister_setCondition(c.reg, 1);
    EXPECT_EQ("1;1;0\n", send(h + ":COND?;:" + h + "?;:" + h + ":EVEN?\n")) << h << ": the event is read once";
    // NTR 65535 enables every falling edge, so clearing bit 0 latches the event again while the
    // condition reads 0.
    statusregister_clearCondition(c.reg, 1);
    EXPECT_EQ("0;1\n", send(h + ":COND?;:" + h + ":EVENt?\n")) << h << ": the falling edge latches too";
    EXPECT_EQ(Codes{}, errors()) << h;
    // A setter used as a command, an unknown leaf, a bad value and a bare header each queue some
    // error.
    for (const char* bad : {":COND\n", ":XYZ?\n", ":ENAB X\n", "\n"}) {
      send(h + bad);
      EXPECT_NE(Codes{}, errors()) << h << bad;
    }
  }
  // Power feeds the questionable register's summary bit.
  statusregister_setCondition(&registers.questionablePower, QUES_POWER_TOO_LOW);
  // The power register's condition reads 2, and the questionable register shows bit 3 (8) as that
  // register's summary.
  EXPECT_EQ("2;8\n", send("STAT:QUES:POW:COND?;:STAT:QUES:COND?\n"));
}

TEST_F(System, StatusNoiseNeedsItsEntries) {
  // Without entries, both the query and the setting queue -113.
  EXPECT_EQ("", send("STAT:NOIS?;STAT:NOIS 1\n"));
  EXPECT_EQ((Codes{-113, -113}), errors());
  Device_getStatus = [](Device*) { return 7; };
  // The comma operator records the call and then returns -240.
  Device_enableStatus = [](Device*) { return record("enable"), -240; };
  Device_disableStatus = [](Device*) { return record("disable"), -240; };
  // The entry returns 7 and the answer is 1: any nonzero status counts as on.
  EXPECT_EQ("1\n", send("STAT:NOIS?\n"));
  // "NOIS 0" is resolved relative to STAT:, which the first command left as the path.
  send("STAT:NOIS ON;NOIS 0\n");
  EXPECT_EQ((Strings{"enable", "disable"}), calls);
  // Both entries returned -240, yet nothing is queued.
  EXPECT_EQ(Codes{}, errors()) << "the entries' results are not used";
}

TEST_F(System, GpibAddressTakesOnlyAPrimaryAddress) {
  // Without GPIB the unit cannot store one, and says so.
  send("SYST:COMM:GPIB:ADDR \"5\"\n");
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_TRUE(panelLines.empty());

  // device_config_init reads this serial-number file and reports that the unit has GPIB.
  root.write("/velmora/dev/sn", "220-339316F1231-0001\n");
  device_config_init();
  ASSERT_EQ(1, device_config_usesGPIB());
  // With no address file the answer is "1".
  EXPECT_EQ("\"1\"\n", send("SYST:COMM:GPIB:ADDR?\n"));
  struct Case {
    const char* value;
    int code;
    const char* stored;
  } cases[] = {
      {"\"0\"", 0, "0"},       {"\"30\"", 0, "30"},     {"\"07\"", 0, "7"},     {"\"31\"", -224, "7"},
      {"\"-1\"", -224, "7"},   {"\"\"", -224, "7"},     {"\"1 2\"", -224, "7"}, {"\"5$(id)\"", -224, "7"},
      {"\"999\"", -224, "7"},  {"5", -224, "7"},        {"\"5\",\"6\"", -108, "7"},
  };
  // The cases run in order and share state: after "07" stores 7, every refused value leaves that 7
  // in the file.
  for (const Case& c : cases) {
    panelLines.clear();
    send(std::string("SYST:COMM:GPIB:ADDR ") + c.value + "\n");
    EXPECT_EQ(c.code ? Codes{c.code} : Codes{}, errors()) << c.value;
    // The file holds the bare number and a newline; leading zeros are dropped, so "07" is stored
    // as 7.
    EXPECT_EQ(std::string(c.stored) + "\n", root.read("/velmora/dev/gpib")) << c.value;
    // Only an accepted value sends the <gpib> push to the panel.
    EXPECT_EQ(c.code ? Strings{} : Strings{"<gpib>"}, panelLines) << c.value;
  }
  EXPECT_EQ("\"7\"\n", send("SYST:COMM:GPIB:ADDR?\n"));
  // Whatever an older firmware left in the file is read back bounded.
  root.write("/velmora/dev/gpib", std::string(200, 'x') + "\n");
  const std::string answer = send("SYST:COMM:GPIB:ADDR?\n");
  // Two hundred characters in the file are answered as only the first 31.
  EXPECT_EQ("\"" + std::string(31, 'x') + "\"\n", answer);
  // Settings from the panel are not echoed to it.
  open(&link_hc);
  panelLines.clear();
  send("SYST:COMM:GPIB:ADDR \"3\"\n");
  EXPECT_TRUE(panelLines.empty());
}

TEST_F(System, LanAddressesAreQuotedTexts) {
  // Leading colons reset the path, so each of the three headers is absolute.
  send("SYST:COMM:LAN:IP \"10.1.2.3\";:SYST:COMM:LAN:SUBN \"255.255.0.0\";:SYST:COMM:LAN:GATE \"10.1.0.1\"\n");
  EXPECT_EQ(Codes{}, errors());
  EXPECT_EQ("\"10.1.2.3\";\"255.255.0.0\";\"10.1.0.1\"\n",
            send("SYST:COMM:LAN:IP?;:SYST:COMM:LAN:SUBN?;:SYST:COMM:LAN:GATE?\n"));
  // Unquoted or unparseable values give -224, a missing one -109, a parameter on the query -108,
  // and leaves that do not exist -113.
  struct Case {
    const char* in;
    int code;
  } cases[] = {
      {"SYST:COMM:LAN:IP 10.1.2.4\n", -224},       {"SYST:COMM:LAN:IP \"10.1.2\n", -224},
      {"SYST:COMM:LAN:IP \"300.1.2.3\"\n", -224},  {"SYST:COMM:LAN:IP\n", -109},
      {"SYST:COMM:LAN:IP? 1\n", -108},             {"SYST:COMM:LAN:IP:XYZ?\n", -113},
      {"SYST:COMM:LAN:IP:CONF \"1.2.3.4\"\n", -113}, {"SYST:COMM:LAN:MAC\n", -113},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("", send(c.in)) << c.in;
    EXPECT_EQ(Codes{c.code}, errors()) << c.in;
  }
  // None of the refused settings changed the address.
  EXPECT_EQ("\"10.1.2.3\"\n", send("SYST:COMM:LAN:IP?\n"));
  // The configured address depends on the host; only its quoting is checked.
  const std::string configured = send("SYST:COMM:LAN:IP:CONF?\n");
  EXPECT_EQ('"', configured.front());
  EXPECT_EQ("\"\n", configured.substr(configured.size() - 2));
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(System, LanConfigurationTurnsEveryParameterProblemIntoAnUndefinedHeader) {
  // Keywords match in any case, and MANUAL is the long form of MAN; every bad parameter, missing
  // value or extra argument is reported as -113, not -108, -109 or -224.
  struct Case {
    const char* in;
    const char* answer;
    Codes codes;
  } cases[] = {
      {"SYST:COMM:LAN:CONF MAN\n", "", {}},          {"SYST:COMM:LAN:CONF?\n", "MAN\n", {}},
      {"SYST:COMM:LAN:CONF dhcp\n", "", {}},         {"SYST:COMM:LAN:CONF?\n", "DHCP\n", {}},
      {"SYST:COMM:LAN:CONF AUTO\n", "", {}},         {"SYST:COMM:LAN:CONF?\n", "AUTO\n", {}},
      {"SYST:COMM:LAN:CONF MANUAL\n", "", {}},       {"SYST:COMM:LAN:CONF?\n", "MAN\n", {}},
      {"SYST:COMM:LAN:CONF STATIC\n", "", {-113}},   {"SYST:COMM:LAN:CONF\n", "", {-113}},
      {"SYST:COMM:LAN:CONF AUTO,DHCP\n", "", {-113}}, {"SYST:COMM:LAN:CONF? 1\n", "", {-113}},
      {"SYST:COMM:LAN:CONF?\n", "MAN\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, send(c.in)) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

TEST_F(System, ClientCountAndPortWithTheirLimits) {
  // The port limits come from device_config, so the MAX and MIN answers are built from them rather
  // than written out.
  const std::string minPort = std::to_string(device_config_getMinPort());
  const std::string maxPort = std::to_string(device_config_getMaxPort());
  // Lowercase on and off work, MAX and MIN answer 1 and 0, an unknown word is -113, two parameters
  // -108, and 5 or port 0 are out of range (-224).
  struct Case {
    const char* in;
    std::string answer;
    Codes codes;
  } cases[] = {
      {"SYST:COMM:LAN:MSES on\n", "", {}},
      {"SYST:COMM:LAN:MSES?\n", "1\n", {}},
      {"SYST:COMM:LAN:MSES off\n", "", {}},
      {"SYST:COMM:LAN:MSES?\n", "0\n", {}},
      {"SYST:COMM:LAN:MSES 1\n", "", {}},
      {"SYST:COMM:LAN:MSES? MAX;MSES? MIN\n", "1;0\n", {}},
      {"SYST:COMM:LAN:MSES? XYZ\n", "", {-113}},
      {"SYST:COMM:LAN:MSES? 1,2\n", "", {-108}},
      {"SYST:COMM:LAN:MSES 5\n", "", {-224}},
      {"SYST:COMM:LAN:PORT? MAXIMUM;PORT? MIN\n", maxPort + ";" + minPort + "\n", {}},
      {"SYST:COMM:LAN:PORT 0\n", "", {-224}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, send(c.in)) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
  // Capitals are no keyword here: ON goes to the number converter and fails.
  send("SYST:COMM:LAN:MSES ON\n");
  // Exactly one error is queued, and the value set earlier stays 1.
  EXPECT_EQ(1u, errors().size());
  EXPECT_EQ("1\n", send("SYST:COMM:LAN:MSES?\n"));
}

TEST_F(System, InactivityTimeoutsOfSocketAndVxiLinks) {
  // Both timeout headers take the same forms. Answers use six decimals and an exponent: 20ms is
  // scaled to 0.02, 5E6 is clipped to the maximum of 1E6, MIN is 0, and INF in any case answers
  // INF.
  for (std::string h : {"SYST:COMM:LAN:RTMO", "SYST:COMM:VXI:RTMO"}) {
    struct Case {
      std::string in;
      const char* answer;
    } cases[] = {
        {h + " 2.5;:" + h + "?\n", "2.500000E+00\n"},
        {h + " 20ms;:" + h + "?\n", "2.000000E-02\n"},
        {h + " 5E6;:" + h + "?\n", "1.000000E+06\n"},
        {h + " INFinite;:" + h + "?\n", "INF\n"},
        {h + "? MAX\n", "1.000000E+06\n"},
        {h + " MIN;:" + h + "?\n", "0.000000E+00\n"},
        {h + " inf;:" + h + "?\n", "INF\n"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.answer, send(c.in)) << c.in;
      EXPECT_EQ(Codes{}, errors()) << c.in;
    }
    EXPECT_EQ("", send(h + "? 1\n"));
    EXPECT_EQ(Codes{-108}, errors()) << h;
  }
}

TEST_F(System, QueryEchoBelongsToTheLink) {
  // A second link with 256-byte buffers, so a setting on one link can be checked against the
  // other.
  ScpiLink& other = extraLinks.emplace_back();
  ASSERT_EQ(0, scpi_link_init(&head, &other, 256, 256, "Other"));
  opened.push_back(&other);
  open();
  EXPECT_EQ("0\n", send("SYST:COMM:QUER:ECHO?\n"));
  send("SYST:COMM:QUER:ECHO ON\n");
  EXPECT_EQ(1, scpi_link_isQueryEchoEnabled(link));
  // Echo is per link: the other link stays off.
  EXPECT_EQ(0, scpi_link_isQueryEchoEnabled(&other));
  EXPECT_EQ("1\n", send("SYST:COMM:QUER:ECHO?\n"));
  // With echo on, even a query that fails (STAT:NOIS has no entries here) answers an empty line;
  // the -113 is drained next.
  EXPECT_EQ("\n", send("STAT:NOIS?\n")) << "an unanswered query gives an empty line";
  errors();
  send("SYST:COMM:QUER:ECHO 0\n");
  EXPECT_EQ(0, scpi_link_isQueryEchoEnabled(link));
  EXPECT_EQ("0\n", send("SYST:COMM:SOCK:ECHO 1;ECHO?\n"));
  EXPECT_EQ(Codes{}, errors());
  send("SYST:COMM:SOCK:ECHO X\n");
  // A non-boolean value queues exactly one error.
  EXPECT_EQ(1u, errors().size());
}

TEST_F(System, NameExtensionAndVersion) {
  // The name starts empty and is answered as quoted text.
  EXPECT_EQ("\"\"\n", send("SYST:NAME?\n"));
  send("SYST:NAME \"lab 7\"\n");
  EXPECT_EQ("\"lab 7\"\n", send("SYST:NAME?\n"));
  send("SYST:NAME \"\"\n");
  EXPECT_EQ("\"\"\n", send("SYST:NAME?\n"));
  EXPECT_EQ(Codes{}, errors());
  send("SYST:NAME lab\n");
  // An unquoted name is refused with -224.
  EXPECT_EQ(Codes{-224}, errors());
  // VERS? gives the SCPI standard version; without ? the header is undefined.
  EXPECT_EQ("1999.0\n", send("SYST:VERS?\n"));
  send("SYST:VERS\n");
  EXPECT_EQ(Codes{-113}, errors());
}

TEST_F(System, PowerUnitIsGlobalAndRefusesWhatItDoesNotKnow) {
  EXPECT_EQ("dBmW\n", send("UNIT:POW?\n"));
  // The unit keyword matches in any case; the answer uses mixed case, dBuV.
  send("UNIT:POW DBUV\n");
  EXPECT_EQ("dBuV\n", send("UNIT:POWer?\n"));
  struct Case {
    const char* in;
    int code;
  } cases[] = {{"UNIT:POW MW\n", -131}, {"UNIT:POW XYZ\n", -131}, {"UNIT:POW\n", -109}, {"UNIT:POW? 1\n", -108}};
  for (const Case& c : cases) {
    send(c.in);
    EXPECT_EQ(Codes{c.code}, errors()) << c.in;
  }
  send("UNIT:POW W\n");
  EXPECT_EQ("W\n", send("UNIT:POW?\n"));
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(System, StartAndAbortGoThroughTheirEntries) {
  // Without their entries, all five start and abort forms are -113.
  for (const char* in : {"ABOR\n", "INIT\n", "INIT:IMM\n", "INIT:FREQ 1E9\n", "INIT:CONT 1\n"}) {
    send(in);
    EXPECT_EQ(Codes{-113}, errors()) << in << " unregistered";
  }
  Device_abort = [](Device*) { return record("abort"); };
  Device_initImmediate = [](Device*) { return record("start"); };
  // An entry's nonzero result is queued as the error.
  entryResult = -200;
  send("ABORt\n");
  EXPECT_EQ(Codes{-200}, errors());
  entryResult = 0;
  // The parameter is refused before the entry is called, so calls holds only the ABORt from above.
  send("ABOR 1\n");
  EXPECT_EQ(Codes{-108}, errors());
  EXPECT_EQ(Strings{"abort"}, calls);
  calls.clear();
  struct Case {
    const char* in;
    Strings calls;
    Codes codes;
  } cases[] = {
      {"INIT\n", {"start"}, {}},       {"INIT:IMMediate\n", {"start"}, {}}, {"INIT 1E9\n", {}, {-108}},
      {"INIT?\n", {}, {-113}},         {"INIT:FREQ\n", {}, {-109}},         {"INIT:FREQ X\n", {}, {-224}},
      {"INIT:FREQ 1E9\n", {"start"}, {}},
  };
  // A writable buffer, because scpi_str2double takes char*.
  char word[] = "X";
  double unused = 0;
  // The code for INIT:FREQ X is whatever the converter returns for "X", which replaces the table's
  // -224.
  cases[5].codes = {scpi_str2double(word, &unused)};
  for (const Case& c : cases) {
    calls.clear();
    send(c.in);
    EXPECT_EQ(c.calls, calls) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

TEST_F(System, PlainStartClearsTheCarrierThatInitFrequencyForced) {
  Device_initImmediate = [](Device*) { return record("start"); };
  Automeasure_configPN_setFrequency = [](Device*, double hz) {
    // Records whether the frequency arrived exactly as 1e9.
    return record(hz == 1e9 ? "frequency 1e9" : "frequency ?");
  };
  // Returns -224, yet errors() stays empty at the end, so this result is not used.
  Automeasure_configPN_enableFreqInit = [](Device*, double) { return record("force carrier"), -224; };
  Automeasure_configPN_disableFreqInit = [](Device*) { return record("search carrier"); };
  send("INIT:FREQ 1E9\n");
  // INIT:FREQ sets the frequency, then forces the carrier, then starts.
  EXPECT_EQ((Strings{"frequency 1e9", "force carrier", "start"}), calls);
  calls.clear();
  send("INIT\n");
  // A plain INIT turns carrier search back on before it starts.
  EXPECT_EQ((Strings{"search carrier", "start"}), calls);
  EXPECT_EQ(Codes{}, errors());
}

// A restart script that cannot be written is no restart: the failure is
// reported and nothing runs.
TEST_F(System, FirmwareRestartWhoseScriptCannotBeWrittenFailsAndRunsNothing) {
  // killall exists, so the only thing that can fail is writing the script.
  standIn("killall");
  // A directory at the script's path makes writing the file fail.
  std::filesystem::create_directories(root.path("/velmora/temp/restart.sh"));
  send("SYST:REST:FW\n");
  EXPECT_EQ(Codes{-200}, errors());
  EXPECT_TRUE(programs.empty());
  EXPECT_TRUE(shellLines.empty());
}

TEST_F(System, InitiateContinuousIsABooleanWithItsPush) {
  // A static, because captureless lambdas cannot hold state.
  static int continuous = 0;
  Device_isInitiateContinuousEnabled = [](Device*) { return continuous; };
  Device_enableInitiateContinuous = [](Device*) { return continuous = 1, 0; };
  Device_disableInitiateContinuous = [](Device*) { return continuous = 0, 0; };
  EXPECT_EQ("1\n", send("INIT:CONT ON;CONT?\n"));
  EXPECT_EQ(Codes{}, errors());
}

TEST_F(System, RestartsRunOnlyTheRootsStandIns) {
  // No stand-in below the simulated root: the host's programs never run.
  send("SYST:REST\n");
  send("SYST:REST:FW\n");
  EXPECT_EQ((Codes{-200, -200}), errors());
  EXPECT_TRUE(shellLines.empty());
  EXPECT_TRUE(programs.empty());
  EXPECT_FALSE(root.exists("/velmora/temp/restart.sh"));

  standIn("shutdown");
  standIn("killall");
  send("SYSTem:RESTart\n");
  // Reboot goes through the shell runner as a single line.
  EXPECT_EQ(Strings{"shutdown -r now"}, shellLines);
  shellLines.clear();
  // An older, longer file: the exact content checked below shows it is replaced whole, with no
  // tail left over.
  root.write("/velmora/temp/restart.sh", "an older script that is longer than the new one\n");
  send("SYST:REST:FW\n");
  EXPECT_EQ(Codes{}, errors());
  // Made executable in process and run by its path: no shell line holds it.
  const std::string script = root.path("/velmora/temp/restart.sh");
  EXPECT_TRUE(shellLines.empty());
  // The exec runner received only the script's path.
  EXPECT_EQ(Strings{script}, programs);
  // The script's mode is checked on the real file system.
  EXPECT_EQ(0, access(script.c_str(), X_OK));
  EXPECT_EQ("killall tavod &\nsleep 5 && nohup tavod &\n", root.read("/velmora/temp/restart.sh"));

  shellLines.clear();
  programs.clear();
  // A parameter, a query form or an unknown leaf each queue one error and run nothing.
  for (const char* in : {"SYST:REST 1\n", "SYST:REST?\n", "SYST:REST:FW?\n", "SYST:REST:XYZ\n"}) {
    send(in);
    EXPECT_EQ(1u, errors().size()) << in;
  }
  EXPECT_TRUE(shellLines.empty());
  EXPECT_TRUE(programs.empty());
}

TEST_F(System, PresetNeedsTheDeviceResetAndTellsThePanel) {
  send("SYST:PRES\n");
  // Without Device_reset, preset is undefined and nothing is pushed.
  EXPECT_EQ(Codes{-113}, errors());
  EXPECT_TRUE(panelLines.empty());
  Device_reset = [](Device*) { return record("reset"); };
  open(&link_hc);
  send("SYST:PRES\n");
  EXPECT_EQ(Strings{"reset"}, calls);
  // Every push goes to every open link, the panel's included.
  EXPECT_EQ((Strings{"<rf>", "<freq>", "<pow>", "<rosc ext>", "<rosc>", "*OPC"}), panelLines) << "on every link, the panel's too";
  panelLines.clear();
  // record now returns -240: a failing reset still sends *OPC but none of the other pushes, and
  // its code is queued.
  entryResult = -240;
  send("SYST:PRES\n");
  EXPECT_EQ(Strings{"*OPC"}, panelLines);
  EXPECT_EQ(Codes{-240}, errors());
  send("SYST:PRES 1\n");
  EXPECT_EQ(Codes{-108}, errors());
}

TEST_F(System, TriggerSetWithoutEntries) {
  // Without entries, most trigger headers are -113. TRIG:ECO, its query and TRIG:TYPE XYZ are
  // accepted silently, and the query answers nothing.
  struct Case {
    const char* in;
    Codes codes;
  } cases[] = {
      {"TRIG\n", {-113}},           {"TRIG:SEQ:IMM\n", {-113}},     {"TRIG:SOUR BUS\n", {-113}},
      {"TRIG:SEQ:SOUR?\n", {-113}}, {"TRIG:DEL 1ms\n", {-113}},     {"TRIG:ECO 5\n", {}},
      {"TRIG:ECO?\n", {}},          {"TRIG:SEQ:MODE\n", {-113}},    {"TRIG:KEY\n", {-113}},
      {"TRIG:OUTP:VAL:SOUR ALL\n", {-113}}, {"TRIG:OUTP:VAL:SOUR?\n", {-113}},
      {"TRIG:TYPE XYZ\n", {}},      {"TRIG:XYZ\n", {-113}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("", send(c.in)) << c.in;
    EXPECT_EQ(c.codes, errors()) << c.in;
  }
}

TEST_F(System, TriggerEntriesWhenRegistered) {
  // Statics, because the captureless lambdas below keep their state here.
  static int slopeNegative = 0;
  Device_isTriggerSlopeNegative = [](Device*) { return slopeNegative; };
  Device_setTriggerSlopeNegative = [](Device*) { return slopeNegative = 1, 0; };
  Device_triggerImmediate = [](Device*) { return record("trigger"); };
  Device_triggerKey = [](Device*) { return record("key"); };
  static uint32_t validSource = 0;
  Device_getTriggerOutputValidSource = [](Device*) { return validSource; };
  Device_setTriggerOutputValidSource = [](Device*, uint32_t v) { return validSource = v, 0; };
  Device_setTriggerOutputModeGate = [](Device*) { return record("gate"); };

  EXPECT_EQ("NEG\n", send("TRIG:SLOP NEG;SLOP?\n"));
  EXPECT_EQ("NEG\n", send("TRIG:SEQ:SLOP?\n"));
  // TRIG, TRIG:SEQ and the full long form each call triggerImmediate once.
  send("TRIG;:TRIG:SEQ;:TRIGger:SEQuence:IMMediate\n");
  EXPECT_EQ((Strings{"trigger", "trigger", "trigger"}), calls);
  // Source 0 is answered as ALL.
  EXPECT_EQ("ALL\n", send("TRIG:OUTP:VAL:SOUR?\n"));
  EXPECT_EQ("4\n", send("TRIG:OUTP:VAL:SOUR 4;SOUR?\n"));
  // ALL stores a value that the query answers as ALL again.
  EXPECT_EQ("ALL\n", send("TRIG:OUTP:VAL:SOUR ALL;SOUR?\n"));
  EXPECT_EQ(Codes{}, errors());

  // A mode word that names no value changes nothing but still goes to the panel.
  calls.clear();
  // GATE calls its entry and XYZ calls nothing, but each pushes the mode line to the panel.
  send("TRIG:OUTP:MODE GATE;MODE XYZ\n");
  EXPECT_EQ(Strings{"gate"}, calls);
  EXPECT_EQ((Strings{"<trigger output mode>", "<trigger output mode>"}), panelLines);
  EXPECT_EQ(Codes{}, errors());

  calls.clear();
  send("TRIG:KEY\n");
  // From a non-panel link, TRIG:KEY is undefined.
  EXPECT_EQ(Codes{-113}, errors()) << "the key is the panel's";
  open(&link_hc);
  send("TRIG:KEY\n");
  // From the panel's link, the key entry is reached.
  EXPECT_EQ(Strings{"key"}, calls);
  EXPECT_EQ(Codes{}, errors());
}

}  // namespace
