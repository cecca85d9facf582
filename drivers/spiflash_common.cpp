/*
 * Wraps the SPI layer for NOR flash: every bus sequence holds the command select, sends one
 * reversed stream of opcode, address and data, and for reads reselects the data address and
 * reverses each received block back into wire order. Busy polling re-reads a status register
 * through a caller's callback until bit 0 clears or the time limit passes. The file helpers drive
 * a chip only through the SpiflashFileOps table: writing programs and verifies unit by unit,
 * comparing reads back in caller-sized chunks, and dumping reads blocks into a replacement file.
 */
#include "drivers/spiflash_common.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/vlfile.h"
#include "foundation/vlspi.h"
#include "foundation/vlstuff.h"

namespace {

// Releases the held select on every path.
struct HeldSelect {
  explicit HeldSelect(uint32_t address) { vlspiSelectChip(address); }
  ~HeldSelect() { vlspiDeselectChip(); }
  // Copying is deleted so that each select is released by exactly one destructor.
  HeldSelect(const HeldSelect&) = delete;
  HeldSelect& operator=(const HeldSelect&) = delete;
};

// head[0] lands at the highest index and goes out first, the data follows in array order at the
// low indexes; with headLen 4 and n 2 the buffer is {b1, b0, h3, h2, h1, h0}.
int sendStream(uint32_t cmd, const uint8_t* head, size_t headLen, const uint8_t* bytes, size_t n) {
  const size_t total = headLen + n;
  std::vector<uint8_t> buf(total);
  for (size_t i = 0; i < headLen; ++i) buf[total - 1 - i] = head[i];
  for (size_t i = 0; i < n; ++i) buf[n - 1 - i] = bytes[i];
  return vlspiSend(cmd, unsigned(total), CHIP_MODE_FLASH, buf.data()) == 0 ? CHIP_OK : CHIP_ERR_TRANSFER;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Fills buf from the file until it is full or the file ends.
size_t readUpTo(FILE* f, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t r = fread(buf + got, 1, n - got, f);
    // fread gives 0 only at end of file or on an error; a short read just continues the loop.
    if (r == 0) break;
    got += r;
  }
  return got;
}

}  // namespace

size_t spiflashHead(uint8_t* head, uint8_t op, uint32_t address, unsigned addressBytes) {
  head[0] = op;
  // The address goes out most significant byte first: op 0x03, address 0x123456, 3 bytes gives 03
  // 12 34 56 and a length of 4.
  for (unsigned i = 0; i < addressBytes; ++i) head[1 + i] = uint8_t(address >> (8 * (addressBytes - 1 - i)));
  return 1 + addressBytes;
}

int spiflashCommand(uint32_t cmd, const uint8_t* head, size_t headLen) {
  HeldSelect hold(cmd);
  return sendStream(cmd, head, headLen, nullptr, 0);
}

int spiflashProgram(uint32_t cmd, const uint8_t* head, size_t headLen, const uint8_t* bytes, size_t n) {
  HeldSelect hold(cmd);
  return sendStream(cmd, head, headLen, bytes, n);
}

int spiflashRead(uint32_t cmd, uint32_t data, const uint8_t* head, size_t headLen, uint8_t* out, size_t n) {
  HeldSelect hold(cmd);
  // A failed command send returns inside the hold, so the destructor still deselects and nothing
  // is received.
  if (sendStream(cmd, head, headLen, nullptr, 0) != CHIP_OK) return CHIP_ERR_TRANSFER;
  // The data address is selected while the command select is still held, so send and receive form
  // one transaction; the one deselect at the end releases both.
  vlspiSelectChip(data);
  uint8_t buf[SPIFLASH_READ_BLOCK];
  for (size_t done = 0; done < n;) {
    const size_t blk = n - done < SPIFLASH_READ_BLOCK ? n - done : SPIFLASH_READ_BLOCK;
    if (vlspiRecv(data, 0, unsigned(blk), CHIP_MODE_FLASH, buf) != 0) return CHIP_ERR_TRANSFER;
    // A received block has its first wire byte at the highest index, so it is reversed into out.
    for (size_t i = 0; i < blk; ++i) out[done + i] = buf[blk - 1 - i];
    done += blk;
  }
  return CHIP_OK;
}

int spiflashReadByte(uint32_t cmd, uint32_t data, uint8_t op, uint8_t* value) {
  return spiflashRead(cmd, data, &op, 1, value, 1);
}

int spiflashReadId(uint32_t cmd, uint32_t data, const uint8_t* head, size_t headLen, uint8_t* manufacturer,
                   uint8_t* device) {
  uint8_t id[2] = {0xFF, 0xFF};
  const int rc = spiflashRead(cmd, data, head, headLen, id, 2);
  // Whatever the read left in id, a failure reports 0xFF for both bytes.
  if (rc != CHIP_OK) id[0] = id[1] = 0xFF;
  *manufacturer = id[0];
  *device = id[1];
  return rc;
}

