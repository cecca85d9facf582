/*
 * Reads and writes Calibration records, and parts of CalibrationTAVO records, as
 * semicolon-separated text, with each file reached through fsroot_path. In the generator format,
 * marker lines open regions: Csvtables_Csv2Cal gathers each region's integer cells into a map
 * regardless of line breaks, and decodeGenerator reads them in the fixed order that
 * Csvtables_Cal2Csv writes. In the edition format, region numbers stand on lines of their own and
 * data lines begin with a count, a level or a nominal; its writer and reader both fold the sum of
 * every cell into a 16-bit check value. Both Calibration readers return 0 on success, -1 for an
 * unreadable file, -2 for unparsable cells or stray data, and -3 for counts or regions of the
 * wrong size.
 */
#include "device/generator_calibration_files.h"
#include "foundation/scpi_errors.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "platform/fsroot.h"

namespace {

bool readText(const char* path, std::string* text) {
  // Reads the whole file in binary and leaves line ends to lines(); it is false only when the file
  // can't be opened.
  std::ifstream in(fsroot_path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool writeText(const char* path, const std::string& text) {
  return vlfile_replace(fsroot_path(path).c_str(), text.data(), text.size()) == 0;
}

// Splits a text into lines (without their line ends).
std::vector<std::string_view> lines(std::string_view text) {
  // A \r before \n is dropped, so CRLF and LF files read alike. "a\nb\n" gives {a, b}, while
  // "a\n\nb" keeps the empty middle line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The cells of one line; false when one is not an integer.
bool lineCells(std::string_view line, std::vector<int64_t>* cells, int* badColumn) {
  cells->clear();
  // The copy gives the parser a NUL-terminated line, so each line ends on CSV_TEXT_END. Empty
  // cells read 0 ("1;;3" gives {1,0,3}), and a trailing ';' adds no cell.
  std::string copy(line);
  const char* p = copy.c_str();
  for (int col = 1;; ++col) {
    int64_t v = 0;
    const int flags = Csvtables_CsvCellToInt(&p, &v);
    if (flags & CSV_CELL_BAD) {
      *badColumn = col;
      return false;
    }
    cells->push_back(v);
    if (flags & (CSV_LINE_END | CSV_TEXT_END)) return true;
  }
}

// row() writes a whole line with its own separator state, while cell() and end() build one line
// across calls. The sum covers every value written, modulo 2^32, so -1 adds 0xFFFFFFFF.
class LineWriter {
 public:
  template <class... T>
  void row(T... values) {
    bool first = true;
    ((add(first, static_cast<int64_t>(values))), ...);
    text_ += '\n';
  }
  void cell(int64_t v) { add(first_, v); }
  void end() { text_ += '\n', first_ = true; }
  const std::string& text() const { return text_; }
  uint32_t sum() const { return sum_; }

 private:
  void add(bool& first, int64_t v) {
    if (!first) text_ += ';';
    first = false;
    text_ += std::to_string(v);
    sum_ += static_cast<uint32_t>(v);
  }
  std::string text_;
  bool first_ = true;
  uint32_t sum_ = 0;
};

// Folds the upper 16 bits onto the lower 16: 0x00012345 gives 0x2346, and 0xFFFF0001 gives
// 0x10000, which is kept as 0.
uint16_t foldCheck(uint32_t sum) { return static_cast<uint16_t>((sum & 0xFFFF) + (sum >> 16)); }

int milli(float dB) { return static_cast<int>(std::lround(static_cast<double>(dB) * 1000.0)); }
float fromMilli(int64_t v) { return static_cast<float>(static_cast<double>(v) / 1000.0); }

// ---- Generator file ------------------------------------------------------

constexpr int kHeader = 32512, kFrequencies = 32513, kLevels = 32514, kTables = 32515, kConfig = 32516;
constexpr int kExtAtt = 32550, kAmLevels = 32551, kAmTables = 32552;

// Only a line's first cell is tested, so a data line that starts with one of these values becomes
// a marker line.
bool isMarker(int64_t v) { return (v >= kHeader && v <= kConfig) || (v >= kExtAtt && v <= kAmTables); }

// Reads the cells of a region one after the other; short regions fail.
class Cells {
 public:
  // v must outlive the Cells. A read past the end gives 0 and turns ok() false for good; leftover
  // cells go unchecked.
  explicit Cells(const std::vector<int64_t>& v) : v_(v) {}
  bool take(int64_t* out) {
    if (i_ >= v_.size()) return ok_ = false;
    *out = v_[i_++];
    return true;
  }
  template <class T>
  T next() {
    int64_t v = 0;
    take(&v);
    // The value is narrowed with static_cast and is not range-checked.
    return static_cast<T>(v);
  }
  bool ok() const { return ok_; }

 private:
  const std::vector<int64_t>& v_;
  size_t i_ = 0;
  bool ok_ = true;
};

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

int decodeGenerator(Calibration* cal, std::map<int, std::vector<int64_t>>& regions) {
  // operator[] makes an empty region for a missing marker, and that region then fails its Cells.
  // Header order: frequencies, levels, external steps, reference level, PE limit, ALC attenuator
  // mode, gain mask, AM levels.
  Cells header(regions[kHeader]);
  cal->frequencyCount = header.next<int>();
  cal->powerCount = header.next<int>();
  cal->extAttCount = header.next<int>();
  cal->extAttRefLevel = header.next<int>();
  cal->peLimit = header.next<int>();
  cal->alcAttMode = header.next<int>();
  cal->gainStagesInUse = header.next<uint32_t>();
  cal->amPowerCount = header.next<int>();
  cal->levelCapacity = CALIBRATION_MAX_LEVELS;
  // These bounds allow one frequency, one level and no AM levels; Calibration_validate asks for
  // more.
  if (!header.ok() || !inRange(cal->frequencyCount, 1, CALIBRATION_MAX_FREQUENCIES) ||
      !inRange(cal->powerCount, 1, CALIBRATION_MAX_LEVELS) || !inRange(cal->extAttCount, 0, CALIBRATION_MAX_EXT_ATT) ||
      !inRange(cal->amPowerCount, 0, CALIBRATION_MAX_AM_LEVELS))
    return -3;
  const int nf = cal->frequencyCount, np = cal->powerCount, na = cal->amPowerCount;

  Cells f(regions[kFrequencies]);
  for (int i = 0; i < nf; ++i) cal->frequency[i] = vlfreq{f.next<int64_t>(), 0};
  Cells l(regions[kLevels]);
  for (int j = 0; j < np; ++j) cal->power[j] = fromMilli(l.next<int64_t>());
  Cells t(regions[kTables]);
  // Per frequency: np setpoints, then np stepAttA values, then np stepAttB values.
  for (int i = 0; i < nf; ++i)
    for (auto* table : {cal->alcSetpoint, cal->stepAttA, cal->stepAttB})
      for (int j = 0; j < np; ++j) table[i][j] = t.next<int16_t>();
  Cells c(regions[kConfig]);
  // Per frequency, one (configuration, gain mask) pair for each zone.
  for (int i = 0; i < nf; ++i)
    for (int z = 0; z < CALIBRATION_MAX_ZONES; ++z) {
      cal->alcAttConfig[z][i] = c.next<uint8_t>();
      cal->gainStage[z][i] = c.next<uint32_t>();
    }
  bool ok = f.ok() && l.ok() && t.ok() && c.ok();
  if (cal->extAttCount > 0) {
    Cells e(regions[kExtAtt]);
    // All nominals come first, then each step's corrections over every frequency.
    for (int s = 0; s < cal->extAttCount; ++s) cal->extAttNominal[s] = e.next<int>();
    for (int s = 0; s < cal->extAttCount; ++s)
      for (int i = 0; i < nf; ++i) cal->extAttCorrection[s][i] = e.next<int>();
    ok = ok && e.ok();
  }
  if (na > 0) {
    Cells a(regions[kAmLevels]);
    for (int k = 0; k < na; ++k) cal->amPower[k] = fromMilli(a.next<int64_t>());
    Cells m(regions[kAmTables]);
    // Per frequency: the AM depth, then a (VVA, ALC) pair for each AM level.
    for (int i = 0; i < nf; ++i) {
      cal->amDepth[i] = m.next<uint16_t>();
      for (int k = 0; k < na; ++k) {
        cal->amPrewVva[k][i] = m.next<int16_t>();
        cal->amPrewAlc[k][i] = m.next<int16_t>();
      }
    }
    ok = ok && a.ok() && m.ok();
  }
  return ok ? 0 : -3;
}

// ---- Edition file ----------------------------------------------------------

enum : int { kRegionVFreqs = 1, kRegionLevels = 2, kRegionSetpoint = 3, kRegionAttA = 4, kRegionAttB = 5,
             kRegionEatt = 6 };

}  // namespace

int Csvtables_CsvCellToInt(const char** text, int64_t* value) {
  // Reads one cell and moves *text past its separator. Example "12;x": the first call gives 12
  // with CSV_CELL_END, and the next gives 0 with CSV_CELL_BAD and CSV_TEXT_END.
  const char* p = *text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  // Cleared so that a later ERANGE can only come from this strtoll.
  errno = 0;
  char* end = const_cast<char*>(start);
  long long v = 0;
  // strtoll would skip a line end in search of digits.
  if (*p == '-' || *p == '+' || std::isdigit(static_cast<unsigned char>(*p))) v = std::strtoll(p, &end, 10);
  int flags = 0;
  if (end == start) {
    v = 0;
  } else {
    p = end;
    if (errno == ERANGE) flags |= CSV_CELL_BAD;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  // Other text before the separator, as in "12a" or a lone "+", makes the cell bad and 0. The rest
  // of the cell is skipped so the next call starts at the separator.
  if (*p != ';' && *p != '\n' && *p != '\0') {
    flags |= CSV_CELL_BAD;
    v = 0;
    while (*p && *p != ';' && *p != '\n') ++p;
  }
  if (*p == ';') {
    flags |= CSV_CELL_END;
    ++p;
  } else if (*p == '\n') {
    flags |= CSV_LINE_END;
    ++p;
  }
  // This flag can come together with CSV_CELL_END or CSV_LINE_END when the separator is the last
  // character.
  if (*p == '\0') flags |= CSV_TEXT_END;
  *value = v;
  *text = p;
  return flags;
}

bool Csvtables_CsvIsemptyrow(std::string_view line) {
  // A row of only ';' and whitespace, or of nothing at all, counts as empty.
  for (char ch : line)
    if (ch != ';' && !std::isspace(static_cast<unsigned char>(ch))) return false;
  return true;
}

int Csvtables_Csv2Cal(Calibration* cal, const char* path, int mode) {
  // The record is zeroed first, so any failure leaves zeros or a partial decode.
  std::memset(cal, 0, sizeof *cal);
  std::string text;
  if (!readText(path, &text)) {
    printd("status=%d in row=%d, col=%d\n", -1, 0, 0);
    return -1;
  }
  std::map<int, std::vector<int64_t>> regions;
  // mode lets a file start without a marker, with its first data going to the header or the
  // frequency region; otherwise data before any marker fails with -2 in column 1.
  int region = mode == CSV2CAL_IN_HEADER ? kHeader : mode == CSV2CAL_IN_FREQUENCIES ? kFrequencies : 0;
  int row = 0, col = 0, status = 0;
  std::vector<int64_t> cells;
  for (std::string_view line : lines(text)) {
    ++row;
    if (Csvtables_CsvIsemptyrow(line)) continue;
    int bad = 0;
    if (!lineCells(line, &cells, &bad)) {
      col = bad, status = -2;
      break;
    }
    // row and col are only logged; on success they end as the line count and the last line's cell
    // count.
    col = static_cast<int>(cells.size());
    size_t first = 0;
    // A marker line may carry data after the marker, and that data belongs to the new region.
    if (isMarker(cells[0])) {
      region = static_cast<int>(cells[0]);
      first = 1;
    } else if (region == 0) {
      col = 1, status = -2;
      break;
    }
    auto& data = regions[region];
    // Cells are appended across lines and repeated markers, so decoding ignores line breaks.
    data.insert(data.end(), cells.begin() + static_cast<std::ptrdiff_t>(first), cells.end());
  }
  if (status == 0) status = decodeGenerator(cal, regions);
  printd("status=%d in row=%d, col=%d\n", status, row, col);
  return status;
}

int Csvtables_Cal2Csv(const Calibration* cal, const char* path) {
  LineWriter w;
  const int nf = cal->frequencyCount, np = cal->powerCount, na = cal->amPowerCount;
  // Writes in the same order decodeGenerator reads. The line breaks are only for the eye, since
  // the reader joins each region's cells.
  w.row(kHeader);
  w.row(nf, np, cal->extAttCount, cal->extAttRefLevel, cal->peLimit, cal->alcAttMode, cal->gainStagesInUse, na);
  w.row(kFrequencies);
  for (int i = 0; i < nf; ++i) w.cell(cal->frequency[i].whole);
  w.end();
  w.row(kLevels);
  for (int j = 0; j < np; ++j) w.cell(milli(cal->power[j]));
  w.end();
  w.row(kTables);
  for (int i = 0; i < nf; ++i) {
    for (auto* table : {cal->alcSetpoint, cal->stepAttA, cal->stepAttB})
      for (int j = 0; j < np; ++j) w.cell(table[i][j]);
    w.end();
  }
  w.row(kConfig);
  for (int i = 0; i < nf; ++i) {
    for (int z = 0; z < CALIBRATION_MAX_ZONES; ++z) w.cell(cal->alcAttConfig[z][i]), w.cell(cal->gainStage[z][i]);
    w.end();
  }
  // Optional regions are written only when they have content, as the reader expects.
  if (cal->extAttCount > 0) {
    w.row(kExtAtt);
    for (int s = 0; s < cal->extAttCount; ++s) w.cell(cal->extAttNominal[s]);
    w.end();
    for (int s = 0; s < cal->extAttCount; ++s) {
      for (int i = 0; i < nf; ++i) w.cell(cal->extAttCorrection[s][i]);
      w.end();
    }
  }
  if (na > 0) {
    w.row(kAmLevels);
    for (int k = 0; k < na; ++k) w.cell(milli(cal->amPower[k]));
    w.end();
    w.row(kAmTables);
    for (int i = 0; i < nf; ++i) {
      w.cell(cal->amDepth[i]);
      for (int k = 0; k < na; ++k) w.cell(cal->amPrewVva[k][i]), w.cell(cal->amPrewAlc[k][i]);
      w.end();
    }
  }
  return writeText(path, w.text()) ? 0 : -1;
}

int Csvtables_RudvexCal2Csv(const Calibration* cal, const char* path, uint16_t* checkValue) {
  LineWriter w;
  const int nf = cal->frequencyCount, np = cal->powerCount;
  w.row(kRegionVFreqs);
  // The count comes first, and the reader checks it against the number of values on the line.
  w.cell(nf);
  for (int i = 0; i < nf; ++i) w.cell(cal->frequency[i].whole);
  w.end();
  w.row(kRegionLevels);
  w.cell(np);
  for (int j = 0; j < np; ++j) w.cell(milli(cal->power[j]));
  w.end();
  const int16_t (*tables[3])[CALIBRATION_MAX_LEVELS] = {cal->alcSetpoint, cal->stepAttA, cal->stepAttB};
  for (int t = 0; t < 3; ++t) {
    w.row(kRegionSetpoint + t);
    // One line per level: the level in 1/1000 dB, then its value at each frequency. A repeated
    // level gives two lines with the same first cell.
    for (int j = 0; j < np; ++j) {
      w.cell(milli(cal->power[j]));
      for (int i = 0; i < nf; ++i) w.cell(tables[t][i][j]);
      w.end();
    }
  }
  // Written even with no steps, which leaves the region empty.
  w.row(kRegionEatt);
  for (int s = 0; s < cal->extAttCount; ++s) {
    w.cell(cal->extAttNominal[s]);
    for (int i = 0; i < nf; ++i) w.cell(cal->extAttCorrection[s][i]);
    w.end();
  }
  if (!writeText(path, w.text())) return -1;
  // Covers every cell written, region numbers and counts included; it is set only after a
  // successful write.
  if (checkValue) *checkValue = foldCheck(w.sum());
  return 0;
}

int Csvtables_RudvexCsv2Cal(Calibration* cal, const char* path, uint16_t* checkValue) {
  printd("Csvtables_RudvexCsv2Cal()\n");
  std::memset(cal, 0, sizeof *cal);
  std::string text;
  if (!readText(path, &text)) return -1;
  cal->levelCapacity = CALIBRATION_MAX_LEVELS;
  // Tables are checked against the counts read so far, so the frequencies and levels regions must
  // come first.
  int region = 0, rowInRegion = 0;
  uint32_t sum = 0;
  std::vector<int64_t> cells;
  for (std::string_view line : lines(text)) {
    if (Csvtables_CsvIsemptyrow(line)) continue;
    int bad = 0;
    if (!lineCells(line, &cells, &bad)) return -2;
    // Region lines count too, which matches the writer's check value.
    for (int64_t v : cells) sum += static_cast<uint32_t>(v);
    // A single-cell line is a region number and restarts the row count.
    if (cells.size() == 1) {
      region = static_cast<int>(cells[0]);
      rowInRegion = 0;
      printd("Csvtables_RudvexCsv2Cal(): region %d\n", region);
      continue;
    }
    const int nf = cal->frequencyCount;
    const size_t values = cells.size() - 1;
    switch (region) {
      case kRegionVFreqs:
        if (!inRange(static_cast<int>(cells[0]), 1, CALIBRATION_MAX_FREQUENCIES) ||
            values != static_cast<size_t>(cells[0]))
          return -3;
        cal->frequencyCount = static_cast<int>(cells[0]);
        for (size_t i = 0; i < values; ++i) cal->frequency[i] = vlfreq{cells[i + 1], 0};
        printd("REGION_V_FREQS: %d frequencies\n", cal->frequencyCount);
        break;
      case kRegionLevels:
        if (!inRange(static_cast<int>(cells[0]), 1, CALIBRATION_MAX_LEVELS) || values != static_cast<size_t>(cells[0]))
          return -3;
        cal->powerCount = static_cast<int>(cells[0]);
        for (size_t j = 0; j < values; ++j) cal->power[j] = fromMilli(cells[j + 1]);
        break;
      case kRegionSetpoint:
      case kRegionAttA:
      case kRegionAttB: {
        auto* table = region == kRegionSetpoint ? cal->alcSetpoint : region == kRegionAttA ? cal->stepAttA : cal->stepAttB;
        // Rows in level order; a level repeats where a zone starts.
        const int j = rowInRegion;
        // Row j must carry level j's value in 1/1000 dB and one value per frequency; a table that
        // comes before its levels fails here.
        if (j >= cal->powerCount || milli(cal->power[j]) != cells[0] || values != static_cast<size_t>(nf)) return -3;
        for (int i = 0; i < nf; ++i) table[i][j] = static_cast<int16_t>(cells[i + 1]);
        break;
      }
      case kRegionEatt:
        if (rowInRegion >= CALIBRATION_MAX_EXT_ATT || values != static_cast<size_t>(nf)) return -3;
        printd("REGION_EATT: index %d\n", rowInRegion);
        cal->extAttNominal[rowInRegion] = static_cast<int>(cells[0]);
        for (int i = 0; i < nf; ++i) cal->extAttCorrection[rowInRegion][i] = static_cast<int>(cells[i + 1]);
        // The step count follows the number of rows read.
        cal->extAttCount = rowInRegion + 1;
        break;
      default:
        return -2;  // data outside a known region
    }
    ++rowInRegion;
  }
  if (checkValue) *checkValue = foldCheck(sum);
  return 0;
}

int Csvtables_TAVO_Csv2Cal(CalibrationTAVO* cal, const char* path) {
  std::string text;
  // An unreadable file returns before the record is reset.
  if (!readText(path, &text)) return kScpiCommandError;
  CalibrationTAVO_resetRecord(cal);
  for (std::string_view line : lines(text)) {
    char* end = nullptr;
    const std::string first(line.substr(0, line.find(';')));
    const long v = std::strtol(first.c_str(), &end, 10);
    // Only a first cell that is an integer in full counts.
    if (end != first.c_str() && *end == '\0' && v >= 33000 && v <= 33999) printd("reading marker %ld\n", v);
  }
  return 0;
}

int extractTAVOGainCalibration(CalibrationTAVO* cal, std::string_view text) {
  // strtod reads decimal cells, and empty cells between ';' are skipped. A line starting with 'F'
  // lists the frequencies; any other line holds ifPath, stage, then one gain per frequency.
  // Returns the number of gain lines, or -1 for a bad cell or shape.
  int rows = 0;
  for (std::string_view line : lines(text)) {
    if (Csvtables_CsvIsemptyrow(line)) continue;
    std::vector<double> v;
    std::string cells(line);
    const bool frequencies = !cells.empty() && cells[0] == 'F';
    for (char* p = cells.data() + (frequencies ? 1 : 0); *p;) {
      if (*p == ';') {
        ++p;
        continue;
      }
      char* end = nullptr;
      v.push_back(std::strtod(p, &end));
      if (end == p) return -1;
      p = end;
    }
    if (frequencies) {
      if (v.empty() || v.size() > static_cast<size_t>(CALIBRATION_GAIN_POINTS)) return -1;
      cal->gainOldCount = static_cast<int32_t>(v.size());
      for (size_t i = 0; i < v.size(); ++i) cal->gainOldFrequency[i] = v[i];
      continue;
    }
    // A first value above 33000 marks the next region and ends this one.
    if (!v.empty() && v[0] > 33000) break;  // the next region
    if (v.size() < 2) return -1;
    const int ifPath = static_cast<int>(v[0]), stage = static_cast<int>(v[1]);
    // ifPath 2 fills block 2, ifPath 3 fills block 1, and any other path fills block 0. Example
    // "2;1;0.5;0.7" with two frequencies: gainOld[2][1] gets 0.5 and 0.7.
    const int block = ifPath == 2 ? 2 : ifPath == 3 ? 1 : 0;
    // The gain count must match the last frequency line; without one, gainOldCount is whatever the
    // record held.
    if (stage < 0 || stage >= CALIBRATION_GAIN_STAGES || v.size() - 2 != static_cast<size_t>(cal->gainOldCount))
      return -1;
    for (int i = 0; i < cal->gainOldCount; ++i) cal->gainOld[block][stage][i] = v[static_cast<size_t>(i) + 2];
    ++rows;
  }
  return rows;
}
