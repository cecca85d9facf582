// The virtual device under test: what is connected to the simulated
// instrument's input. Board models ask it for the carrier and its noise; the
// right answer to a measurement is the profile put in here.
//
// It is read from the text file "/sim/dut.conf" below the root: one
// `key value` per line, `#` starts a comment. Keys and defaults (a healthy
// 1 GHz, 0 dBm source):
//   present 1            carrier connected (0: nothing at the input)
//   frequency 1e9        Hz, a decimal read exactly (integer Hz and a 2^-64 Hz fraction)
//   power 0              dBm
//   pn 10:-60 1e6:-160   L(f): points offset:dBc/Hz, linear in log-frequency, flat outside
//   am 1e3:-150          M(f), same form
//   spurs                lines offset:dBc (none)
//   lock 1               the loop can lock
//   vco                  f0:kvco:kpush:power:current (Hz, Hz/V, Hz/V, dBm, A), or none;
//                        with it the carrier is f0 + kvco Vtune + kpush Vsupply
//                        (the DUT tune output and supply output 1 as the board
//                        models decode them) at the curve's power, and supply
//                        output 1 delivers the curve's current while on
//   residual -170        uncorrelated channel noise, dBc/Hz
//   seed 0               0 deterministic, else the seed of the random noise
// A missing file gives the defaults. An unknown key, a point without its
// colon or a value that is not a number is refused with a message that names
// the file and the line; the simulated instrument then does not start.
//
// Changing the DUT of a running instrument: rewrite the file (the file
// under the root in force at the first reading). Every query
// first compares the file's modification time, size and inode with the ones
// read (one stat), and reads it again when they differ; inside a DutReading
// the queries of that thread compare once, when the reading starts. A new
// file that is refused leaves the DUT as it was and its message in lastError().
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vltypes.h"

struct DutPoint {
  double offset;  // Hz
  double level;   // dBc/Hz for profiles, dBc for spurs
};

struct DutVco {
  double f0;       // Hz
  double kvco;     // Hz/V
  double kpush;    // Hz/V
  double power;    // dBm
  double current;  // A
};

struct DutSettings {
  bool present = true;
  vlfreq frequency = {1000000000, 0};
  double power = 0.0;
  std::vector<DutPoint> pn = {{10.0, -60.0}, {1e6, -160.0}};
  std::vector<DutPoint> am = {{1e3, -150.0}};
  std::vector<DutPoint> spurs;
  bool lock = true;
  bool hasVco = false;
  DutVco vco{};
  double residual = -170.0;
  uint64_t seed = 0;
};

// Parses a whole file's text. 0; or -1 with *error "<name>:<line>: <why>"
// and *out unchanged.
int dut_parse(std::string_view text, const std::string& name, DutSettings* out, std::string* error);
// A non-negative decimal ("1e9", "1000000000.25", "2.5E+3") as an exact
// vlfreq, the fraction rounded to the nearest 2^-64 Hz. False when it is no
// such number or reaches 2^63 Hz.
bool dut_parseFrequency(std::string_view text, vlfreq* out);
// A profile at an offset: linear in log10(offset) between the points, the
// end level outside them; points sorted by offset, at least one.
double dut_profileAt(const std::vector<DutPoint>& points, double offset);

class Dut {
 public:
  // Reads the root's file now. 0, or -1 with the message in *error.
  int load(std::string* error);

  bool present();
  vlfreq frequency();
  double frequencyHz();
  double power();
  double pn(double offset);  // L(f), dBc/Hz
  double am(double offset);  // M(f), dBc/Hz
  std::vector<DutPoint> spurs();
  bool lock();
  bool vco(DutVco* out);  // false when the file gives no VCO curve
  double residual();
  uint64_t seed();
  // Everything at once, from one reading of the file.
  DutSettings settings();
  // Counts the readings that changed the DUT (1 after the first load).
  uint64_t generation();
  // The message of the last refused reading, "" after a good one.
  std::string lastError();

 private:
  struct Stamp {
    int64_t sec = -1, nsec = -1, size = -1;
    uint64_t ino = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const std::string& path);
  void refreshLocked();
  int readLocked(const Stamp& st, std::string* error);

  friend class DutReading;
  void refresh();
  void compareLocked();
  bool inReading();

  std::mutex m_;
  std::string path_;  // the file, fixed at the first reading
  DutSettings s_;
  Stamp stamp_;
  bool loaded_ = false;
  uint64_t generation_ = 0;
  std::string error_;
};

// The simulated instrument's one DUT.
Dut& sim_dut();

// The tune and supply voltages (V) a VCO under test sees now (boards' side).
void sim_vcoDrive(double* tuneVolts, double* supplyVolts);

// One model answer (a tune read-back, a beat) asks the DUT several things; a
// stat for each costs more than the answer when the firmware polls in a loop.
// While one of these lives, this thread's queries of sim_dut() use the file
// as compared when the outermost one started. Nests.
class DutReading {
 public:
  DutReading();
  ~DutReading();
  DutReading(const DutReading&) = delete;
  DutReading& operator=(const DutReading&) = delete;
};
