// DIAGnostic file transfers and firmware: the calibration files, the
// signal-generator edition's calibration (RUDVex), the synthesizer table,
// the firmware update, the network log, the test block and self-test report,
// and the hardware-options report behind the optional [CONFiguration]. The
// rows land at the places the DIAGnostic table declares.
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device/calibration_file.h"
#include "device/vl_xml_config_writer.h"
#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"
#include "remote/scpi_analyse.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"
#include "remote/scpi_stringconv.h"
#include "scpi_tree/scpi_callbacks.h"
#include "scpi_tree/scpi_tree.h"

namespace {

constexpr const char* kCalibrationFile = "/velmora/dev/calibration.csv";
constexpr const char* kCalibrationCheckFile = "/velmora/temp/calibration-check.csv";
constexpr const char* kIlsVorFile = "/velmora/dev/ils_vor_calibration.csv";
constexpr const char* kRudvexFile = "/velmora/dev/rudvex_calibration.csv";
constexpr const char* kFirmwareArchive = "/root/zadidadirovevi.tar";
constexpr const char* kInstaller = "/root/janitor.sh";
constexpr const char* kUpdateLog = "/velmora/dev/fwupdate";
constexpr const char* kNetworkLog = "/var/volatile/netlog.txt";
constexpr const char* kTestBlockFile = "/media/ram/test.bin";
constexpr const char* kSelftestReport = "/media/ram/selftest.txt";

// Room for the identity text of the generator edition; its entry takes no size.
constexpr size_t kIdentitySize = 256;

bool hasParameters(ScpiWalk* w) { return _scpi_getParameters(w->cursor, 0) != 0; }

// No parameter, or one: the header text of the block that follows. False
// with the error set for anything else; *header is null without one.
bool optionalHeader(ScpiWalk* w, char** header) {
  *header = nullptr;
  if (_scpi_getParameters(w->cursor, 0) == 0) return true;
  w->error = _scpi_getParameters(w->cursor, 1, header);
  return w->error == 0;
}

// A file leaves as it is: raw (the engine's binary framing) or behind an IEEE
// header. A file that cannot be opened gives an empty block.
void sendFile(ScpiWalk* w, const char* path, bool ieeeHeader, BdDoneCallback done = nullptr) {
  scpi_exec_startBdSend_file(&w->link->txBlock, path, done, done ? parser : nullptr);
  w->error = ieeeHeader ? scpi_exec_bdSend_asciiHeader(&w->link->txBlock) : 0;
}

void receiveFile(ScpiWalk* w, const char* path, BdDoneCallback done, const char* header = nullptr) {
  scpi_exec_startBdReceive_file(&w->link->rxBlock, path, done, done ? parser : nullptr, header);
  w->error = 0;
}

// ---- CALibration ---------------------------------------------------------------

void calibrationDate(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getCalibrationDate) || w->answerSize <= 0) return;
    std::vector<char> text(static_cast<size_t>(w->answerSize), '\0');
    const int r = Device_getCalibrationDate(w->device, text.data(), static_cast<int>(text.size()));
    text.back() = '\0';
    w->error = r != 0 ? r : scpi_tree_answer(w, "%s", text.data());
    return;
  }
  if (!DEVICE_REGISTERED(Device_setCalibrationDate)) return;
  char* date = nullptr;
  if (!scpi_tree_oneParameter(w, &date)) return;
  printd("got '%s' as write date\n", date);
  w->error = Device_setCalibrationDate(w->device, date);
}

void ilsVorRead(ScpiWalk* w) {
  if (w->link) sendFile(w, kIlsVorFile, false, DiagCalIlsvRead_Callback);
}

void ilsVorWrite(ScpiWalk* w) {
  printd("DIAG:CAL:ILSV:WRIT\n");
  if (w->link) receiveFile(w, kIlsVorFile, DiagCalIlsvWrit_Callback);
}

// Whatever the loader reports, the command succeeds.
void calibrationLoad(ScpiWalk* w) {
  if (DEVICE_REGISTERED(Device_loadCalibrationData)) Device_loadCalibrationData(w->device);
  w->error = 0;
}

void calibrationRead(ScpiWalk* w) {
  if (!w->link || !scpi_tree_noParameter(w)) return;
  const char* path = kCalibrationCheckFile;
  if (DEVICE_REGISTERED(Device_getReadbackCalibrationFilename)) {
    if (const char* name = Device_getReadbackCalibrationFilename(w->device)) path = name;
  }
  sendFile(w, path, false, DiagCalRead_Callback);
}

int checkReceivedCalibration(void*, const char* path) { return checkCalibrationFile(path); }

void calibrationWrite(ScpiWalk* w) {
  printd("DIAG:CAL:WRIT\n");
  if (!w->link) return;
  const char* path = kCalibrationFile;
  if (DEVICE_REGISTERED(Device_getCalibrationFilename)) {
    if (const char* name = Device_getCalibrationFilename(w->device)) path = name;
  }
  char* header = nullptr;
  if (!optionalHeader(w, &header)) {
    if (w->error == kScpiParameterNotAllowed) printd("DIAG:CAL:WRIT got too many params\n");
    return;
  }
  receiveFile(w, path, DiagCalWrit_Callback, header);
  // Only a calibration replaces the calibration: the instrument must not go
  // on with defaults while it reports success.
  scpi_exec_bdReceive_setCheck(&w->link->rxBlock, checkReceivedCalibration, nullptr);
}

