// The second root group: STATus, SYSTem, UNIT, ABORt, INIT and TRIGger.
// The walk reaches it with the error at -113; a leaf that decides nothing
// leaves it there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "foundation/scpi_errors.h"
#include "remote/scpi_link.h"
#include "foundation/device_config.h"
#include "foundation/hcupdate.h"
#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_tree.h"
#include "foundation/status_registers.h"
#include "remote/vl_vxi_links.h"
#include "remote/vlsocket.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"

namespace {

// Name of the process the restart script kills and starts again five seconds later.
constexpr const char* kDaemonName = "tavod";
// Script path below the file-system root. SYSTem:RESTart:FW writes it, and the leftover removal at
// the end of this file is given it.
constexpr const char* kRestartScript = "/velmora/temp/restart.sh";
// Highest GPIB primary address that SYSTem:COMMunicate:GPIB:ADDRess accepts.
constexpr int kGpibMaxAddress = 30;

bool isSetting(const ScpiWalk* w) { return w->kind == SCPI_KIND_SETTING; }



// One parameter in double quotes; the text between them.
bool quotedParameter(ScpiWalk* w, char** text) {
  // False with the error from the parameter count or from the string conversion.
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return false;
  w->error = scpi_str2chararray(p, text);
  return w->error == 0;
}

// The parameter is this one word (a query's cursor may start with blanks).
bool parameterIs(const ScpiWalk* w, const char* word) {
  // A null cursor never matches. Only spaces and tabs are skipped before the word is compared.
  const char* p = w->cursor;
  while (p && (*p == ' ' || *p == '\t')) ++p;
  return p && scpi_isParam(word, p);
}

// Null text is answered as an empty pair of quotes.
void answerQuoted(ScpiWalk* w, const char* text) { w->error = scpi_tree_answer(w, "\"%s\"", text ? text : ""); }

// ---- STATus ---------------------------------------------------------------

StatusRegister* pickRegister(ScpiWalk* w, StatusRegister DeviceStatusRegisters::*which) {
  // With registered status registers, the member named by the template argument is used. Otherwise
  // only list mode gets a dummy, and a null return leaves the leaf undecided.
  if (DEVICE_REGISTERED(Device_getStatusRegisters)) {
    if (DeviceStatusRegisters* regs = Device_getStatusRegisters(w->device)) return &(regs->*which);
  }
  // The listing only needs the keywords; nothing is read or written.
  static StatusRegister listing;
  return scpiListMode ? &listing : nullptr;
}

template <StatusRegister DeviceStatusRegisters::*Which>
void statusRegister(ScpiWalk* w) {
  StatusRegister* reg = pickRegister(w, Which);
  if (!reg) return;
  scpi_node_status_registers(&w->error, w->kind, w->cursor, w->answer, w->answerSize, &w->answerLength, w->link,
                             reg);
}

void statusNoise(ScpiWalk* w) {
  // The query needs Device_getStatus, and the setting needs both the enable and the disable
  // entries. When one is missing, the error stays as the walk set it.
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getStatus)) return;
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answerText(w, Device_getStatus(w->device) ? "1" : "0");
    return;
  }
  if (!DEVICE_REGISTERED(Device_enableStatus) || !DEVICE_REGISTERED(Device_disableStatus)) return;
  char* p = nullptr;
  int on = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = scpi_str2bool(p, &on);
  if (w->error != 0) return;
  if (on)
    Device_enableStatus(w->device);
  else
    Device_disableStatus(w->device);
}

// ---- SYSTem:COMMunicate ---------------------------------------------------

// Only a GPIB primary address is stored: the file feeds the GPIB link.
bool gpibAddress(const char* text, int* address) {
  // One or two digits and nothing else, at most 30. "7" and "07" give 7, while "31", "-1" and
  // "123" are refused.
  const size_t n = std::strlen(text);
  if (n == 0 || n > 2 || std::strspn(text, "0123456789") != n) return false;
  *address = std::atoi(text);
  return *address <= kGpibMaxAddress;
}

