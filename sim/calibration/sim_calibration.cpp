#include "sim/calibration/sim_calibration.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fsroot.h"
#include "sim/boards/model_ALG.h"
#include "sim/boards/model_ALG3.h"
#include "sim/boards/model_DutSupply.h"
#include "sim/boards/model_IS.h"
#include "sim/wiring.h"

namespace {

constexpr int kFirstFamily3 = 6;
constexpr const char* kFile = "/velmora/dev/calibration.csv";
// The instrument's uncalibrated conversion: dB = code x kRawPerCode - 125.
constexpr double kRawPerCode = 2 * 5.0 / 16384 / 0.0195;

// Flat axes: the models' detectors do not depend on frequency.
const std::vector<double> kPowerAxis = {1e7, 1e9, 1e10, 5e10};
const std::vector<double> kGainAxis = {1, 1e3, 1e6, 1e8};
const int kGains[] = {0, 12, 20, 32, 44, 56};

// The phase path's gain error the factory finds against a reference of known
// noise, dB. The detector gain is read from the slope of a 100 kHz beat
// sampled at 250 MHz / 8 over +-10 degrees, period and window cut to whole
// samples: the sine's slope times sin(x)/x and P/T, once per channel. The
// models' detectors have no gain error of their own.
double phasePathErrorDb() {
  constexpr double kPi = 3.14159265358979323846;
  const double period = 250e6 / 8.0 / 100e3;    // T, samples
  const double whole = std::floor(period);      // P
  const double half = std::floor(whole * 10.0 / 360.0);  // h
  const double x = 2.0 * kPi * half / period;
  const double perChannel = std::sin(x) / x * whole / period;
  return -20.0 * std::log10(perChannel * perChannel);
}

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

std::string row(const char* label, const std::vector<double>& values) {
  std::string s = label;
  for (double v : values) s += ";" + num(v);
  return s + "\n";
}

std::string singleTable(int alg) {
  // The law is linear, code = c0 + k x dBm; the table undoes the default
  // conversion: dBm = raw x slope - offset.
  const double c0 = sim_calibrationDetectorLaw(alg, 0.0);
  const double k = (sim_calibrationDetectorLaw(alg, 100.0) - c0) / 100.0;
  const double slope = 1.0 / (kRawPerCode * k);
  const double offset = (c0 - 125.0 / kRawPerCode) / k;
  const size_t n = kPowerAxis.size();
  return row("33002", kPowerAxis) + row("OFFSET", std::vector<double>(n, offset)) +
         row("SLOPE", std::vector<double>(n, slope));
}

// Readings at 0 and 10 dBm; the preamplifier sits behind the detector tap.
std::string multiPower(int alg) {
  const size_t n = kPowerAxis.size();
  const std::vector<double> low(n, sim_calibrationDetectorLaw(alg, 0.0));
  const std::vector<double> high(n, sim_calibrationDetectorLaw(alg, 10.0));
  std::string s = "33100;1\nPOWER_MULTI;header\n";
  for (const char* region : {"33110", "33120", "33130", "33140"})
    s += row(region, kPowerAxis) + row("LNP", low) + row("HNP", high) + row("LP", low) + row("HP", high);
  return s;
}

std::string flatGain(const char* region) {
  constexpr int kFilters = 4;
  const int gains = static_cast<int>(std::size(kGains));
  std::string s = std::string(region) + ";" + std::to_string(gains) + ";" + std::to_string(kFilters) + ";1";
  for (double f : kGainAxis) s += ";" + num(f);
  s += "\n";
  for (int g : kGains)
    for (int p = 0; p < kFilters; ++p)
      s += row(("G;" + std::to_string(g) + ";x;x").c_str(), std::vector<double>(kGainAxis.size(), phasePathErrorDb()));
  return s;
}

std::string supply(int version) {
  const auto lines =
      sim_dutSupplyCalibration(version == 1 ? DutSupplyVariant::Supply15V : DutSupplyVariant::Supply5V2);
  std::string s;
  for (int r = 0; r < 12; ++r) {
    s += r == 0 ? "33004" : "SUPPLY";
    s += r == 0 ? ";1" : r == 6 ? ";2" : ";-";
    for (int i = 0; i < 5; ++i) s += ";" + num(lines[size_t(r) * 5 + size_t(i)]);
    s += "\n";
  }
  return s;
}

}  // namespace

SimCalibrationParts sim_calibrationFactoryParts(int algVersion) {
  SimCalibrationParts p;
  p.multiPower = p.multiGain = algVersion >= kFirstFamily3;
  return p;
}

double sim_calibrationDetectorLaw(int algVersion, double dBm) {
  return algVersion >= kFirstFamily3 ? sim_alg3DetectorLaw(dBm) : sim_algDetectorLaw(dBm);
}

std::string sim_calibrationText(int algVersion, int supplyVersion, const SimCalibrationParts& parts) {
  std::string s = "Simulated instrument;factory calibration\n";
  if (parts.singleTable) s += singleTable(algVersion);
  if (parts.multiPower) s += multiPower(algVersion);
  if (parts.multiGain) s += flatGain("33201") + flatGain("33203");
  if (parts.supply && supplyVersion >= 0) s += supply(supplyVersion);
  return s;
}

std::string sim_calibrationTextFor(const char* sn) {
  const SimBoardVersion* alg = sim_fittedVersion(sim_algWiring(), sn);
  if (!alg) return {};
  const SimBoardVersion* dutSupply = sim_fittedVersion(sim_dutSupplyWiring(), sn);
  return sim_calibrationText(alg->version, dutSupply ? dutSupply->version : -1,
                             sim_calibrationFactoryParts(alg->version));
}

namespace {

// Writes `text` to the root's `file` unless it is there already.
int writeOnce(const char* file, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path path = fsroot_path(file);
  std::error_code ec;
  if (fs::exists(path, ec)) return 0;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return -1;
  }
  fs::rename(tmp, path, ec);
  return ec ? -1 : 0;
}

}  // namespace

int sim_writeFactoryCalibration(void) {
  // The IS models' reference law, as the factory measured it.
  const std::string vco = num(kSimReferenceHzPerVolt) + "\n";
  int r = writeOnce("/velmora/dev/vcosensa", vco);
  if (writeOnce("/velmora/dev/vcosensb", vco) != 0) r = -1;
  std::error_code ec;
  if (std::filesystem::exists(fsroot_path(kFile), ec)) return r;
  const std::string text = sim_calibrationTextFor(sim_serialNumber().c_str());
  if (text.empty() || writeOnce(kFile, text) != 0) return -1;
  return r;
}