void traceable(ScpiWalk* w) {
  scpi_node_string(SCPI_NODE_ARGS(w), Device_getTraceableCalibrationString, Device_setTraceableCalibrationString);
}

// ---- RUDVex ------------------------------------------------------------------------

void rudvexCommand(ScpiWalk* w) {
  char* unused = nullptr;
  scpi_tree_oneParameter(w, &unused);
}

void rudvexIdentity(ScpiWalk* w) {
  if (scpi_tree_isQuery(w)) {
    if (!DEVICE_REGISTERED(Device_getRudvexIdentity) || !scpi_tree_noParameter(w)) return;
    std::array<char, kIdentitySize> text{};
    Device_getRudvexIdentity(w->device, text.data());
    text.back() = '\0';
    w->error = scpi_tree_answer(w, "%s", text.data());
    return;
  }
  char* p[2] = {};
  w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1]);
  if (w->error == 0) w->error = Device_setRudvexIdentity(w->device, p[0], p[1]);
}

void rudvexStore(ScpiWalk* w) {
  printd("DIAG:RUDV:TCS\n");
  w->error = 0;
  if (w->link) receiveFile(w, kRudvexFile, DiagRudvTcs_Callback);
}

void rudvexRead(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_readCalibrationData)) return;
  w->error = Device_readCalibrationData(w->device);
  if (w->error == 0) sendFile(w, kRudvexFile, false);
}

// ---- Firmware ----------------------------------------------------------------------

// The archive comes as a definite-length block ("#" and the header, which
// the unit then carries) or, with nothing after the keyword, in the binary
// framing; any other parameter is an error and arms nothing.
void firmwareData(ScpiWalk* w) {
  w->error = 0;
  if (!w->link) return;
  char* header = nullptr;
  if (!optionalHeader(w, &header)) return;
  if (header && vlscpi_isArbitraryBlock(header, static_cast<int>(std::strlen(header))) <= 0) {
    printd("DIAG:FW:DATA: <%s> is no block header\n", header);
    w->error = kScpiIllegalParameterValue;
    return;
  }
  vlstuffWriteRoot();
  vlstuffWriteVl();
  BlockDataTransfer* rx = &w->link->rxBlock;
  scpi_exec_startBdReceive_file(rx, kFirmwareArchive, nullptr, nullptr, header);
  // The instrument file system must not stay writable once the archive is in
  // or the transfer was abandoned; the engine restores the root's guard.
  if (scpi_exec_receivingBlockData(w->link)) {
    scpi_exec_bdReceive_protectVlAtEnd(rx);
  } else {
    vlstuffProtectVl();
    vlstuffProtectRoot();
  }
}

void firmwareLog(ScpiWalk* w) {
  if (w->link) sendFile(w, kUpdateLog, true);
}

void firmwareStatus(ScpiWalk* w) {
  const bool logged = access(fsroot_path(kUpdateLog).c_str(), F_OK) == 0;
  w->error = scpi_tree_answer(w, "%s", logged ? "-1" : "0");
}

// The installer's verdict is the only sign that the update took: a failing
// one is reported.
void firmwareUpdate(ScpiWalk* w) {
  w->error = 0;
  if (DEVICE_REGISTERED(Device_disableLedReady)) Device_disableLedReady(w->device);
  if (DEVICE_REGISTERED(Device_disableLedRemote)) Device_disableLedRemote(w->device);
  vlstuffWriteRoot();
  vlstuffWriteVl();
  const std::string installer = fsroot_path(kInstaller);
  const char* const argv[] = {installer.c_str(), nullptr};
  const int status = vlstuffExec(argv);
  if (status != 0) {
    printd("DIAG:FW:UPD: installer ended with status %d\n", status);
    w->error = kScpiExecutionError;
  }
}

// ---- LUT ---------------------------------------------------------------------------

void lutTest(ScpiWalk* w) {
  if (!DEVICE_REGISTERED(Device_ddsLutOverride)) return;
  char* p[2] = {};
  if ((w->error = _scpi_getParameters(w->cursor, 2, &p[0], &p[1])) != 0) return;
  double v[2] = {};
  for (int i = 0; i < 2; ++i)
    if ((w->error = scpi_str2double(p[i], &v[i])) != 0) return;
  w->error = Device_ddsLutOverride(w->device, v[0], v[1]);
}

// The table's file name, or null with the error left as it is.
const char* lutFile(ScpiWalk* w) {
  if (!w->link || !DEVICE_REGISTERED(Device_getSynthesizerLutFilename)) return nullptr;
  const char* name = Device_getSynthesizerLutFilename(w->device);
  if (!name) w->error = kScpiExecutionError;
  return name;
}

void lutRead(ScpiWalk* w) {
  if (const char* name = lutFile(w)) sendFile(w, name, false);
}

