/*
 * Parses the semicolon-separated calibration file, line by line, into a CalibrationTAVO record.
 * Csvtables_readFile resets the record and reads lines through a Reader. A line whose first cell
 * holds digits forming a nonzero number opens a region. A known region's reader takes that line
 * plus the rows it needs; leftover lines count as rows within the region and are logged as
 * invalid, except supply rows, which are read one per line. Problems never stop the read: they set
 * malformed, and region readers raise the power and gain versions they find. g_line and g_rows are
 * shared by all readers, so one parse must end before another starts.
 */
#include "device/csvtables.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/device_fptrs.h"
#include "foundation/printd.h"
#include "platform/fsroot.h"

namespace {

// One row fits a label, three header cells and every power point without overflowing.
constexpr int kRowCells = CALIBRATION_POWER_POINTS + 4;  // a label and up to three header cells
// Six gain rows times four filters; g_rows has one extra slot for the marker line.
constexpr int kGainRows = 24;
constexpr int kDistinctGains = 8;
constexpr int kSupplyRows = TAVO_DUT_SUPPLY_CHANNELS * TAVO_DUT_SUPPLY_LINES;
constexpr int kHeaderInts = 4;

// One token-way line: its non-empty cells as floats (cell 0 included), the
// first few also as base-10 integers.
struct TokenRow {
  // Counts non-empty cells only, so an empty cell shifts every later position.
  int n;
  bool overflow;  // more cells than a row can hold
  float v[kRowCells];
  long ints[kHeaderInts];
};

// Static: a line is up to 32 KiB and a multi-gain region holds 25 rows,
// far more than the link and measurement stacks allow. Loads run one at a time.
char g_line[CSVTABLES_LINE_MAX + 1];
TokenRow g_rows[kGainRows + 1];

long clampLong(long v, long lo, long hi) { return std::min(std::max(v, lo), hi); }

// Text without a number reads 0; trailing text after a number is ignored.
float parseFloat(const char* cell) {
  char* end = nullptr;
  const double v = std::strtod(cell, &end);
  return end == cell ? 0.0f : static_cast<float>(v);
}

long parseLong(const char* cell) {
  char* end = nullptr;
  const long v = std::strtol(cell, &end, 10);
  return end == cell ? 0 : v;
}

// The line without its line end.
void stripLineEnd(char* line) {
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

// Token way: cut at every ";" and drop empty cells. Cuts the text in place.
void tokenize(char* line, TokenRow& row) {
  row.n = 0;
  row.overflow = false;
  stripLineEnd(line);
  char* p = line;
  for (;;) {
    char* semi = std::strchr(p, ';');
    if (semi) *semi = '\0';
    if (*p != '\0') {
      if (row.n < kRowCells) {
        row.v[row.n] = parseFloat(p);
        if (row.n < kHeaderInts) row.ints[row.n] = parseLong(p);
        ++row.n;
      } else {
        row.overflow = true;
      }
    }
    if (!semi) break;
    p = semi + 1;
  }
  // Header integers that are missing read 0, so a short marker line gives zero counts.
  for (int i = row.n; i < kHeaderInts; ++i) row.ints[i] = 0;
}

struct Reader {
  FILE* file;
  Device* device;
  CalibrationTAVO* cal;
  CsvtablesResult result;
  bool readError = false;

  // The next line in g_line, or empty text at the end of the file or on a
  // read error.
  char* next() {
    // fgets stops at CSVTABLES_LINE_MAX characters; the rest of a longer line comes back on the
    // next call as a line of its own.
    if (!std::fgets(g_line, sizeof g_line, file)) {
      g_line[0] = '\0';
      if (std::ferror(file)) readError = true;
      return g_line;
    }
    const size_t n = std::strlen(g_line);
    // A full buffer with no newline before end of file marks the line as cut.
    if (n == CSVTABLES_LINE_MAX && g_line[n - 1] != '\n' && !std::feof(file)) {
      printd("    -> line longer than %d characters, cut\n", CSVTABLES_LINE_MAX);
      result.malformed = true;
    }
    return g_line;
  }
  // A further line of the region the reader is in, tokenized; false (and an
  // empty row) when the file has run out.
  bool nextRow(TokenRow& row) {
    char* line = next();
    // Only end of file or a read error yields empty text, because each line fgets returns holds at
    // least one character.
    if (*line == '\0') {
      row.n = 0;
      row.overflow = false;
      std::fill(std::begin(row.ints), std::end(row.ints), 0L);
      result.malformed = true;
      return false;
    }
    tokenize(line, row);
    return true;
  }
};

using EntrySet = int (*)(Device*, double);

// Hands one sensitivity to the entry of the channel, then leaves channel A selected.
void setSensitivity(Reader& r, EntrySet& entry, bool channelB, float value) {
  // Without a device, as in a check-only read, or without the entry, nothing is sent.
  if (!r.device || !DEVICE_REGISTERED(entry)) return;
  if (channelB) {
    if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardB)) Device_selectPhaseNoiseAlgBoardB(r.device);
  } else if (DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardA)) {
    Device_selectPhaseNoiseAlgBoardA(r.device);
  }
  entry(r.device, value);
  // Channel A is selected again so that later calls start from it.
  if (channelB && DEVICE_REGISTERED(Device_selectPhaseNoiseAlgBoardA)) Device_selectPhaseNoiseAlgBoardA(r.device);
}