void gpibAddr(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    char text[32] = "";
    w->error = device_config_getGPIBaddr(text, sizeof text);
    if (w->error == 0) answerQuoted(w, text);
    return;
  }
  char* text = nullptr;
  if (!quotedParameter(w, &text)) return;
  int address = 0;
  if (!gpibAddress(text, &address)) {
    w->error = kScpiIllegalParameterValue;
    return;
  }
  // The address is stored in canonical form, so "07" is written as "7".
  char canonical[12];
  std::snprintf(canonical, sizeof canonical, "%d", address);
  w->error = device_config_setGPIBaddr(canonical);
}

void lanConfig(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    // A parameter on the query, or a mode that is none of the three, leaves the error untouched.
    // So does an unknown word in the setting below.
    if (_scpi_getParameters(w->cursor, 0) != 0) return;
    if (device_config_isLanConfigAuto())
      w->error = scpi_tree_answerText(w, "AUTO");
    else if (device_config_isLanConfigDhcp())
      w->error = scpi_tree_answerText(w, "DHCP");
    else if (device_config_isLanConfigMan())
      w->error = scpi_tree_answerText(w, "MAN");
    return;
  }
  char* p = nullptr;
  if (_scpi_getParameters(w->cursor, 1, &p) != 0) return;
  if (scpi_isParam("AUTO", p))
    w->error = device_config_setLanConfigAuto();
  else if (scpi_isParam("DHCP", p))
    w->error = device_config_setLanConfigDhcp();
  else if (scpi_isParam("MANual", p))
    w->error = device_config_setLanConfigMan();
}

void lanDefault(ScpiWalk* w) { w->error = device_config_setDefaultLanConfig(); }
void lanRestart(ScpiWalk* w) { w->error = device_config_setLanConfig(); }

// Pushed whichever link asked, the panel's own included.
void lock(ScpiWalk* w) {
  // Always succeeds.
  hcupdate_lock();
  w->error = 0;
}
void release(ScpiWalk* w) {
  hcupdate_release();
  w->error = 0;
}

// Shared by gateway, IP and subnet. The query answers the getter's text in double quotes, and the
// setting passes the unquoted text to the setter.
void addressSetting(ScpiWalk* w, const char* (*get)(void), int (*set)(const char*)) {
  if (scpi_tree_isQuery(w)) {
    if (scpi_tree_noParameter(w)) answerQuoted(w, get());
    return;
  }
  char* text = nullptr;
  if (quotedParameter(w, &text)) w->error = set(text);
}

void lanGateway(ScpiWalk* w) { addressSetting(w, device_config_getGW, device_config_setGW); }
void lanIp(ScpiWalk* w) { addressSetting(w, device_config_getIP, device_config_setIP); }
void lanSubnet(ScpiWalk* w) { addressSetting(w, device_config_getSubn, device_config_setSubn); }

void lanIpConfigured(ScpiWalk* w) { answerQuoted(w, device_config_getConfiguredIP()); }

// The getter's return value is ignored. The buffer starts empty, so a getter that writes nothing
// leaves an empty text for the conversion.
void lanMac(ScpiWalk* w) {
  char mac[32] = "";
  device_config_getMacAddr(mac, sizeof mac);
  w->error = scpi_chararray2str(mac, w->answer, w->answerSize, &w->answerLength);
}

// Query: the value, or with MINimum/MAXimum a limit (another word: -113).
void intQuery(ScpiWalk* w, int (*get)(void), int (*minimum)(void), int (*maximum)(void)) {
  // With one parameter, the undefined-header error is preset, and only MINimum or MAXimum replace
  // it. So PORT? MAX answers the maximum, while PORT? 5 fails.
  if (_scpi_getParameters(w->cursor, 0) == 0) {
    w->error = scpi_tree_answer(w, "%d", get());
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = kScpiUndefinedHeader;
  if (scpi_isParam("MINimum", p))
    w->error = scpi_tree_answer(w, "%d", minimum());
  else if (scpi_isParam("MAXimum", p))
    w->error = scpi_tree_answer(w, "%d", maximum());
}

void lanMses(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    intQuery(w, device_config_getMses, device_config_getMinMses, device_config_getMaxMses);
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  int value = 0;
  // Lower-case on and off are compared exactly. Any other text, upper-case ON included, goes
  // through the integer conversion.
  if (std::strcmp(p, "on") == 0)
    value = 1;
  else if (std::strcmp(p, "off") == 0)
    value = 0;
  else if ((w->error = scpi_str2int(p, &value)) != 0)
    return;
  w->error = device_config_setMses(value);
}

void lanPort(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    intQuery(w, device_config_getPort, device_config_getMinPort, device_config_getMaxPort);
    return;
  }
  char* p = nullptr;
  int value = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = scpi_str2int(p, &value);
  if (w->error == 0) w->error = device_config_setPort(value);
}

