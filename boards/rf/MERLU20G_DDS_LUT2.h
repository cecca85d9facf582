// A divider table of the IS boards' shape with its own load, print and
// look-up; kept for other boards, unused by the analyzer.
#pragma once
#include <cstdint>

inline constexpr uint32_t MERLU20G_DDS_LUT2_MAX = 64;  // the look-up spans six bits
inline constexpr uint32_t DDS_DIV_LUT2_DEFAULT_LEN = 13;

struct MERLU20G_DDS_LUT2_ROW {
  uint64_t frequency;  // Hz
  uint32_t divider;
  uint32_t resistance;  // loop resistance, ohms
};
struct MERLU20G_DDS_LUT2 {
  uint32_t count;
  MERLU20G_DDS_LUT2_ROW rows[MERLU20G_DDS_LUT2_MAX];
};
extern const MERLU20G_DDS_LUT2_ROW DDS_DIV_LUT2_DEFAULT[DDS_DIV_LUT2_DEFAULT_LEN];

int MERLU20G_DDS_LUT2_loadBuiltin(MERLU20G_DDS_LUT2* table);
void MERLU20G_DDS_LUT2_loadDefaultLut(MERLU20G_DDS_LUT2* table);
void MERLU20G_DDS_LUT2_print(const MERLU20G_DDS_LUT2* table);
// The row index the six-bit search reaches (not the divider).
uint32_t MERLU20G_DDS_LUT2_getDivider(const MERLU20G_DDS_LUT2* table, int64_t frequency);