// Points of parallel rows whose cell 0 is a label; flags rows past the table.
int parallelPoints(Reader& r, const TokenRow* rows, int count) {
  // The shortest row limits the points: rows of 10, 8 and 12 cells give 7 points, because cell 0
  // is the label.
  int cells = kRowCells;
  for (int i = 0; i < count; ++i) {
    cells = std::min(cells, rows[i].n);
    if (rows[i].overflow) r.result.malformed = true;
  }
  int points = cells - 1;
  if (points > CALIBRATION_POWER_POINTS) {
    r.result.malformed = true;
    points = CALIBRATION_POWER_POINTS;
  }
  return std::max(points, 0);
}

// Rows 1 to count-1 of parallel rows; those past the end of the file stay empty.
void readRows(Reader& r, int count) {
  // Once the file runs out, the remaining rows are emptied so cells from an earlier region are
  // never read as points.
  bool more = true;
  for (int i = 1; i < count; ++i) {
    if (more) {
      more = r.nextRow(g_rows[i]);
    } else {
      g_rows[i].n = 0;
      g_rows[i].overflow = false;
    }
  }
}

void readGain(Reader&, char*) {}

void readSingle(Reader& r, char* line) {
  TokenRow& row = g_rows[0];
  tokenize(line, row);
  // Cells 8 to 10 are used only when present.
  if (row.n > 8) r.cal->refPpm = row.v[8];
  if (row.n > 9) setSensitivity(r, Device_setVcoSensitivity, false, row.v[9]);
  if (row.n > 10) setSensitivity(r, Device_setVcoSensitivity, true, row.v[10]);
}

void readSensitivity(Reader& r, char* line) {
  TokenRow& row = g_rows[0];
  tokenize(line, row);
  EntrySet* const entries[3] = {&Device_setVco10MSensitivity, &Device_setVco100MSensitivity,
                                &Device_setVco1000MSensitivity};
  // Cells pair up per entry: 1 and 2 go to the 10M entry for A and B, 3 and 4 to 100M, and 5 and 6
  // to 1000M.
  for (int cell = 1; cell <= 6 && cell < row.n; ++cell)
    setSensitivity(r, *entries[(cell - 1) / 2], (cell - 1) % 2 == 1, row.v[cell]);
}

void readPower(Reader& r, char* line) {
  tokenize(line, g_rows[0]);
  // Frequencies come from the marker row, offsets from row 1 and slopes from row 2, each starting
  // at cell 1.
  readRows(r, 3);
  const int points = parallelPoints(r, g_rows, 3);
  if (points == 0) {
    r.result.malformed = true;  // the default one-point table stays
    return;
  }
  for (int i = 0; i < points; ++i) {
    r.cal->powerFrequency[i] = g_rows[0].v[i + 1];
    r.cal->powerOffset[i] = g_rows[1].v[i + 1];
    r.cal->powerSlope[i] = g_rows[2].v[i + 1];
  }
  r.cal->powerCount = points;
}