// An inactivity time-out of one link family: seconds through the time
// handler, or INFinite.
struct Timeout {
  double* (*get)(Device*);
  double* (*minimum)(Device*);
  double* (*maximum)(Device*);
  int (*set)(Device*, const double*);
  int (*isInfinite)(Device*);
  int (*setInfinite)(Device*);
};

// The INF answer applies only to a query without MINimum or MAXimum, so RTMO? MAX still answers
// the numeric limit while the time-out is infinite. A setting of INFinite bypasses the time
// handler, and everything else goes to scpi_node_time.
void timeout(ScpiWalk* w, const Timeout& t) {
  const bool limit = parameterIs(w, "MINimum") || parameterIs(w, "MAXimum");
  if (scpi_tree_isQuery(w) && !limit && t.isInfinite(w->device)) {
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answerText(w, "INF");
    return;
  }
  if (isSetting(w) && parameterIs(w, "INFinite")) {
    w->error = t.setInfinite(w->device);
    return;
  }
  scpi_node_time(SCPI_NODE_ARGS(w), t.get, t.minimum, t.maximum, t.set);
}

void lanTimeout(ScpiWalk* w) {
  static constexpr Timeout socket{Vlsocket_getInactivityTimeout,        Vlsocket_getInactivityTimeoutMin,
                                  Vlsocket_getInactivityTimeoutMax,     Vlsocket_setInactivityTimeout,
                                  Vlsocket_isInactivityTimeoutInfinite, Vlsocket_setInactivityTimeoutInfinite};
  timeout(w, socket);
}

void vxiTimeout(ScpiWalk* w) {
  static constexpr Timeout vxi{vl_vxi_getInactivityTimeout,        vl_vxi_getInactivityTimeoutMin,
                               vl_vxi_getInactivityTimeoutMax,     vl_vxi_setInactivityTimeout,
                               vl_vxi_isInactivityTimeoutInfinite, vl_vxi_setInactivityTimeoutInfinite};
  timeout(w, vxi);
}

void queryEcho(ScpiWalk* w) {
  // Echo is switched per link, and the query answers that link's state as a boolean.
  if (scpi_tree_isQuery(w)) {
    if (scpi_tree_noParameter(w)) w->error = scpi_bool2str(scpi_link_isQueryEchoEnabled(w->link), w->answer, w->answerSize,
                                                  &w->answerLength);
    return;
  }
  char* p = nullptr;
  int on = 0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = scpi_str2bool(p, &on);
  if (w->error != 0) return;
  if (on)
    scpi_link_enableQueryEcho(w->link);
  else
    scpi_link_disableQueryEcho(w->link);
}

// Kept for clients that switch it; the socket never echoes.
void socketEcho(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answerText(w, "0");
    return;
  }
  char* p = nullptr;
  int on = 0;
  // The boolean is parsed only to check the parameter, and its value is discarded.
  if (scpi_tree_oneParameter(w, &p)) w->error = scpi_str2bool(p, &on);
}

// ---- SYSTem ---------------------------------------------------------------

void errorAll(ScpiWalk* w) {
  // Reads the global parser context that scpi_parser_init sets, so one queue serves every link and
  // must exist before these queries run.
  w->error = scpi_getAndClearWholeErrorQueue(&parser->errorQueue, w->answer, w->answerSize, &w->answerLength);
}

void errorNext(ScpiWalk* w) {
  w->error = scpi_popErrorQueue(&parser->errorQueue, nullptr, w->answer, w->answerSize, &w->answerLength);
}

