// The simulated instrument as calibrated: how far each IS board's reference
// moves the LO per volt is what the firmware's FM sensitivity says, from the
// factory VCO files the simulation writes, at every carrier.
#include <cmath>
#include <string>

#include "foundation/device_fptrs.h"
#include "sim/boards/model_IS.h"
#include "tests/device/device_fixture.h"
#include "tests/support/fixture_serials.h"

namespace {

class ReferenceLaw : public DeviceTest {};

TEST_F(ReferenceLaw, ModelMovesTheLoAsTheFirmwareAssumes) {
  Device* d = start(kDefaultFixtureSerial);
  ASSERT_NE(d, nullptr);
  // The factory files are there, not the firmware's fallback.
  for (const char* file : {"/velmora/dev/vcosensa", "/velmora/dev/vcosensb"}) EXPECT_NE(root.read(file), "") << file;
  for (double carrier : {1e9, 2.345e9, 7.5e9}) {
    vlfreq f;
    double2vlfreq(&carrier, &f);
    ASSERT_EQ(Device_setFrequencyFixed(d, &f), 0) << carrier;
    for (int board : {1, 0}) {
      if (board == 1)
        Device_selectPhaseNoiseAlgBoardB(d);
      else
        Device_selectPhaseNoiseAlgBoardA(d);
      const double firmware = Device_getFmSensitivity(d);
      ASSERT_GT(firmware, 0.0) << carrier;
      // The model's own law, from the LO it puts out.
      EXPECT_NEAR(sim_isBoard(board)->referenceSensitivity(), firmware, firmware * 1e-3)
          << carrier << " Hz, board " << board;
    }
  }
}

}  // namespace