void readMultiPowerHeader(Reader& r, char* line) {
  TokenRow& row = g_rows[0];
  tokenize(line, row);
  // A negative count reads as 0. The stated number of lines is skipped unparsed, and any count of
  // one or more sets power version 1.
  const long lines = std::max(row.ints[1], 0L);
  for (long i = 0; i < lines; ++i)
    if (*r.next() == '\0') {
      r.result.malformed = true;
      break;
    }
  if (lines >= 1) r.result.powerCalVersion = 1;
}

void readMultiPower(Reader& r, int table, char* line) {
  printd("    -> extract power table %d\n", table);
  tokenize(line, g_rows[0]);
  readRows(r, 5);
  int points = parallelPoints(r, g_rows, 5);
  // Equal readings at the two levels would make the conversion divide by zero.
  for (int i = 0; i < points; ++i)
    if (g_rows[1].v[i + 1] == g_rows[2].v[i + 1] || g_rows[3].v[i + 1] == g_rows[4].v[i + 1]) {
      printd("    -> point %d: equal low and high readings, refused\n", i);
      r.result.malformed = true;
      points = i;
      break;
    }
  printd("    -> points: %d\n", points);
  if (points == 0) {
    r.result.malformed = true;
    return;
  }
  MultiPowerTable& t = r.cal->multiPower[table];
  for (int i = 0; i < points; ++i) {
    t.frequency[i] = g_rows[0].v[i + 1];
    t.lowNoPreamp[i] = g_rows[1].v[i + 1];
    t.highNoPreamp[i] = g_rows[2].v[i + 1];
    t.lowPreamp[i] = g_rows[3].v[i + 1];
    t.highPreamp[i] = g_rows[4].v[i + 1];
  }
  r.cal->multiPowerCount[table] = points;
}

// A gain in dB as the integer the distinct count goes by.
long gainKey(float v) {
  // Non-finite gains share key 0. Clamping keeps the cast defined, and truncation makes 20.4 and
  // 20.9 one gain.
  if (!std::isfinite(v)) return 0;
  return static_cast<long>(std::clamp(v, -1e9f, 1e9f));
}