void name(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (scpi_tree_noParameter(w)) answerQuoted(w, device_config_getModelNameExt());
    return;
  }
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  char* text = nullptr;
  // Two quotes with nothing between them name the empty string. p + 2 then points at the
  // terminating null of "", and the conversion is skipped.
  if (std::strcmp(p, "\"\"") == 0) {
    text = p + 2;  // the empty name
  } else if ((w->error = scpi_str2chararray(p, &text)) != 0) {
    return;
  }
  w->error = device_config_setModelNameExt(text);
}

void preset(ScpiWalk* w) {
  // Only the setting form with a registered Device_reset proceeds. Five panel pushes follow a
  // successful reset, and the remote OPC push follows whenever the parameter check passed.
  if (!DEVICE_REGISTERED(Device_reset) || !isSetting(w)) return;
  if (!scpi_tree_noParameter(w)) return;
  w->error = vlspiReset();
  if (w->error == 0) w->error = Device_reset(w->device);
  if (w->error == 0) {
    for (int (*p)(Device*) : {hcupdate_rfOutputState, hcupdate_frequencyFixed, hcupdate_powerFixed,
                              hcupdate_roscExtFreq, hcupdate_roscSour})
      p(w->device);
  }
  hcupdate_remoteOPC();
}

// Under a simulated root a service command runs only against the root's own
// stand-in, never the host's program of that name.
bool standInPresent(const char* program) {
  // An empty root means the real system, where the program runs as it is. Otherwise the program
  // must be executable in one of four directories below the root.
  const std::string& root = fsroot_get();
  if (root.empty()) return true;
  for (const char* dir : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/"})
    if (access((root + dir + program).c_str(), X_OK) == 0) return true;
  printd("scpi_parser(): no stand-in of %s below %s, not run\n", program, root.c_str());
  return false;
}

void restart(ScpiWalk* w) {
  if (!standInPresent("shutdown")) {
    w->error = kScpiExecutionError;
    return;
  }
  // The command text is constant, so nothing from the root enters this shell line.
  vlstuffSystem("shutdown -r now");
}

void restartFirmware(ScpiWalk* w) {
  if (!standInPresent("killall")) {
    w->error = kScpiExecutionError;
    return;
  }
  const std::string script = fsroot_path(kRestartScript);
  VlFileReplace out(script);
  // The script counts as written only when both lines print and the commit returns 0. The first
  // line kills the daemon in the background, and the second starts it again five seconds later
  // under nohup.
  const bool written = out.file() && std::fprintf(out.file(), "killall %s &\n", kDaemonName) > 0 &&
                       std::fprintf(out.file(), "sleep 5 && nohup %s &\n", kDaemonName) > 0;
  if (!written || out.commit() != 0) {
    w->error = kScpiExecutionError;
    return;
  }
  printd("running shell script to restart firmware.\n");
  // chmod +x in process, and the script run by its path: the root's path
  // never goes into a shell line.
  struct stat st {};
  // Adds the execute bits for owner, group and others and keeps every other mode bit, so 0644
  // becomes 0755. A failed stat leaves the mode unchanged.
  if (stat(script.c_str(), &st) == 0) chmod(script.c_str(), (st.st_mode & 07777) | 0111);
  const char* const argv[] = {script.c_str(), nullptr};
  vlstuffExec(argv);
}

void version(ScpiWalk* w) { w->error = scpi_tree_answerText(w, "1999.0"); }

// ---- UNIT, ABORt, INIT ----------------------------------------------------

void unitPower(ScpiWalk* w) {
  // The query takes no parameter, and the setting hands its one parameter unchanged to the unit
  // parser.
  if (scpi_tree_isQuery(w)) {
    if (!scpi_tree_noParameter(w)) return;
    char unit[16];
    w->error = scpi_unit_getPowerUnit(unit, nullptr);
    if (w->error == 0) w->error = scpi_tree_answerText(w, unit);
    return;
  }
  char* p = nullptr;
  if (scpi_tree_oneParameter(w, &p)) w->error = scpi_unit_setPowerUnit(p);
}

// An event whose entry must be registered before anything is checked.
void registeredEvent(ScpiWalk* w, int (*entry)(Device*)) {
  // An unregistered entry leaves the leaf undecided. A registered entry is called for a
  // parameter-free event, and its result becomes the error.
  if (!DEVICE_REGISTERED(entry)) return;
  if (scpi_tree_noParameter(w)) w->error = entry(w->device);
}

void abortLeaf(ScpiWalk* w) { registeredEvent(w, Device_abort); }

// A plain start measures with the carrier search again: a carrier forced by
// INIT:FREQuency holds for that start only.
void initImmediate(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_initImmediate)) return;
  if (!scpi_tree_noParameter(w)) return;
  if (DEVICE_REGISTERED(Automeasure_configPN_disableFreqInit)) Automeasure_configPN_disableFreqInit(w->device);
  w->error = Device_initImmediate(w->device);
}

