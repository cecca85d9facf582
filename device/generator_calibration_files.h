// Readers and writers of the generator calibration files, and the older
// readers of the analyzer's file. Paths are instrument paths (below the
// data root).
//
// Generator file: lines of ";"-separated 64-bit decimal integers. A line
// whose first cell is a marker opens a region; the region's data are all
// cells up to the next marker, whatever the line breaks. Levels are in
// 1/1000 dB, frequencies in whole hertz.
//   32512 header: frequency count, level count, external attenuator steps,
//         reference level, PE limit, ALC attenuator mode, gain stages in
//         use, AM level count
//   32513 frequencies
//   32514 power levels
//   32515 per frequency: ALC setpoints, step attenuation A, step
//         attenuation B (one value per level each)
//   32516 per frequency: ALC attenuator configuration and gain-stage mask
//         of each of the 4 zones
//   32550 external attenuators: nominal value of each step, then each
//         step's correction per frequency
//   32551 AM levels
//   32552 per frequency: AM depth (1/1000), then VVA and ALC
//         pre-weighting of each AM level
//
// Edition file (rudvex_calibration.csv): rows of ";"-separated integers.
// A row of one cell opens a region; in a region the first cell of a row is
// its count or level.
//   1 frequencies: count; f...
//   2 power levels: count; level...
//   3, 4, 5 ALC setpoint, step attenuation A and B: one row per level, in
//         order: level; value per frequency
//   6 external attenuators: one row per step: nominal; correction per
//         frequency
// The check value is the 32-bit sum of every value of the file, its low
// and high halves added, as 16 bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "device/calibration_tavo.h"
#include "device/generator_calibration.h"

enum : int {
  CSV_CELL_END = 1,  // the cell ended at a separator
  CSV_LINE_END = 2,  // the cell ended the line
  CSV_TEXT_END = 4,  // the cell ended the text
  CSV_CELL_BAD = 8,  // the cell is not an integer (value 0)
};
// Reads the cell at *text as a 64-bit decimal integer and moves *text past
// it and its separator. Flags as above; an empty cell reads as 0 with no
// CSV_CELL_BAD.
int Csvtables_CsvCellToInt(const char** text, int64_t* value);
// True when the line holds nothing but separators and blanks.
bool Csvtables_CsvIsemptyrow(std::string_view line);

// Where Csvtables_Csv2Cal starts: before any marker, or inside the first
// or second region with its marker left out.
enum : int { CSV2CAL_MARKERS = 0, CSV2CAL_IN_HEADER = 1, CSV2CAL_IN_FREQUENCIES = 2 };
// Clears the record and fills it. 0; -1 file not opened; -2 a cell that is
// not an integer or data before the first region; -3 counts out of range or
// a region too short. Prints "status=%d in row=%d, col=%d\n".
int Csvtables_Csv2Cal(Calibration* cal, const char* path, int mode);
// 0, or -1 when the file cannot be written.
int Csvtables_Cal2Csv(const Calibration* cal, const char* path);

// The edition file. The reader hands back the check value of what it read
// (checkValue may be null).
int Csvtables_RudvexCsv2Cal(Calibration* cal, const char* path, uint16_t* checkValue);
int Csvtables_RudvexCal2Csv(const Calibration* cal, const char* path, uint16_t* checkValue);

// The older analyzer reader: resets the record and lists the markers it
// meets. 0, or -100 when the file cannot be opened.
int Csvtables_TAVO_Csv2Cal(CalibrationTAVO* cal, const char* path);
// The older gain region (33000), given as the text after its marker line:
//   F;f1;...;fn                 the points, Hz
//   <IF path>;<stage>;g1;...;gn  one row per IF path and gain stage, dB
// up to the next region. The number of gain rows read, -1 for a row
// outside the tables.
int extractTAVOGainCalibration(CalibrationTAVO* cal, std::string_view text);