void readMultiGain(Reader& r, int table, char* line) {
  static constexpr std::array<const char*, 4> kFilterLabels = {"05M", "20M", "50M", "100M"};
  static constexpr std::array<const char*, 3> kTableLabels = {"1GNO", "3G", "1GPRE"};
  printd("    -> extract multi gain table %d\n", table);
  TokenRow& marker = g_rows[0];
  tokenize(line, marker);
  constexpr long kHeaderMax = 1000000;
  // Counts are clamped to 0 through 1000000, so their product fits in int64_t.
  const long nGain = clampLong(marker.ints[1], 0, kHeaderMax);
  const long nFilt = clampLong(marker.ints[2], 0, kHeaderMax);
  const long nPow = clampLong(marker.ints[3], 0, kHeaderMax);
  // nLines includes the marker: 6 gains, 4 filters and 1 power give 25 lines.
  const int64_t nLines = static_cast<int64_t>(nPow) * nGain * nFilt + 1;
  printd("      -> from header: nLines:%d nGain:%d nFilt:%d nPow:%d\n",
         static_cast<int>(std::min<int64_t>(nLines, INT32_MAX)), static_cast<int>(nGain), static_cast<int>(nFilt),
         static_cast<int>(nPow));

  // The region's rows all belong to it; rows past the limit are read and dropped.
  int stored = 0;
  for (int64_t i = 1; i < nLines; ++i) {
    // Rows past kGainRows are consumed so the next region starts in the right place, but they are
    // dropped.
    if (i <= kGainRows) {
      if (!r.nextRow(g_rows[i])) break;
      stored = static_cast<int>(i);
    } else {
      r.result.malformed = true;
      if (*r.next() == '\0') break;
    }
  }

  std::array<long, kDistinctGains> gains{};
  int distinct = 0;
  for (int i = 1; i <= stored; ++i) {
    if (g_rows[i].n < 2) continue;
    const long g = gainKey(g_rows[i].v[1]);
    if (std::find(gains.begin(), gains.begin() + distinct, g) != gains.begin() + distinct) continue;
    // Up to eight distinct gains are kept; a ninth marks the file malformed.
    if (distinct == kDistinctGains) {
      r.result.malformed = true;
      continue;
    }
    gains[distinct++] = g;
  }
  if (nGain > kDistinctGains) r.result.malformed = true;
  // With fewer than four gains or no filter, this table, its axis and gainMultiCount stay as they
  // were.
  if (nGain < 4 || nFilt < 1) {
    printd("    -> too few gain rows, table not read\n");
    r.result.malformed = true;
    return;
  }
  // Six rows are used only when the header promises more than five gains and six distinct gains
  // were found; otherwise the first four are used.
  const int usedRows = nGain > 5 && distinct >= 6 ? 6 : 4;

  if (marker.overflow) r.result.malformed = true;
  // The axis starts after the label and the three header counts.
  int axis = std::max(marker.n - 4, 0);
  if (axis > CALIBRATION_GAIN_POINTS) {
    r.result.malformed = true;
    axis = CALIBRATION_GAIN_POINTS;
  }
  for (int i = 0; i < axis; ++i) r.cal->gainMultiFrequency[i] = marker.v[4 + i];

  int count = axis;
  bool anyPath = false;
  for (long p = 0; p < nFilt; ++p) {
    // Every filter from the fourth on writes block 3.
    const int block = static_cast<int>(std::min(p, 3L));
    int points = axis;
    bool complete = true;
    for (int k = 0; k < usedRows; ++k) {
      // Rows are ordered by gain, then by filter: with 4 filters, filter 1's gain row 2 is row 1 +
      // 1 + 8 = 10.
      const int64_t index = 1 + p + static_cast<int64_t>(k) * nFilt;
      if (index > stored) {
        complete = false;
        break;
      }
      points = std::min(points, std::max(g_rows[index].n - 4, 0));
    }
    if (!complete) {
      r.result.malformed = true;
      // If even this filter's first row is missing, later filters are missing too, so the loop
      // stops.
      if (1 + p > stored) break;
      continue;
    }
    for (int k = 0; k < usedRows; ++k) {
      const TokenRow& row = g_rows[1 + p + static_cast<int64_t>(k) * nFilt];
      if (row.overflow) r.result.malformed = true;
      for (int i = 0; i < points; ++i) r.cal->gainMulti[table][block][k][i] = row.v[4 + i];
    }
    // Any filter with at least one point sets gain version 1.
    if (points > 0) r.result.gainCalVersion = 1;
    printd("        -> read path (%d/%d -> %s) (%d -> %s): %d points\n", static_cast<int>(p + 1),
           static_cast<int>(nFilt), kFilterLabels[block], table, kTableLabels[table], points);
    count = std::min(count, points);
    anyPath = true;
  }
  r.cal->gainMultiFilters = static_cast<int32_t>(nFilt);
  r.cal->gainMultiGains = static_cast<int32_t>(nGain);
  if (!anyPath || count == 0) {
    r.result.malformed = true;
    count = 1;  // inert, as after a reset
  }
  // Only points every path has: the correction never reaches an unread entry.
  r.cal->gainMultiCount = count;
  printd("    -> finished reading multi gain table %d\n", table);
}

// Cell way: the texts between ";" as they stand, trimmed; an empty cell reads 0.
void readSupplyRow(Reader& r, char* line, int row) {
  if (row >= kSupplyRows) return;
  stripLineEnd(line);
  std::array<float, 7> cells{};
  int n = 0;
  char* p = line;
  // At most seven cells are read; an empty cell reads 0.
  while (n < 7) {
    char* semi = std::strchr(p, ';');
    if (semi) *semi = '\0';
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    cells[n++] = parseFloat(p);
    if (!semi) break;
    p = semi + 1;
  }
  const int channel = row / TAVO_DUT_SUPPLY_LINES;
  const int lineNo = row % TAVO_DUT_SUPPLY_LINES;
  // A channel's first line is used only when cell 1 holds the channel number counted from 1;
  // otherwise its defaults stay.
  if (lineNo == 0 && (n < 2 || cells[1] != static_cast<float>(channel + 1))) return;
  TAVO_DUT_SUPPLY_LINE& dst = r.cal->supplyCoefficients[channel][lineNo];
  float* const fields[5] = {&dst.parameter, &dst.value1, &dst.code1, &dst.value2, &dst.code2};
  // Missing cells leave their fields as they were.
  for (int c = 2; c < n; ++c) *fields[c - 2] = cells[c];
}

struct Region {
  int number;
  const char* label;
  void (*read)(Reader&, char*);
};