int spiflashTimedOut(int rc, const char* text, const char* line) {
  if (rc != SPIFLASH_TIMED_OUT) return rc;
  globalErrorHandler(CHIP_ERR_TRANSFER, text);
  fputs(line, stderr);
  return CHIP_ERR_TRANSFER;
}

int spiflashPoll(SpiflashStatusRead read, void* rec, const uint8_t* status, uint64_t start, uint64_t limitUs,
                 uint32_t waitUs) {
  for (;;) {
    const int rc = read(rec);
    if (rc != CHIP_OK) return rc;
    if ((*status & 1) == 0) return CHIP_OK;
    // The limit is checked only after a status read, so at least one read happens and a chip found
    // ready at the limit still returns ready.
    if (vl_abstime_us() - start > limitUs) return SPIFLASH_TIMED_OUT;
    if (waitUs) vlstuff_delay_us(waitUs);
  }
}

int spiflashWriteBinary(const SpiflashFileOps& ops, const char* path, uint32_t address) {
  File f(fopen(path, "rb"));
  if (!f) return CHIP_ERR_TRANSFER;
  std::vector<uint8_t> unit(ops.unit), back(ops.unit);
  while (!feof(f.get())) {
    const uint32_t n = uint32_t(readUpTo(f.get(), unit.data(), ops.unit));
    // An empty file writes nothing and returns 0; a short last unit is written and verified with
    // its own length n.
    if (n == 0) break;
    int rc = ops.write(ops.rec, address, unit.data(), n);
    if (rc != CHIP_OK) return rc;
    // Counts writes of this unit: the first write, then up to three erase-and-rewrite rounds; the
    // fourth differing read-back ends the file with -200.
    int writes = 1;
    for (;;) {
      rc = ops.read(ops.rec, address, back.data(), n);
      if (rc != CHIP_OK) return rc;
      if (memcmp(unit.data(), back.data(), n) == 0) break;
      if (writes == SPIFLASH_WRITE_ATTEMPTS) {
        char text[96];
        snprintf(text, sizeof text, "%s_writeBinary(): data integrity check failed %s_WRITE_ATTEMPTS times",
                 ops.chip, ops.chip);
        globalErrorHandler(CHIP_ERR_TRANSFER, text);
        return CHIP_ERR_TRANSFER;
      }
      fprintf(stderr, "%s_writeBinary(): data integrity check failed, sector at 0x%X\n", ops.chip, address);
      fprintf(stderr, "%s_writeBinary(): will erase and write sector again\n", ops.chip);
      rc = ops.erase(ops.rec, address);
      if (rc != CHIP_OK) return rc;
      rc = ops.write(ops.rec, address, unit.data(), n);
      if (rc != CHIP_OK) return rc;
      ++writes;
    }
    // The address always moves by a whole unit, and a short unit can only be the last one.
    address += ops.unit;
  }
  return CHIP_OK;
}

int spiflashCompareBinary(const SpiflashFileOps& ops, const char* path, uint32_t address, uint32_t chunk,
                          const char* badChunk) {
  File f(fopen(path, "rb"));
  if (!f) return CHIP_ERR_TRANSFER;
  std::vector<uint8_t> want(chunk), got(chunk);
  for (;;) {
    const uint32_t n = uint32_t(readUpTo(f.get(), want.data(), chunk));
    // The file's end returns 0; an empty file matches anything.
    if (n == 0) return CHIP_OK;
    const int rc = ops.read(ops.rec, address, got.data(), n);
    if (rc != CHIP_OK) return rc;
    if (memcmp(want.data(), got.data(), n) != 0) {
      char text[64];
      snprintf(text, sizeof text, "%s_compareBinary(): data integrity check failed", ops.chip);
      globalErrorHandler(CHIP_ERR_TRANSFER, text);
      fprintf(stderr, badChunk, address);
      return CHIP_ERR_TRANSFER;
    }
    address += n;
  }
}

int spiflashReadBinary(const SpiflashFileOps& ops, const char* path, uint32_t address, uint32_t length) {
  // An earlier dump stays until this one is whole.
  VlFileReplace out(path);
  if (!out.file()) return CHIP_ERR_TRANSFER;
  uint8_t buf[SPIFLASH_READ_BLOCK];
  // A length of 0 reads nothing and commits an empty file.
  for (uint32_t done = 0; done < length;) {
    const uint32_t blk = length - done < SPIFLASH_READ_BLOCK ? length - done : uint32_t(SPIFLASH_READ_BLOCK);
    const int rc = ops.read(ops.rec, address + done, buf, blk);
    if (rc != CHIP_OK) return rc;
    if (fwrite(buf, 1, blk, out.file()) != blk) return CHIP_ERR_TRANSFER;
    done += blk;
  }
  // A dump that did not reach the disk is not a dump.
  return out.commit() == 0 ? CHIP_OK : CHIP_ERR_TRANSFER;
}
