/*
 * Fills, prints and searches a frequency-to-row table. loadBuiltin copies the 13 built-in rows,
 * and getDivider searches the stored order over six index bits.
 */
#include "boards/rf/MERLU20G_DDS_LUT2.h"

#include "foundation/printd.h"

// Stored order, not sorted (row 3 lies below row 2): the search answers by it.
const MERLU20G_DDS_LUT2_ROW DDS_DIV_LUT2_DEFAULT[DDS_DIV_LUT2_DEFAULT_LEN] = {
    {10000000000ull, 33, 800}, {10660000000ull, 35, 800}, {11300000000ull, 37, 800}, {10950000000ull, 39, 800},
    {12600000000ull, 41, 800}, {13250000000ull, 42, 800}, {13700000000ull, 46, 800}, {14850000000ull, 49, 800},
    {15830000000ull, 52, 850}, {16800000000ull, 55, 880}, {17770000000ull, 58, 900}, {18740000000ull, 61, 950},
    {19700000000ull, 65, 990},
};

int MERLU20G_DDS_LUT2_loadBuiltin(MERLU20G_DDS_LUT2* table) {
  printd("MERLU20G_DDS_LUT2_load(): loading built-in LUT\n");
  MERLU20G_DDS_LUT2_loadDefaultLut(table);
  return 0;
}

void MERLU20G_DDS_LUT2_loadDefaultLut(MERLU20G_DDS_LUT2* table) {
  printd("lut length is: %i\n", static_cast<int>(DDS_DIV_LUT2_DEFAULT_LEN));
  for (uint32_t i = 0; i < DDS_DIV_LUT2_DEFAULT_LEN; ++i) {
    table->rows[i] = DDS_DIV_LUT2_DEFAULT[i];
    printd("Freq is: %lli  Div is: %i  Res is: %i\n", static_cast<long long>(table->rows[i].frequency),
           static_cast<int>(table->rows[i].divider), static_cast<int>(table->rows[i].resistance));
  }
  table->count = DDS_DIV_LUT2_DEFAULT_LEN;
}

void MERLU20G_DDS_LUT2_print(const MERLU20G_DDS_LUT2* table) {
  const uint32_t n = table->count > MERLU20G_DDS_LUT2_MAX ? MERLU20G_DDS_LUT2_MAX : table->count;
  for (uint32_t i = 0; i < n; ++i)
    printd("%lld, %u\n", static_cast<long long>(table->rows[i].frequency), table->rows[i].divider);
}

// Builds the largest index whose row frequency is at or below the request, one bit at a time from
// bit 5. Row 0 is never compared, so a low request yields 0. Example with the built-in rows at 11
// GHz: indices 32 and 16 are past count, rows 8, 4 and 2 lie above 11 GHz, and row 1 (10.66 GHz)
// does not, giving 1.
uint32_t MERLU20G_DDS_LUT2_getDivider(const MERLU20G_DDS_LUT2* table, int64_t frequency) {
  uint32_t index = 0;
  for (int b = 5; b >= 0; --b) {
    const uint32_t candidate = index | (1u << b);
    // Signed compare: the row's high word is taken signed, its low word unsigned.
    if (candidate < table->count && static_cast<int64_t>(table->rows[candidate].frequency) <= frequency)
      index = candidate;
  }
  return index;
}
