/*
 * Records the front-panel pushes the tests check into panelLines, one text line per push, and
 * installs this recorder and the real settings registration during static initialization, before
 * any test body runs. A plain text push records its own text. Each other listed kind records a
 * fixed tag. Any other id records nothing.
 */
#include "tests/scpi_tree/tree_fakes.h"

#include "foundation/hcupdate.h"
#include "remote/scpi_settings.h"

// Only appended to here; nothing in this file clears it.
std::vector<std::string> panelLines;

namespace {
// The pushes these tests look at, one recorded line each; every other push
// is taken and dropped.
int recordPush(HcupdateId id, const HcupdateArgs* args) {
  const char* line = nullptr;
  switch (id) {
    // push_back copies the text into a std::string at once, so the caller's buffer need not
    // outlive the push.
    case HCUPDATE_ID_hcupdate: line = args->text; break;
    case HCUPDATE_ID_hcupdate_rst: line = "*RST"; break;
    case HCUPDATE_ID_hcupdate_remoteOPC: line = "*OPC"; break;
    case HCUPDATE_ID_hcupdate_settings: line = "<settings>"; break;
    case HCUPDATE_ID_hcupdate_gpibAddress: line = "<gpib>"; break;
    case HCUPDATE_ID_hcupdate_triggerOutputMode: line = "<trigger output mode>"; break;
    case HCUPDATE_ID_hcupdate_rfOutputState: line = "<rf>"; break;
    case HCUPDATE_ID_hcupdate_roscSour: line = "<rosc>"; break;
    case HCUPDATE_ID_hcupdate_frequencyFixed: line = "<freq>"; break;
    case HCUPDATE_ID_hcupdate_frequencyCenter: line = "<center>"; break;
    case HCUPDATE_ID_hcupdate_frequencySpan: line = "<span>"; break;
    case HCUPDATE_ID_hcupdate_frequencyStart: line = "<start>"; break;
    case HCUPDATE_ID_hcupdate_frequencyStop: line = "<stop>"; break;
    case HCUPDATE_ID_hcupdate_frequencyMode: line = "<freq mode>"; break;
    case HCUPDATE_ID_hcupdate_powerFixed: line = "<pow>"; break;
    case HCUPDATE_ID_hcupdate_powerMode: line = "<pow mode>"; break;
    case HCUPDATE_ID_hcupdate_powerStart: line = "<pow start>"; break;
    case HCUPDATE_ID_hcupdate_powerStop: line = "<pow stop>"; break;
    case HCUPDATE_ID_hcupdate_roscExtFreq: line = "<rosc ext>"; break;
    case HCUPDATE_ID_hcupdate_roscExtVarFreq: line = "<rosc var>"; break;
    case HCUPDATE_ID_hcupdate_roscOutp: line = "<rosc outp>"; break;
    case HCUPDATE_ID_hcupdate_roscOutpFreq: line = "<rosc outp freq>"; break;
    case HCUPDATE_ID_hcupdate_lfoAmplitude: line = "<lfo ampl>"; break;
    case HCUPDATE_ID_hcupdate_lfoFrequency: line = "<lfo freq>"; break;
    case HCUPDATE_ID_hcupdate_lfoShape: line = "<lfo shape>"; break;
    case HCUPDATE_ID_hcupdate_lfoSource: line = "<lfo source>"; break;
    case HCUPDATE_ID_hcupdate_lfoState: line = "<lfo state>"; break;
    default: break;
  }
  // A null line means the id is not in the list. Such pushes are dropped yet still return 0, so
  // the pushing code sees success.
  if (line) panelLines.push_back(line);
  return 0;
}

// Set before any test runs, as the program's start-up would.
[[maybe_unused]] const bool installed = [] {
  // Runs once when this file's statics are initialized; the bool only exists to force the call,
  // and whatever hcupdate_setSink returns is discarded.
  hcupdate_setSink(recordPush);
  scpi_settings_register();
  return true;
}();
}  // namespace
