// Controller board model at 240-246: its 3-byte input shift register decoded
// into the board's lines, every latched image kept (bounded) so tests see the
// order of changes, the I/O updates the board saw, the GPIO pin words, and
// the battery ADC on module 0. The other chips are the rows of the board's
// wiring table (sim/boards/periphery_wiring.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "sim/chips/model_ShiftRegisterIn.h"

// The board's lines as an image drives them.
struct VlcontLines {
  bool lfgSquare;     // bit 0
  bool funcoutPath;   // 1
  bool pulmInternal;  // 2
  bool pulseOutput;   // 3
  bool lfgOff;        // 4
  bool lfgStrobe;     // 6
  bool rfOn;          // 7
  unsigned eattLine;  // bits 8-11: bit 8 is line bit 3, bits 9-11 line bits 0-2
  bool dcdc;          // 12
  bool ledOut5;       // 13
  bool umodamLfg;     // 14: modulation source LF generator (else external)
  bool funcoutDac;    // 15
  bool ledReady;      // 16
  bool ledRemote;     // 17
  bool ledError;      // 18
  bool resetSelect;   // 19: pin 0xE015 shows RESET instead of PHSTATUS
  bool fan;           // 20
  unsigned ledOut2to4;  // bits 21-23
};
VlcontLines sim_vlcontDecode(uint32_t image);

// The LF generator as its chips and the board's lines were last written.
struct VlcontLfgState {
  bool running;      // AD5932 DAC powered and bit 4 (generator off) clear
  bool dacOn;        // AD5932 DAC power bit
  int shape;         // 0 sine, 1 triangle, 2 square (MSBOUT)
  double frequency;  // Hz from the start word and the board's 10 MHz clock
  unsigned code;     // AD5432 amplitude code
  bool squareLine;   // bit 0
  bool off;          // bit 4
  int strobes;       // rising edges of bit 6 in the kept history
};

// One FCP transfer: the port word with the strobe set, then the same cleared.
struct FcpTransfer {
  unsigned address;
  unsigned data;
  bool operator==(const FcpTransfer&) const = default;
};

// Module 0: the battery ADC, 2-byte reads of the raws given, in turn.
class VlcontBatteryModel : public SpiModel {
 public:
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void setRaws(std::vector<uint16_t> raws);
  int reads() const;

 private:
  mutable std::mutex m_;
  std::vector<uint16_t> raws_{6120};  // about 7.4 V
  size_t next_ = 0;
  int reads_ = 0;
};

class VlcontBoardModel : public ShiftRegisterInModel {
 public:
  static constexpr size_t kHistory = 4096;

  VlcontBoardModel(int board, int version) : ShiftRegisterInModel(3), version_(version) { (void)board; }
  int version() const { return version_; }

  VlcontLines lines() const { return sim_vlcontDecode(uint32_t(value64())); }
  // Latched images, oldest first; the newest kHistory only.
  std::vector<uint32_t> history() const;
  void clearHistory();

  VlcontLfgState lfg() const;
  // The FCP port words (8: bits 0-8; 16: the 17-bit port word, image bit 9
  // dropped) of every kept image, and the transfers they form.
  std::vector<uint32_t> fcpWords(int mode) const;
  std::vector<FcpTransfer> fcpTransfers(int mode) const;
  void setBase(unsigned base) { base_ = base; }
  int ioUpdates() const { return ioUpdates_; }

  // Pin words: 0xE013 status, 0xE015 RESET (while bit 19 is set) or
  // PHSTATUS, 0xE016 and 0xE017 the reference lock.
  void setStatusPin(uint32_t w) { status_ = w; }
  void setResetPin(uint32_t w) { reset_ = w; }
  void setPhstatusPin(uint32_t w) { phstatus_ = w; }
  void setRefLdPin(uint32_t w) { refLd_ = w; }
  void setRefLdFiltPin(uint32_t w) { refLdFilt_ = w; }
  uint32_t pinWord(int request) const;

  // Words written through request 0xE011, oldest first (from the bus log).
  std::vector<uint32_t> triggerWords() const;
  VlcontBatteryModel& battery() { return battery_; }

  void ioUpdate() override { ++ioUpdates_; }

 protected:
  void latched(const std::vector<uint8_t>& image) override;

 private:
  int version_;
  std::atomic<unsigned> base_{0};
  std::deque<uint32_t> history_;  // under the model's guard
  std::atomic<int> ioUpdates_{0};
  std::atomic<uint32_t> status_{0}, reset_{0}, phstatus_{0}, refLd_{1}, refLdFilt_{1};
  VlcontBatteryModel battery_;
};

// The table's attach: binds the pins and module 0 to the board model at base.
void sim_attachVlcont(unsigned base, int board, int version);