void initFrequency(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_initImmediate)) return;
  char* p = nullptr;
  double hz = 0.0;
  if (!scpi_tree_oneParameter(w, &p)) return;
  w->error = scpi_str2double(p, &hz);
  if (w->error != 0) return;
  // The frequency is stored and the forced carrier enabled before the start, so the start that
  // follows measures at it. Each hook runs only when registered.
  if (DEVICE_REGISTERED(Automeasure_configPN_setFrequency)) Automeasure_configPN_setFrequency(w->device, hz);
  if (DEVICE_REGISTERED(Automeasure_configPN_enableFreqInit)) Automeasure_configPN_enableFreqInit(w->device, hz);
  w->error = Device_initImmediate(w->device);
}

void initContinuous(ScpiWalk* w) {
  scpi_node_bool(SCPI_NODE_ARGS(w), Device_isInitiateContinuousEnabled, Device_enableInitiateContinuous,
                 Device_disableInitiateContinuous);
}

// ---- TRIGger --------------------------------------------------------------

constexpr ScpiEnumValue kOutputModes[] = {
    {"NORMal", "NORM", &Device_isTriggerOutputModeNormal, &Device_setTriggerOutputModeNormal},
    {"POINt", "POIN", &Device_isTriggerOutputModePoint, &Device_setTriggerOutputModePoint},
    {"GATE", "GATE", &Device_isTriggerOutputModeGate, &Device_setTriggerOutputModeGate},
    {"VALid", "VAL", &Device_isTriggerOutputModeValid, &Device_setTriggerOutputModeValid},
    {"SYSRef", "SYSR", &Device_isTriggerOutputModeSysref, &Device_setTriggerOutputModeSysref},
};
// Each row pairs a keyword and its short form with the device's test and setter, as in the table
// above.
constexpr ScpiEnumValue kOutputPolarities[] = {
    {"NORMal", "NORM", &Device_isTriggerOutputPolarityNormal, &Device_setTriggerOutputPolarityNormal},
    {"INVerted", "INV", &Device_isTriggerOutputPolarityInverted, &Device_setTriggerOutputPolarityInverted},
};
constexpr ScpiEnumValue kSlopes[] = {
    {"POSitive", "POS", &Device_isTriggerSlopePositive, &Device_setTriggerSlopePositive},
    {"NEGative", "NEG", &Device_isTriggerSlopeNegative, &Device_setTriggerSlopeNegative},
    {"PN", "PN", &Device_isTriggerSlopePositiveNegative, &Device_setTriggerSlopePositiveNegative},
    {"NP", "NP", &Device_isTriggerSlopeNegativePositive, &Device_setTriggerSlopeNegativePositive},
};
constexpr ScpiEnumValue kSources[] = {
    {"IMMediate", "IMM", &Device_isTriggerSourceImmediate, &Device_setTriggerSourceImmediate},
    {"KEY", "KEY", &Device_isTriggerSourceKey, &Device_setTriggerSourceKey},
    {"EXTernal", "EXT", &Device_isTriggerSourceExternal, &Device_setTriggerSourceExternal},
    {"BUS", "BUS", &Device_isTriggerSourceBus, &Device_setTriggerSourceBus},
};
constexpr ScpiEnumValue kTypes[] = {
    {"NORMal", "NORM", &Device_isTriggerTypeNormal, &Device_setTriggerTypeNormal},
    {"GATE", "GATE", &Device_isTriggerTypeGate, &Device_setTriggerTypeGate},
    {"POINt", "POIN", &Device_isTriggerTypePoint, &Device_setTriggerTypePoint},
};

