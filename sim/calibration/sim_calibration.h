// The simulated instrument's factory calibration file, written from the laws
// the models answer by: the detector law of the fitted ALG family
// (sim/boards/model_ALG.h, model_ALG3.h) and the DUT-supply model's converter
// law (sim/boards/model_DutSupply.h). A reading converted with it returns the
// virtual DUT's power; tests take their calibration fixtures from here too.
#pragma once

#include <string>

// Which regions a file holds.
struct SimCalibrationParts {
  bool singleTable = true;  // the single power table
  bool multiPower = false;  // the multi-power header and the tables D1 to D4
  bool multiGain = false;   // flat gain tables "1GNO" and "1GPRE": the phase path's constant gain error
  bool supply = true;       // the DUT-supply lines, when the build has a supply
};

// What the factory writes for an ALG version (0-8, 1B to 3C): the single
// table always; the multi-power and gain tables on family 3.
SimCalibrationParts sim_calibrationFactoryParts(int algVersion);

// The detector code (unrounded) the board of an ALG version reads for a power
// at its detector.
double sim_calibrationDetectorLaw(int algVersion, double dBm);

// The text of a calibration file. supplyVersion is the DUT-supply board's
// version number (1 the 15 V supply, others the 5.2 V one), -1 for none.
std::string sim_calibrationText(int algVersion, int supplyVersion, const SimCalibrationParts& parts);

// The factory file of a serial number's build (versions from the wiring
// tables); empty when the build has no ALG board.
std::string sim_calibrationTextFor(const char* sn);

// Writes "/velmora/dev/calibration.csv" of the root's build and both IS
// boards' VCO sensitivity files ("/velmora/dev/vcosensa", "vcosensb", the IS
// models' kSimReferenceHzPerVolt) below the root, each unless the root has
// it already. 0 when all are there afterwards.
int sim_writeFactoryCalibration(void);