void lutWrite(ScpiWalk* w) {
  if (const char* name = lutFile(w)) receiveFile(w, name, DiagLutWrit_Callback);
}

// ---- NETLog, TEST ------------------------------------------------------------------

void networkLog(ScpiWalk* w) {
  if (w->link) sendFile(w, kNetworkLog, false);
}

int testChunk(void* device, unsigned count, unsigned offset, void* data) {
  return Device_testReadBlockDataToHandler(static_cast<Device*>(device), count, offset, data);
}

int testChunksDone(void* device, const char*) {
  return Device_testReadBlockDataToHandlerDone(static_cast<Device*>(device));
}

void testBlock(ScpiWalk* w) {
  if (!w->link) return;
  if (scpi_tree_isQuery(w)) {
    sendFile(w, kTestBlockFile, false);
    return;
  }
  printd("DIAG:TEST:DH receive block data to handler test\n");
  char* header = nullptr;
  if (!optionalHeader(w, &header)) return;
  if (DEVICE_REGISTERED(Device_testReadBlockDataToHandler)) {
    scpi_exec_startBdReceive_handler(&w->link->rxBlock, testChunk, w->device, testChunksDone, w->device, header);
    w->error = 0;
  } else {
    receiveFile(w, kTestBlockFile, nullptr, header);
  }
}

void testReport(ScpiWalk* w) {
  if (w->link) sendFile(w, kSelftestReport, !hasParameters(w));
}

// ---- Hardware-options report -------------------------------------------------------

void optionsReport(ScpiWalk* w) {
  if (!w->link) return;
  static const VlXmlFormatters formatters{scpi_vl_freq2str, scpi_vl_pow2str, scpi_vl_time2str, scpi_uint2str,
                                          scpi_double2str};
  if (writeXMLFile(w->device, &formatters) == 0) return;
  sendFile(w, VL_XML_CONFIG_FILE, !hasParameters(w), eraseXMLCallback);
}

#define D "DIAGnostic:"

const ScpiRow kRows[] = {
    scpi_row(D "CALibration", SCPI_BOTH,
             scpi_bool(&Device_isCalibrationModeEnabled, &Device_enableCalibrationMode,
                       &Device_disableCalibrationMode)),
    {D "CALibration:DATE", SCPI_BOTH, calibrationDate},
    {D "CALibration:ILSVor:READ", SCPI_QUERY, ilsVorRead},
    {D "CALibration:ILSVor:WRITe", SCPI_EVENT, ilsVorWrite},
    {D "CALibration:LOAD", SCPI_SETTING, calibrationLoad},
    {D "CALibration:READ", SCPI_QUERY, calibrationRead},
    {D "CALibration:WRITe", SCPI_SETTING, calibrationWrite},
    {D "CALibration:TRACeable", SCPI_BOTH, traceable},

    {D "RUDVex:CMD", SCPI_SETTING, rudvexCommand},
    {D "RUDVex:SN", SCPI_BOTH, rudvexIdentity},
    {D "RUDVex:TCS", SCPI_EVENT, rudvexStore},
    {D "RUDVex:TCG", SCPI_QUERY, rudvexRead},
    scpi_row(D "RUDVex:TEST", SCPI_EVENT, scpi_call(&Device_storeCalibrationData), nullptr, SCPI_MARK_CALLED),

    {D "FW:DATA", SCPI_ANY, firmwareData},
    {D "FW:LOGFile", SCPI_QUERY, firmwareLog},
    {D "FW:STATus", SCPI_QUERY, firmwareStatus},
    {D "FW:UPDate", SCPI_ANY, firmwareUpdate},

    {D "LUT:TEST", SCPI_SETTING, lutTest},
    {D "LUT:READ", SCPI_QUERY, lutRead},
    {D "LUT:WRITe", SCPI_SETTING, lutWrite},

    {D "NETLog", SCPI_QUERY, networkLog},
    {D "TEST:DH", SCPI_BOTH, testBlock},
    {D "TEST:REPort", SCPI_QUERY, testReport},

    // Undeclared among the root's children, so tried after all of them.
    {"DIAGnostic[:CONFiguration]", SCPI_QUERY, optionsReport},
};

#undef D

}  // namespace

extern const ScpiTable scpi_diag_cal_table;
const ScpiTable scpi_diag_cal_table = scpi_table(kRows);

void scpi_tree_removeLeftParts(Device* device) {
  // The files that uploads (block data here, the legacy set's tcs/ and
  // flutwr/) are received into; nothing else that ends in ".part".
  std::vector<const char*> targets{kFirmwareArchive, kCalibrationFile, CALIBRATION_FILE, kIlsVorFile, kRudvexFile,
                                   kTestBlockFile};
  if (DEVICE_REGISTERED(Device_getCalibrationFilename)) targets.push_back(Device_getCalibrationFilename(device));
  if (DEVICE_REGISTERED(Device_getSynthesizerLutFilename))
    targets.push_back(Device_getSynthesizerLutFilename(device));
  for (const char* target : targets)
    if (target) scpi_exec_bd_removeLeftPart(target);
}