void outputMode(ScpiWalk* w) { scpi_tree_enumeration(w, kOutputModes, 0); }
void outputPolarity(ScpiWalk* w) { scpi_tree_enumeration(w, kOutputPolarities, 0); }
void slope(ScpiWalk* w) { scpi_tree_enumeration(w, kSlopes, 0); }
void source(ScpiWalk* w) { scpi_tree_enumeration(w, kSources, 0); }
void type(ScpiWalk* w) { scpi_tree_enumeration(w, kTypes, 0); }

void validSource(ScpiWalk* w) {
  // A valid source of 0 stands for ALL in both directions: the query answers ALL for 0, and ALL as
  // a setting writes 0. Other values go through the unsigned node.
  if (scpi_tree_isQuery(w) && DEVICE_REGISTERED(Device_getTriggerOutputValidSource) &&
      Device_getTriggerOutputValidSource(w->device) == 0) {
    if (scpi_tree_noParameter(w)) w->error = scpi_tree_answerText(w, "ALL");
    return;
  }
  if (isSetting(w) && parameterIs(w, "ALL")) {
    if (DEVICE_REGISTERED(Device_setTriggerOutputValidSource))
      w->error = Device_setTriggerOutputValidSource(w->device, 0);
    return;
  }
  scpi_node_uint32(SCPI_NODE_ARGS(w), Device_getTriggerOutputValidSource, Device_getTriggerOutputValidSourceMin,
                   Device_getTriggerOutputValidSourceMax, Device_setTriggerOutputValidSource);
}

void triggerKey(ScpiWalk* w) {
  // Only the panel link may press the key. From any other link the error stays as the walk set it.
  if (scpi_link_isPanel(w->link)) registeredEvent(w, Device_triggerKey);
}

void triggerDelay(ScpiWalk* w) {
  // No minimum or maximum getters are passed to the time handler.
  scpi_node_time(SCPI_NODE_ARGS(w), Device_getTriggerDelay, nullptr, nullptr, Device_setTriggerDelay);
}

void eventCount(ScpiWalk* w) {
  scpi_node_uint32(SCPI_NODE_ARGS(w), Device_getTriggerEventCount, nullptr, nullptr, Device_setTriggerEventCount);
  // Overwrites whatever the unsigned node set, so this leaf never reports an error.
  w->error = 0;
}

void triggerImmediate(ScpiWalk* w) { registeredEvent(w, Device_triggerImmediate); }

// Logs the header only, and the error stays as the walk set it.
void triggerMode(ScpiWalk*) { printd("got <TRIG[:SEQ]:MODE>\n"); }

