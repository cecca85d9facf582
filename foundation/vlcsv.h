// Reader of separated-value text files, one cell at a time.
#pragma once
#include <cstdio>

#define VLCSV_LINE_SIZE 500  // one read takes at most 499 characters

struct VLCSV {
  FILE* file;
  int columns;        // cells of the first row
  int row;            // current row index
  int column;         // column index of the next cell
  char line[VLCSV_LINE_SIZE];
  int position;       // read position in line
  char separator;
  int end;            // set at the end, or when the file could not be opened
  int newLineNeeded;
  int rows;           // number of rows, once at the end
};

// path: an instrument path (absolute paths are mapped below the file-system root).
int vlcsv_open(VLCSV* record, const char* path, char separator);  // 0, or -1 (end set)
// 1 and the next cell (trimmed), or 0 and "" at the end. cell holds VLCSV_LINE_SIZE bytes.
// Characters of a line beyond the 499th are dropped; an empty cell gives 1 and "".
int vlcsv_getCell(VLCSV* record, char* cell);
int vlcsv_getCellAndItsIndex(VLCSV* record, char* cell, int* row, int* column);
void vlcsv_close(VLCSV* record);
