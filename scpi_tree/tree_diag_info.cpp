// DIAGnostic information, tests and resets: boot delay, build, GPIB state,
// the command listing, memory, path print, resets, sleep, serial numbers,
// status text, the test group and the crash test. The rows land at the
// places the DIAGnostic table declares.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <vector>

#include "foundation/device_config.h"
#include "foundation/hcupdate.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlmath.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"
#include "platform/clock.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_stringconv.h"
#include "remote/vlgpib.h"
#include "scpi_tree/scpi_tree.h"

namespace {

void buildDate(ScpiWalk* w) { w->error = scpi_tree_answer(w, "%s, %s", __DATE__, __TIME__); }

void gpib(ScpiWalk* w) { w->error = scpi_tree_answer(w, "%d", gpibState.load()); }

// The tree walks itself once per listed path; list mode keeps the walk from
// running leaves, this one included.
void listCommands(ScpiWalk* w) {
  scpiListMode = 1;
  // The walks get the unit's answer room, as this one did.
  const int room = w->answerSize - SCPI_ANS_OVERRUN - 1;
  const int r = scpi_analize_listAllCommands(w->link, w->unit, w->answer, room, scpi_analyse_isCbufFull(),
                                             w->ignoreErrors);
  scpiListMode = 0;
  // A listing that could not create its file wrote nothing.
  w->error = r;
}

void memory(ScpiWalk* w) {
  if (!scpi_tree_isQuery(w)) {
    vlstuff_printMemoryUsage(nullptr, nullptr);
    w->error = 0;
    return;
  }
  unsigned long virtualSize = 0, locked = 0;
  vlstuff_printMemoryUsage(&virtualSize, &locked);
  w->error = scpi_tree_answer(w, "%lu,%lu\n", virtualSize, locked);
}

// Called whether registered or not; its result is not the command's.
void printPath(ScpiWalk* w) {
  if (Device_printPathInfo) Device_printPathInfo(w->device);
}

void reset(ScpiWalk* w) {
  if (_scpi_getParameters(w->cursor, 0) == 0 && DEVICE_REGISTERED(Device_reset)) {
    printd("scpi_parser(): settings reset (*RST)\n");
    vlspiReset();
    Device_reset(w->device);
    w->error = 0;
    return;
  }
  char* p = nullptr;
  if (_scpi_getParameters(w->cursor, 1, &p) != 0 || !scpi_isParam("FULL", p)) {
    w->error = kScpiUndefinedHeader;
    return;
  }
  printd("scpi_parser(): Full reset (*RST)\n");
  vlspiReset();
  w->error = DEVICE_REGISTERED(Device_resetFull) ? Device_resetFull(w->device) : kScpiUndefinedHeader;
}

void pauseLeaf(ScpiWalk* w) {
  printd("got <DIAG:SLE>\n");
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  double seconds = 0;
  if ((w->error = scpi_str2double(p, &seconds)) != 0) return;
  // The sleep is the client's: as long as asked, while every link waits on
  // the executor (a signal still ends the daemon). Only what is no wait in
  // microseconds is refused.
  const double us = seconds * 1e6;
  if (!std::isfinite(seconds) || seconds < 0 || !(us < 18446744073709551616.0)) {
    w->error = kScpiIllegalParameterValue;
    return;
  }
  const uint64_t now = platform_clock_ns();
  const uint64_t ns = static_cast<uint64_t>(us) > (UINT64_MAX - now) / 1000u ? UINT64_MAX - now
                                                                             : static_cast<uint64_t>(us) * 1000u;
  while (platform_sleep_until_ns(now + ns) == EINTR) {
  }
  w->error = scpi_tree_isQuery(w) ? scpi_tree_answer(w, "%f", seconds) : 0;
}

void serialNumber(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    char* name = nullptr;
    if (_scpi_getParameters(w->cursor, 0) == 0) {
      w->error = scpi_tree_answer(w, "%s", device_config_getSN());
      return;
    }
    if (!scpi_tree_oneParameter(w, &name)) return;
    w->error = scpi_tree_answer(w, "%s", device_config_getSubSN(name));
    return;
  }
  char* p[2] = {};
  if ((w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1])) != 0) return;
  int changed = 0;
  w->error = device_config_setSN(p[0], p[1], &changed);
  if (changed) Vlhcupdate_sn(w->device);
}

