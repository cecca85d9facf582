// Reader of the factory calibration file (calibration.csv).
#pragma once

#include "device/calibration_tavo.h"

struct Device;

// Longest line read at once; the rest of a longer line is read as the next line.
inline constexpr int CSVTABLES_LINE_MAX = 32767;

// What a read found besides the record's contents.
struct CsvtablesResult {
  int status;       // -100 not opened, 0 end of file reached, 1 stopped on a read error
  bool malformed;   // a cut line, data past a table, missing rows, an unusable table
  int powerCalVersion;  // the power version the file asks for
  int gainCalVersion;   // 1 when a multi-gain point was read, else the version before
  int regions;          // marker lines of known regions read
};

// The region number of a line from all digits of its first cell, in order.
// Stored through region when not 0; -1 (stored as well) for empty text.
int extractRegion(const char* line, int* region);

// Resets the record and fills it from the file (an instrument path); the
// VCO sensitivities go to the device's entries as they are read. Leaves the
// two version globals alone: the caller puts them in place.
CsvtablesResult Csvtables_readFile(Device* device, CalibrationTAVO* cal, const char* path);

// The same, then the version globals are set: -100, 0 or 1 as above.
int Csvtables_TAVO20G_Csv2Cal(Device* device, CalibrationTAVO* cal, const char* path);