// 33004 has no reader, because the main loop passes every supply line to readSupplyRow.
constexpr Region kRegions[] = {
    {33000, "  > GAIN:               ", readGain},
    {33001, "  > SINGLE CALIBRATION: ", readSingle},
    {33002, "  > POWER:              ", readPower},
    {33004, "  > SUPPLY:             ", nullptr},
    {33008, "  > SENSITIVITY:        ", readSensitivity},
    {33100, "  > POWER_MULTI HEADER: ", readMultiPowerHeader},
    {33110, "  > POWER_MULTI D1:     ", [](Reader& r, char* l) { readMultiPower(r, 0, l); }},
    {33120, "  > POWER_MULTI D2:     ", [](Reader& r, char* l) { readMultiPower(r, 1, l); }},
    {33130, "  > POWER_MULTI D3:     ", [](Reader& r, char* l) { readMultiPower(r, 2, l); }},
    {33140, "  > POWER_MULTI D4:     ", [](Reader& r, char* l) { readMultiPower(r, 3, l); }},
    {33201, "  > GAIN_MULTI 1GNO:    ", [](Reader& r, char* l) { readMultiGain(r, 0, l); }},
    {33202, "  > GAIN_MULTI 3G:      ", [](Reader& r, char* l) { readMultiGain(r, 1, l); }},
    {33203, "  > GAIN_MULTI 1GPRE:   ", [](Reader& r, char* l) { readMultiGain(r, 2, l); }},
};
constexpr const char* kInvalid = "  > INVALID:            ";

const Region* findRegion(int number) {
  for (const Region& region : kRegions)
    if (region.number == number) return &region;
  return nullptr;
}

void printRegion(const char* label, int region, int row) {
  printd("%sgot region: %d, rowWithinRegion: %d\n", label, region, row);
}

}  // namespace

// Returns -1 for empty text, which the main loop treats as end of file. Digits anywhere in the
// first cell count and other characters are skipped.
int extractRegion(const char* line, int* region) {
  if (*line == '\0') {
    *region = -1;
    return -1;
  }
  // Saturates: an over-long number is just an unknown region.
  constexpr int kMax = 1000000000;
  int number = 0;
  for (const char* p = line; *p && *p != ';' && *p != '\r' && *p != '\n'; ++p)
    if (*p >= '0' && *p <= '9') number = number >= kMax / 10 ? kMax : number * 10 + (*p - '0');
  // A zero number keeps the previous region, so later lines become rows of the last marker.
  if (number != 0) *region = number;
  return number;
}

CsvtablesResult Csvtables_readFile(Device* device, CalibrationTAVO* cal, const char* path) {
  printd("** Read Calibration *****************************************************\n");
  // The reset runs first, so anything the file does not set holds its default.
  CalibrationTAVO_resetRecord(cal);
  Reader r{nullptr, device, cal, {0, false, 0, calibration_tavo_gainCalVersion, 0}};
  const std::string mapped = fsroot_path(path);
  r.file = std::fopen(mapped.c_str(), "r");
  if (!r.file) {
    r.result.status = -100;
    return r.result;
  }
  int region = 0;
  int row = 0;
  for (;;) {
    char* line = r.next();
    const int number = extractRegion(line, &region);
    if (number == -1) break;
    // Counts lines since the last marker, whose own row is 0.
    row = number != 0 ? 0 : row + 1;
    if (region == 0) continue;
    const Region* known = findRegion(region);
    // Only marker lines of known regions are counted.
    if (known && row == 0) ++r.result.regions;
    if (region == 33004) {
      printRegion(known->label, region, row);
      readSupplyRow(r, line, row);
    } else if (row == 0 && known) {
      printRegion(known->label, region, row);
      known->read(r, line);
    } else {
      printRegion(kInvalid, region, row);
    }
  }
  // A read error still returns everything read, with status 1.
  r.result.status = r.readError ? 1 : 0;
  std::fclose(r.file);
  return r.result;
}

// Sets both global versions from the read, without taking the calibration mutex.
int Csvtables_TAVO20G_Csv2Cal(Device* device, CalibrationTAVO* cal, const char* path) {
  const CsvtablesResult result = Csvtables_readFile(device, cal, path);
  calibration_tavo_powerCalVersion = result.powerCalVersion;
  calibration_tavo_gainCalVersion = result.gainCalVersion;
  return result.status;
}