// The entry writes into a buffer one byte longer than the answer room, so a
// text that fills it cannot be answered: -400.
void deviceStatus(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_getDeviceStatus)) return;
  if (w->answerSize <= 0) {
    w->error = kScpiQueryError;
    return;
  }
  std::vector<char> text(static_cast<size_t>(w->answerSize) + 1, '\0');
  const int r = Device_getDeviceStatus(w->device, text.data(), text.size());
  text.back() = '\0';
  if (r != 0) {
    // Any non-zero result is a failure; only a negative one is a SCPI code.
    w->error = r > 0 ? kScpiExecutionError : r;
    return;
  }
  w->error = scpi_tree_answerText(w, text.data());
}

void filterTest(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_getFilteredSamples)) w->error = Device_getFilteredSamples(w->device, 0);
}

template <int Part>
void parserTest(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_testParser)) w->error = Device_testParser(w->device, Part);
}

void integerLog2(ScpiWalk* w) {
  char* p = nullptr;
  if (!scpi_tree_oneParameter(w, &p)) return;
  unsigned value = 0;
  if ((w->error = scpi_str2uint(p, &value)) != 0) return;
  w->error = scpi_tree_answer(w, "value %d, result %d\n", static_cast<int>(value),
                              static_cast<int>(vlmath_integerLog2(value)));
}

// Steps the reference from 10 MHz to 250 MHz and reports every jump of the
// read-back larger than 2 ppm.
void referenceScan(ScpiWalk* w) {
  // Any other form only ends, and fails.
  if (w->kind != SCPI_KIND_SETTING) {
    printd("done!\n");
    return;
  }
  if (!DEVICE_REGISTERED(Device_setReferenceFrequencyJump) || !DEVICE_REGISTERED(Device_getReferenceFrequency))
    return;
  double wanted = 10e6, previous = 10e6, step = 1.0;
  do {
    vlfreq f{};
    double2vlfreq(&wanted, &f);
    Device_setReferenceFrequencyJump(w->device, &f);
    const vlfreq* got = Device_getReferenceFrequency(w->device);
    if (!got) {
      w->error = kScpiExecutionError;
      return;
    }
    double now = 0;
    vlfreq2double(got, &now);
    const double ppm = (now - previous) * 1e6 / previous;
    if (ppm > 2.0) printd("%f Hz to %f Hz: %f ppm\n", previous, now, ppm);
    if (now == previous) step += 1.0;
    previous = now;
    wanted = now + step;
  } while (wanted <= 250e6);
  printd("done!\n");
  w->error = 0;
}

void sineTest(ScpiWalk* w) {
  vlmath_testSin();
  w->error = 0;
}

// Ends the daemon through its crash handling; a daemon in fallback mode
// stays up.
void segfault(ScpiWalk* w) {
  if (fallbackEnabled) return;
  std::raise(SIGSEGV);
  w->error = 0;
}

#define D "DIAGnostic:"

const ScpiRow kRows[] = {
    scpi_row(D "BOOT:DELay", SCPI_BOTH, scpi_double(&Device_getBootDelay, nullptr, nullptr, &Device_setBootDelay)),
    {D "BUILd", SCPI_QUERY, buildDate},
    {D "GPIB", SCPI_ANY, gpib},
    {D "LIST:CMD", SCPI_ANY, listCommands},
    {D "MEMory", SCPI_BOTH, memory},
    {D "PRINT:TAVO:PATH", SCPI_ANY, printPath},
    {D "RESet", SCPI_ANY, reset},
    {D "SLEep", SCPI_BOTH, pauseLeaf},
    {D "SN", SCPI_BOTH, serialNumber},
    {D "STATus[n]", SCPI_QUERY, deviceStatus},
    scpi_row(D "TEST", SCPI_ANY, scpi_call(&Device_test)),
    {D "TEST:FIR", SCPI_ANY, filterTest},
    scpi_row(D "TEST:FPGA", SCPI_ANY, scpi_call(&Device_testTAVO_ADFPGA)),
    scpi_row(D "TEST:IS", SCPI_ANY, scpi_call(&Device_testIS)),
    {D "TEST:MATH", SCPI_SETTING, integerLog2},
    {D "TEST:PARSer:OUT", SCPI_ANY, parserTest<0>},
    {D "TEST:PARSer:REFerence", SCPI_ANY, parserTest<1>},
    {D "TEST:PARSer:DDS", SCPI_ANY, parserTest<2>},
    {D "TEST:PARSer:CONTtroller", SCPI_ANY, parserTest<3>},
    {D "TEST:REF", SCPI_ANY, referenceScan},
    {D "TEST:SINE", SCPI_SETTING, sineTest},
    {D "SEGFault", SCPI_SETTING, segfault},
};

#undef D

}  // namespace

extern const ScpiTable scpi_diag_info_table;
const ScpiTable scpi_diag_info_table = scpi_table(kRows);
