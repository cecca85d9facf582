// Stand-in for the FS FPGA at the other end of its command stream: decodes
// the byte-coded commands (long, short, SPI module, SPI header and chunks,
// deselect) into a command log and a register file, and answers register
// reads from that file. Registers hold up to 64 bits: the data bytes of a
// write, most significant first as the stream carries them.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct FsStreamCommand {
  enum Kind { Long, Short, SpiModule, SpiHeader, SpiChunk, Deselect, Unknown } kind;
  bool immediate;
  uint8_t op;    // long: operation; short/module/header: the first byte
  uint8_t reg;   // long: register; module: value; header: chip word bits 7:0
  uint64_t value;  // long: the data as a number; header: its second byte
  std::vector<uint8_t> bytes;  // the command's bytes as sent
};

class FsStreamModel {
 public:
  // Decodes one transfer (an immediate command or a drained buffer).
  int receive(const uint8_t* bytes, uint32_t length, bool fromBuffer);
  // A register's value, or -365 while reads are switched off.
  int read(uint8_t reg, uint32_t length, uint32_t* word);
  void setReadable(bool on) { readable_ = on; }
  void preset(uint8_t reg, uint64_t value);
  uint64_t reg(uint8_t reg) const;
  std::vector<FsStreamCommand> log() const;
  void clearLog();
  // Every byte received, in order.
  std::vector<uint8_t> wire() const;

 private:
  void apply(const FsStreamCommand& c);
  mutable std::mutex m_;
  std::map<uint8_t, uint64_t> regs_;
  std::vector<FsStreamCommand> log_;
  std::vector<uint8_t> wire_;
  bool readable_ = false;
};
