#include "foundation/device_config_versions.h"

#include <iterator>

#include "foundation/device_config.h"

// Turns hardware-build predicates into version codes. Each table is scanned in order, and the
// first predicate that holds gives its position plus one. When none holds the result is 0, and
// when several hold the earliest one wins.
uint32_t device_config_algVersionCode(void) {
  int (*const kAlg[])(void) = {
      device_config_usesTAVO_ALG_1C, device_config_usesTAVO_ALG_2A, device_config_usesTAVO_ALG_2B,
      device_config_usesTAVO_ALG_2C, device_config_usesTAVO_ALG_2D, device_config_usesTAVO_ALG_3A,
      device_config_usesTAVO_ALG_3B, device_config_usesTAVO_ALG_3C,
  };
  // Example: only usesTAVO_ALG_2A holds, at i = 1, giving 2, which is kAlg2A.
  for (uint32_t i = 0; i < std::size(kAlg); ++i)
    if (kAlg[i]()) return i + 1;
  return 0;  // 1B, also for the generation-4 boards
}

uint32_t device_config_isVersionCode(void) {
  int (*const kIs[])(void) = {
      device_config_usesTAVO_IS_2A, device_config_usesTAVO_IS_2B, device_config_usesTAVO_IS_2C,
      device_config_usesTAVO_IS_2D, device_config_usesTAVO_IS_2E, device_config_usesTAVO_IS_3A,
      device_config_usesTAVO_IS_3B, device_config_usesTAVO_IS_3C,
  };
  for (uint32_t i = 0; i < std::size(kIs); ++i)
    if (kIs[i]()) return i + 1;
  return 0;  // the first generation
}

// Newest build first, so a unit matching both 2A and 1E reports 3.
int32_t device_config_adfpgaVersionCode(void) {
  if (device_config_usesTAVO_ADFPGA_2A()) return 3;
  if (device_config_usesTAVO_ADFPGA_1E()) return 2;
  if (device_config_usesTAVO_ADFPGA_1D()) return 1;
  return 0;
}
