// SPI NOR flash chip model (W25Q and S25FL command sets), attached at the
// chip's command address and its data address: one transaction spans both.
//
// The chip decodes a command when the select is released: program, erase and
// register writes need a preceding write enable (0x06; 0x50 for the S25FL's
// volatile configuration write) and consume it. Erase sets its unit to 0xFF,
// program only clears bits and wraps within its page (the last page-size
// bytes of a longer program win), data reads continue sequentially and wrap
// at the chip end. While busy, only status reads and resets are served.
// Busy lasts a time on the process clock and/or a number of status reads
// that report it (default: neither, ready at the first poll).
//
// Contents live in a file below the instrument root (fsroot_path), read and
// written in place, so every process of the instrument sees the same flash.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bus/log_ring.h"
#include "sim/bus/spibus.h"

struct SpiFlashGeometry {
  uint32_t size = 0;
  uint32_t page = 256;
  uint32_t sector = 4096;  // unit of the sector erase (0x20 / 0xDC)
  uint32_t block = 0;      // unit of 0xD8, 0 when the command set has none
  unsigned addressBytes = 3;
  bool s25fl = false;        // S25FL command set: 13/12/DC, 9F, 01 SR CR, 50, F0, 66 99
  std::vector<uint8_t> id;   // 9F answer (S25FL), or manufacturer and device of 90 (W25Q)
};

class SpiFlashModel : public SpiModel {
 public:
  enum class Op { Program, SectorErase, BlockErase, ChipErase, RegisterWrite };
  struct Erase {
    uint8_t op;
    uint32_t address;  // start of the erased unit
  };

  // path: instrument path of the contents file ("/sim/flash_<name>.bin"). A
  // file of the wrong size is started afresh, erased.
  SpiFlashModel(SpiFlashGeometry g, const std::string& path);
  ~SpiFlashModel() override;
  SpiFlashModel(const SpiFlashModel&) = delete;
  SpiFlashModel& operator=(const SpiFlashModel&) = delete;

  void select(const SpiXfer& x) override;
  void write(const SpiXfer& x, const uint8_t* wire, size_t n) override;
  void read(const SpiXfer& x, uint8_t* wire, size_t n) override;
  void deselect(const SpiXfer& x) override;

  const SpiFlashGeometry& geometry() const { return g_; }
  bool fileOk() const { return fd_ >= 0; }

  // Timing and faults.
  void setBusyTime(Op op, uint64_t ns);
  void setBusyPolls(Op op, int reads);
  void setBusyForever(bool on);
  // Unlinked: reads shift out 0xFF, writes are dropped.
  void setLinked(bool on);
  // Bits of the byte at address that never program (stuck at 1) or never erase
  // (stuck at 0).
  void stuckAtOne(uint32_t address, uint8_t mask);
  void stuckAtZero(uint32_t address, uint8_t mask);
  // The next k programs of the page holding address change nothing.
  void failPrograms(uint32_t address, int k);
  void setId(std::vector<uint8_t> id);

  // Contents, bypassing the command set.
  std::vector<uint8_t> contents(uint32_t address, uint32_t n) const;
  void load(uint32_t address, const std::vector<uint8_t>& bytes);

  // Registers and counters.
  uint8_t status1() const;
  uint8_t config() const;  // S25FL CR1, or W25Q status register 2
  bool busy() const;
  std::vector<Erase> erases() const;
  int programs(uint32_t pageAddress) const;
  int programCount() const;
  int welViolations() const;   // program/erase/register write without write enable
  int busyViolations() const;  // commands other than status reads while busy
  int resets() const;
  int statusReads() const;
  int droppedUnlinked() const;

 private:
  struct Busy {
    uint64_t ns = 0;
    int polls = 0;
  };
  bool busyLocked() const;
  void startBusy(Op op);
  uint32_t addressOf(size_t at) const;
  void readBytes(uint32_t address, uint8_t* out, uint32_t n) const;
  void writeBytes(uint32_t address, const uint8_t* in, uint32_t n);
  void eraseUnit(uint8_t op, uint32_t start, uint32_t n);
  void program(uint32_t address, const uint8_t* data, size_t n);
  void decode();

  mutable std::mutex m_;
  SpiFlashGeometry g_;
  int fd_ = -1;
  std::map<Op, Busy> busyCfg_;
  bool busyForever_ = false;
  uint64_t busyUntil_ = 0;
  int busyPollsLeft_ = 0;
  bool linked_ = true;

  // Registers.
  uint8_t sr1_ = 0;  // non-volatile bits only (busy and WEL are computed)
  uint8_t sr2_ = 0, sr3_ = 0;
  uint8_t crNv_ = 0, cr_ = 0;  // S25FL CR1: non-volatile and in force
  bool wel_ = false;
  bool volatileWe_ = false;
  bool resetEnabled_ = false;

  // The running transaction.
  bool inTxn_ = false;
  std::vector<uint8_t> cmd_;
  uint32_t readPos_ = 0;

  std::map<uint32_t, uint8_t> stuck1_, stuck0_;
  std::map<uint32_t, int> failPrograms_;  // page -> programs left to fail
  SimLogRing<Erase> erases_;
  std::map<uint32_t, int> programs_;
  int programCount_ = 0;
  int welViolations_ = 0, busyViolations_ = 0, resets_ = 0, statusReads_ = 0, dropped_ = 0;
};
