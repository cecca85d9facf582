/*
 * Reads a separated-value file one trimmed cell per call. vlcsv_open zeroes the record and opens
 * the mapped path; each vlcsv_getCellAndItsIndex call reads a new line only once the previous one
 * is used up, then cuts the next cell at the separator from the saved position. The first
 * non-blank line fixes the column count, and the row index advances only when a new line arrives
 * after that many cells.
 */
#include "foundation/vlcsv.h"

#include <cctype>
#include <cstring>

#include "platform/fsroot.h"

namespace {

bool blank(const char* s) {
  for (; *s; ++s)
    if (!std::isspace((unsigned char)*s)) return false;
  return true;
}

// Reads the next line without its line end; false at the end of the file.
bool readLine(VLCSV* r) {
  // A line longer than the buffer is cut: the rest of it, up to its newline, is read and dropped,
  // so the next call starts on the next line.
  if (!std::fgets(r->line, VLCSV_LINE_SIZE, r->file)) return false;
  char* nl = std::strchr(r->line, '\n');
  if (nl) {
    *nl = '\0';
  } else {
    int c;
    while ((c = std::fgetc(r->file)) != EOF && c != '\n') {
    }
  }
  const size_t n = std::strlen(r->line);
  // Drops a carriage return, so files with CRLF line ends read like LF ones.
  if (n > 0 && r->line[n - 1] == '\r') r->line[n - 1] = '\0';
  return true;
}

int countCells(const char* line, char separator) {
  // One cell more than separators: "a,b," gives 3.
  int n = 1;
  for (; *line; ++line) n += *line == separator;
  return n;
}

}  // namespace

int vlcsv_open(VLCSV* record, const char* path, char separator) {
  std::memset(record, 0, sizeof *record);
  record->separator = separator;
  record->newLineNeeded = 1;
  char mapped[4096];
  record->file = std::fopen(fsroot_path_buf(path, mapped, sizeof mapped), "r");
  if (!record->file) {
    record->end = 1;
    return -1;
  }
  return 0;
}

int vlcsv_getCellAndItsIndex(VLCSV* r, char* cell, int* row, int* column) {
  cell[0] = '\0';
  if (!r->file || r->end) return 0;
  while (r->newLineNeeded) {
    if (!readLine(r)) {
      r->end = 1;
      // A row cut short by the end still counts. After 2 full rows of 3 cells, row is 1 and column
      // 3, giving 2.
      r->rows = r->column > 0 ? r->row + 1 : r->row;
      return 0;
    }
    // Blank lines are skipped only where a row starts. A short line leaves column below columns,
    // so the next line continues the same row.
    const bool rowStart = r->columns == 0 || r->column >= r->columns;
    if (rowStart && blank(r->line)) continue;
    if (r->columns == 0) r->columns = countCells(r->line, r->separator);
    if (r->column >= r->columns) {
      ++r->row;
      r->column = 0;
    }
    r->position = 0;
    r->newLineNeeded = 0;
  }
  const char* start = r->line + r->position;
  const char* sep = std::strchr(start, r->separator);
  const char* stop = sep ? sep : start + std::strlen(start);
  if (sep) r->position = int(sep + 1 - r->line);
  else r->newLineNeeded = 1;
  while (start < stop && std::isspace((unsigned char)*start)) ++start;
  while (stop > start && std::isspace((unsigned char)stop[-1])) --stop;
  std::memcpy(cell, start, size_t(stop - start));
  cell[stop - start] = '\0';
  if (row) *row = r->row;
  if (column) *column = r->column;
  ++r->column;
  return 1;
}

int vlcsv_getCell(VLCSV* record, char* cell) {
  return vlcsv_getCellAndItsIndex(record, cell, nullptr, nullptr);
}

void vlcsv_close(VLCSV* record) {
  if (record->file) std::fclose(record->file);
  record->file = nullptr;
}