// TRIGger[:SEQuence] is a branch row without a leaf. Each STATus row is a subtree whose leaf hands
// its register to scpi_node_status_registers.
constexpr ScpiRow kRows[] = {
    {"STATus:NOISe", SCPI_BOTH, statusNoise},
    {"STATus:OPERation", SCPI_SUBTREE, statusRegister<&DeviceStatusRegisters::operation>},
    {"STATus:OPERation:SWEep", SCPI_SUBTREE, statusRegister<&DeviceStatusRegisters::operationSweep>},
    {"STATus:OPERation:WAIT", SCPI_SUBTREE, statusRegister<&DeviceStatusRegisters::operationWait>},
    {"STATus:QUEStionable", SCPI_SUBTREE, statusRegister<&DeviceStatusRegisters::questionable>},
    {"STATus:QUEStionable:POWer", SCPI_SUBTREE, statusRegister<&DeviceStatusRegisters::questionablePower>},
    {"SYSTem:COMMunicate:GPIB:ADDRess", SCPI_BOTH, gpibAddr, hcupdate_gpibAddress},
    {"SYSTem:COMMunicate:LAN:CONFig", SCPI_BOTH, lanConfig},
    {"SYSTem:COMMunicate:LAN:DEFault", SCPI_EVENT, lanDefault},
    {"SYSTem:COMMunicate:LAN:GATEway", SCPI_BOTH, lanGateway},
    {"SYSTem:COMMunicate:LAN:IP", SCPI_BOTH, lanIp},
    {"SYSTem:COMMunicate:LAN:IP:CONFigured", SCPI_QUERY_NO_PARAMETERS, lanIpConfigured},
    {"SYSTem:COMMunicate:LAN:MAC", SCPI_QUERY_NO_PARAMETERS, lanMac},
    {"SYSTem:COMMunicate:LAN:MSES", SCPI_BOTH, lanMses},
    {"SYSTem:COMMunicate:LAN:PORT", SCPI_BOTH, lanPort},
    {"SYSTem:COMMunicate:LAN:RESTart", SCPI_EVENT, lanRestart},
    {"SYSTem:COMMunicate:LAN:RTMO", SCPI_BOTH, lanTimeout},
    {"SYSTem:COMMunicate:LAN:SUBNet", SCPI_BOTH, lanSubnet},
    {"SYSTem:COMMunicate:QUERy:ECHO", SCPI_BOTH, queryEcho},
    {"SYSTem:COMMunicate:SOCKet:ECHO", SCPI_BOTH, socketEcho},
    {"SYSTem:COMMunicate:VXI:RTMO", SCPI_BOTH, vxiTimeout},
    {"SYSTem:ERRor:ALL", SCPI_QUERY_NO_PARAMETERS, errorAll},
    {"SYSTem:ERRor[:NEXT]", SCPI_QUERY_NO_PARAMETERS, errorNext},
    {"SYSTem:LOCK", SCPI_EVENT, lock},
    {"SYSTem:LOCK:REL", SCPI_EVENT, release},
    {"SYSTem:NAME", SCPI_BOTH, name},
    {"SYSTem:PRES", SCPI_SETTING, preset},
    {"SYSTem:RESTart", SCPI_EVENT, restart},
    {"SYSTem:RESTart:FW", SCPI_EVENT, restartFirmware},
    {"SYSTem:VERSion", SCPI_QUERY_NO_PARAMETERS, version},
    {"UNIT:POWer", SCPI_BOTH, unitPower},
    {"ABORt", SCPI_SETTING, abortLeaf},
    {"INIT[:IMMediate]", SCPI_SETTING, initImmediate},
    {"INIT[:FREQuency]", SCPI_SETTING, initFrequency},
    {"INIT:CONTinuous", SCPI_BOTH, initContinuous, hcupdate_initiateContinuous},
    {"TRIGger:OUTPut:MODE", SCPI_BOTH, outputMode, hcupdate_triggerOutputMode},
    {"TRIGger:OUTPut:POLarity", SCPI_BOTH, outputPolarity, hcupdate_triggerOutputPolarity},
    {"TRIGger:OUTPut:VALid:SOURce", SCPI_BOTH, validSource},
    {"TRIGger:KEY", SCPI_SETTING, triggerKey},
    {"TRIGger[:SEQuence]", SCPI_ROW_BRANCH},
    {"TRIGger[:SEQuence]:DELay", SCPI_BOTH, triggerDelay},
    {"TRIGger[:SEQuence]:ECOunt", SCPI_BOTH, eventCount},
    {"TRIGger[:SEQuence][:IMMediate]", SCPI_SETTING, triggerImmediate},
    {"TRIGger[:SEQuence]:MODE", SCPI_ANY, triggerMode},
    {"TRIGger[:SEQuence]:SLOPe", SCPI_BOTH, slope, hcupdate_triggerSlope},
    {"TRIGger[:SEQuence]:SOURce", SCPI_BOTH, source, hcupdate_triggerSource},
    {"TRIGger[:SEQuence]:TYPE", SCPI_BOTH, type, hcupdate_triggerType},
};

}  // namespace

// The extern declaration gives this namespace-scope const external linkage, which a const object
// otherwise lacks in C++, so scpi_roots can refer to it.
extern const ScpiTable scpi_system_table;
const ScpiTable scpi_system_table = scpi_table(kRows);

// Removes the restart script, the one entry of the list passed here.
int scpi_tree_removeLeftovers(void) { return vlstuff_removeLeftovers(&kRestartScript, 1, 0); }
