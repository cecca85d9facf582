/*
 * Reads a separated text file cell by cell, checking each cell's trimmed text with its row and
 * column, how blank, short and overlong lines are handled, and what an empty or missing file
 * gives. ReadAll writes the content into the test root, drains the reader with
 * vlcsv_getCellAndItsIndex until it stops returning 1, and checks that further reads keep
 * returning the end with an empty cell.
 */
#include "foundation/vlcsv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tempfs.h"

namespace {

struct Cell {
  std::string text;
  int row, column;
  bool operator==(const Cell& o) const { return text == o.text && row == o.row && column == o.column; }
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
  return os << "\"" << c.text << "\"@" << c.row << "," << c.column;
}

class CsvTest : public RootTest {
 protected:
  // Every cell of a file, then the end.
  std::vector<Cell> ReadAll(const std::string& content, char separator, int* rows = nullptr) {
    root.write("/velmora/temp/t.csv", content);
    VLCSV r;
    EXPECT_EQ(vlcsv_open(&r, "/velmora/temp/t.csv", separator), 0);
    std::vector<Cell> cells;
    char cell[VLCSV_LINE_SIZE];
    int row = -1, column = -1;
    while (vlcsv_getCellAndItsIndex(&r, cell, &row, &column) == 1) cells.push_back({cell, row, column});
    EXPECT_STREQ(cell, "");
    EXPECT_EQ(vlcsv_getCell(&r, cell), 0);  // stays at the end
    if (rows) *rows = r.rows;
    vlcsv_close(&r);
    return cells;
  }
};

TEST_F(CsvTest, CellsAreTrimmedAndIndexed) {
  int rows = 0;
  // Spaces and tabs around a cell are dropped, and a CRLF ending reads like a plain LF.
  const auto cells = ReadAll("a, b ,c\r\n1,\t2,3\n", ',', &rows);
  const std::vector<Cell> want = {{"a", 0, 0}, {"b", 0, 1}, {"c", 0, 2}, {"1", 1, 0}, {"2", 1, 1}, {"3", 1, 2}};
  EXPECT_EQ(cells, want);
  EXPECT_EQ(rows, 2);
}

TEST_F(CsvTest, BlankLinesAtRowStartAreSkippedAndShortLinesContinueTheRow) {
  int rows = 0;
  // The empty line between "z" and "1" is skipped as well; "1;2" and "3" become one row with
  // columns 0 to 2, and the last line has no newline yet is still read, with its empty middle cell
  // kept.
  const auto cells = ReadAll("\n  \nx;y;z\n\n1;2\n3\n4;;6", ';', &rows);
  const std::vector<Cell> want = {{"x", 0, 0}, {"y", 0, 1}, {"z", 0, 2}, {"1", 1, 0}, {"2", 1, 1},
                                  {"3", 1, 2}, {"4", 2, 0}, {"", 2, 1},  {"6", 2, 2}};
  EXPECT_EQ(cells, want);
  EXPECT_EQ(rows, 3);
}

TEST_F(CsvTest, OverlongLinesAreCutAndTheNextLineStillReads) {
  const std::string longCell(700, 'q');
  const auto cells = ReadAll("a\n" + longCell + "\nb\n", ',');
  ASSERT_EQ(cells.size(), 3u);
  // The cell is cut to what the buffer holds, and the rest of that line is dropped rather than
  // read as more cells, so "b" is row 2, column 0.
  EXPECT_EQ(cells[1].text, std::string(VLCSV_LINE_SIZE - 1, 'q'));
  EXPECT_EQ(cells[2], (Cell{"b", 2, 0}));
}

TEST_F(CsvTest, EmptyFileAndMissingFile) {
  int rows = -1;
  EXPECT_TRUE(ReadAll("", ',', &rows).empty());
  EXPECT_EQ(rows, 0);

  VLCSV r;
  EXPECT_EQ(vlcsv_open(&r, "/velmora/temp/none.csv", ','), -1);
  // A failed open already marks the reader as ended, so reading and closing it afterwards are
  // still allowed.
  EXPECT_EQ(r.end, 1);
  char cell[VLCSV_LINE_SIZE] = "junk";
  // The stale "junk" in the buffer is replaced by an empty cell.
  EXPECT_EQ(vlcsv_getCell(&r, cell), 0);
  EXPECT_STREQ(cell, "");
  vlcsv_close(&r);
}

}  // namespace
