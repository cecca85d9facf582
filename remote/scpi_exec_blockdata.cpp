/*
 * Moves SCPI arbitrary-block data over a link in either direction, one piece per call. A start
 * function sets up a transfer. The link then feeds received bytes to
 * scpi_exec_handleBlockDataReceive or asks scpi_exec_handleBlockDataSend for output, and the stop
 * or cancel call ends the transfer and runs its done callback. A block has either the ASCII header
 * "#", digit count, length, or a binary framing: a little-endian header length H, H header bytes,
 * then a little-endian data length. A received file is written to a ".part" sibling and renamed
 * over its target only when whole. Errors go to the queue given to scpi_exec_bd_setErrorQueue,
 * otherwise to the parser.
 */
#include "remote/scpi_exec_blockdata.h"
#include "foundation/scpi_errors.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/fsroot.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_parser.h"
#include "foundation/vlstuff.h"

namespace {

constexpr int kExecutionError = kScpiExecutionError;
constexpr int kTooMuchData = kScpiTooMuchData;
constexpr unsigned kMaxAsciiHeader = 12;
constexpr unsigned kDrainPiece = 256;
// The header words a send of this system writes at most: a longer binary
// header is no framing but other text read as one.
constexpr uint64_t kMaxBinaryHeader = 4 + 4 * BD_MAX_FRAGMENTS;

ScpiErrorQueue* errorQueue;

// Gives the free space of the path's directory: "a" checks ".", "/a" checks "/", and "/d/a" checks
// "/d". The result is -1 when statvfs fails.
long long statvfsFreeSpace(const char* hostPath) {
  std::string dir(hostPath);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

BdFreeSpaceProbe freeSpaceProbe;

void pushError(int code) {
  if (errorQueue) {
    scpi_pushErrorQueue(code, errorQueue);
  } else {
    scpi_parser_error(code);
  }
}

bool isActive(const BlockDataTransfer* t) { return (t->flags & BD_FLAG_ACTIVE) != 0; }
bool hasFailed(const BlockDataTransfer* t) { return (t->flags & BD_FLAG_SOURCE_FAILED) != 0; }

// Marks the transfer failed; reported once per transfer.
void markFailed(BlockDataTransfer* t, const char* why) {
  if (hasFailed(t)) return;
  t->flags |= BD_FLAG_SOURCE_FAILED;
  printd("block data: %s <%s>\n", why, t->path);
  pushError(kExecutionError);
}

uint8_t le32Byte(uint32_t word, unsigned index) { return static_cast<uint8_t>(word >> (8 * index)); }

// Keeps the path whole or not at all: a cut path would name another file.
bool storePath(BlockDataTransfer* t, const char* path) {
  // The path is emptied first, so a refused path leaves no old name for awaitsTarget or the done
  // callback to see.
  t->path[0] = '\0';
  if (!path) return false;
  size_t n = std::strlen(path);
  if (n >= sizeof t->path) return false;
  std::memcpy(t->path, path, n + 1);
  return true;
}

// Each vlstuffWrite call here is paired, through its flag, with the matching vlstuffProtect call
// in protectAgain when the transfer stops.
void unprotect(BlockDataTransfer* t) {
  if (vlstuffIsVlFile(t->path)) {
    vlstuffWriteVl();
    t->flags |= BD_FLAG_PROTECT_VL;
  } else if (vlstuffIsRootFile(t->path)) {
    vlstuffWriteRoot();
    t->flags |= BD_FLAG_PROTECT_ROOT;
  }
}

void protectAgain(BlockDataTransfer* t) {
  if (t->flags & BD_FLAG_PROTECT_VL) vlstuffProtectVl();
  if (t->flags & BD_FLAG_PROTECT_ROOT) vlstuffProtectRoot();
  t->flags &= ~(BD_FLAG_PROTECT_VL | BD_FLAG_PROTECT_ROOT);
}

// Closing flushes: a failing close is a failed write.
bool closeFile(BlockDataTransfer* t) {
  if (!t->file) return true;
  bool ok = std::fclose(t->file) == 0;
  t->file = nullptr;
  return ok;
}

// A received file is on the disk before it is renamed into place.
bool closeReceived(BlockDataTransfer* rx) {
  if (!rx->file) return true;
  FILE* f = rx->file;
  rx->file = nullptr;
  return vlfile_syncClose(f) == 0;
}

// ---- Receive ------------------------------------------------------------------

bool isBinary(const BlockDataTransfer* t) { return t->asciiHeader[0] == '\0'; }

// Framing bytes before the data of a receive; valid once H is known.
uint64_t rxFraming(const BlockDataTransfer* rx) { return isBinary(rx) ? 8u + uint64_t{rx->headerLength} : 0u; }

bool rxComplete(const BlockDataTransfer* rx) {
  // Until the four bytes of H have arrived the framing length is unknown, so a binary receive
  // cannot be complete.
  if (isBinary(rx) && rx->position < 4) return false;
  uint64_t framing = rxFraming(rx);
  return rx->position >= framing && rx->position - framing == rx->dataLength;
}

// Stores the header and reads its length; false for an invalid header.
bool startReceive(BlockDataTransfer* rx, BdChunkCallback chunk, void* chunkArg, BdDoneCallback done, void* doneArg,
                  const char* header) {
  // A running receive is stopped first, which runs its partial-block handling. The memset then
  // clears the path, the check callback and the counters.
  if (isActive(rx)) scpi_exec_cancelBlockDataReceive(rx);
  closeFile(rx);
  scpi_exec_initBlockDataConfig(rx);
  rx->chunkCallback = chunk;
  rx->chunkArg = chunkArg;
  rx->doneCallback = done;
  rx->doneArg = doneArg;
  // A null or empty header selects binary framing, because asciiHeader stays empty after the
  // memset.
  if (header && header[0] != '\0') {
    size_t len = std::min<size_t>(std::strlen(header), kMaxAsciiHeader);
    // At most 12 bytes are examined, which is enough for "#9" and nine digits. An incomplete
    // header (-1) is refused like a malformed one.
    int n = vlscpi_isArbitraryBlock(header, static_cast<int>(len));
    if (n <= 0) {
      printd("block data: invalid header <%.16s>\n", header);
      pushError(kExecutionError);
      return false;
    }
    std::memcpy(rx->asciiHeader, header, static_cast<size_t>(n));
    rx->asciiHeader[n] = '\0';
    unsigned length = 0;
    // Parses the digits after "#n": "#3512" gives n = 5 and length 512.
    for (int i = 2; i < n; ++i) length = length * 10 + static_cast<unsigned>(header[i] - '0');
    rx->dataLength = length;
  }
  rx->flags = BD_FLAG_ACTIVE;
  return true;
}

// Takes the binary framing bytes; false when the framing cannot describe a
// block (its lengths overflow).
bool takeFraming(BlockDataTransfer* rx, const uint8_t* data, int count, int& used) {
  while (used < count && rx->position < 4) {
    // H is built little-endian, one byte per position, and may arrive across several calls.
    rx->headerLength |= uint32_t{data[used++]} << (8 * rx->position);
    ++rx->position;
  }
  if (rx->position < 4) return true;
  if (rx->headerLength > kMaxBinaryHeader) return false;
  uint64_t dataStart = rxFraming(rx);
  // With H = 12, the header bytes sit at positions 4 to 15 and are skipped, not stored. The data
  // length follows at 16 to 19, and the data starts at 20.
  uint64_t lengthStart = dataStart - 4;
  if (rx->position < lengthStart) {
    uint64_t skip = std::min<uint64_t>(lengthStart - rx->position, static_cast<uint64_t>(count - used));
    rx->position += static_cast<unsigned>(skip);
    used += static_cast<int>(skip);
  }
  while (used < count && rx->position < dataStart) {
    rx->dataLength |= uint32_t{data[used++]} << (8 * (rx->position - lengthStart));
    ++rx->position;
    if (rx->position == dataStart) {
      printd("hlen %d, dlen %d\n", static_cast<int>(rx->headerLength), static_cast<int>(rx->dataLength));
      // The whole block, framing included, must stay countable up to UINT32_MAX.
      if (dataStart + rx->dataLength > UINT32_MAX) return false;
    }
  }
  return true;
}

// A block that would fill the file system is refused before the target is
// touched: the bytes it would replace count as free.
bool refuseOverCap(BlockDataTransfer* rx, const std::string& hostPath) {
  long long room = (freeSpaceProbe ? freeSpaceProbe : statvfsFreeSpace)(hostPath.c_str());
  // When the free space cannot be read, the receive goes on.
  if (room < 0) return false;
  struct stat st {};
  // With 1000 bytes free and an existing 500-byte target the room is 1500, so a 1400-byte block is
  // accepted.
  if (stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) room += st.st_size;
  if (rx->dataLength <= room) return false;
  printd("block data: %u bytes do not fit (%lld free) <%s>\n", rx->dataLength, room, rx->path);
  // The flag is set directly so that -223 is queued instead of markFailed's -200. The data is then
  // consumed and dropped.
  rx->flags |= BD_FLAG_SOURCE_FAILED;
  pushError(kTooMuchData);
  return true;
}

// The block is written beside its target and renamed into place only when
// it is complete (and has passed the check): a broken upload or a crash
// never leaves a cut target.
std::string partOf(const char* target) { return std::string(target) + ".part"; }
std::string partPath(const BlockDataTransfer* rx) { return partOf(rx->path); }

void removePart(const BlockDataTransfer* rx) { std::remove(fsroot_path(partPath(rx)).c_str()); }

// Once the length is known.
void openTarget(BlockDataTransfer* rx) {
  const std::string hostPath = fsroot_path(rx->path);
  if (refuseOverCap(rx, hostPath)) return;
  // The "w+b" mode truncates any part file left by an earlier receive.
  rx->file = std::fopen(fsroot_path(partPath(rx)).c_str(), "w+b");
  if (!rx->file) markFailed(rx, "cannot open the receive file");
}

// The complete copy replaces the target. False with the error queued.
bool installPart(BlockDataTransfer* rx) {
  // The check callback sees the complete part file. A non-zero result is queued as the error, and
  // the target stays untouched.
  if (rx->checkCallback) {
    const int r = rx->checkCallback(rx->checkArg, partPath(rx).c_str());
    if (r != 0) {
      printd("block data: received file refused (%d) <%s>\n", r, rx->path);
      removePart(rx);
      pushError(r);
      return false;
    }
  }
  if (vlfile_rename(fsroot_path(partPath(rx)).c_str(), fsroot_path(rx->path).c_str()) != 0) {
    removePart(rx);
    markFailed(rx, "cannot put the received file in place");
    return false;
  }
  return true;
}

// True for a file receive whose binary framing has just given the length: the path is set, and
// there is no file and no failure yet.
bool awaitsTarget(const BlockDataTransfer* rx) { return rx->path[0] != '\0' && !rx->file && !hasFailed(rx); }

// "#10": no data byte will come to end the block.
void finishEmpty(BlockDataTransfer* rx) {
  // An ASCII "#10" stops at once. For a file receive this installs an empty file and runs the done
  // callback.
  if (isActive(rx) && !isBinary(rx) && rx->dataLength == 0) scpi_exec_stopBlockDataReceive(rx);
}

// ---- Send ---------------------------------------------------------------------

uint64_t txFraming(const BlockDataTransfer* tx) {
  // Without an ASCII header a send still has binary framing. With H = 0 that is four zero bytes
  // and then the four length bytes.
  return tx->asciiHeader[0] != '\0' ? std::strlen(tx->asciiHeader) : 8u + uint64_t{tx->headerLength};
}

char txFramingByte(const BlockDataTransfer* tx, unsigned i) {
  if (tx->asciiHeader[0] != '\0') return tx->asciiHeader[i];
  if (i < 4) return static_cast<char>(le32Byte(tx->headerLength, i));
  unsigned h = i - 4;
  if (h < tx->headerLength) return static_cast<char>(le32Byte(tx->binaryHeader[h / 4], h % 4));
  // Here h - headerLength is 0 to 3, selecting a byte of dataLength.
  return static_cast<char>(le32Byte(tx->dataLength, h - tx->headerLength));
}

void startSend(BlockDataTransfer* tx, unsigned length, BdChunkCallback chunk, void* chunkArg, BdDoneCallback done,
               void* doneArg) {
  if (isActive(tx)) scpi_exec_cancelBlockDataSend(tx);
  closeFile(tx);
  tx->flags = BD_FLAG_ACTIVE;
  tx->position = 0;
  tx->headerLength = 0;
  tx->dataLength = length;
  tx->asciiHeader[0] = '\0';
  tx->doneCallback = done;
  tx->doneArg = doneArg;
  tx->chunkCallback = chunk;
  tx->chunkArg = chunkArg;
  tx->path[0] = '\0';
}

// Data bytes of a send already delivered, when the framing is out.
unsigned txDataDone(const BlockDataTransfer* tx) {
  uint64_t framing = txFraming(tx);
  return tx->position > framing ? static_cast<unsigned>(tx->position - framing) : 0u;
}

}  // namespace

// Returns n + 2, the header's length, for "#" and a digit n followed by n digits. It returns 0 for
// anything else and -1 while more bytes are needed: "#213" gives 4, "#21" gives -1, and "#0" gives
// 0.
int vlscpi_isArbitraryBlock(const char* text, int available) {
  if (available < 1) return -1;
  if (text[0] != '#') return 0;
  if (available < 2) return -1;
  if (text[1] < '1' || text[1] > '9') return 0;
  int n = text[1] - '0';
  for (int i = 2; i < std::min(available, n + 2); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  return available < n + 2 ? -1 : n + 2;
}

void scpi_exec_initBlockDataConfig(BlockDataTransfer* transfer) { std::memset(transfer, 0, sizeof *transfer); }

int scpi_exec_receivingBlockData(const ScpiLink* link) { return isActive(&link->rxBlock) ? 1 : 0; }
int scpi_exec_sendingBlockData(const ScpiLink* link) { return isActive(&link->txBlock) ? 1 : 0; }

void scpi_exec_bd_setErrorQueue(ScpiErrorQueue* queue) { errorQueue = queue; }

// ---- Receive ------------------------------------------------------------------

void scpi_exec_startBdReceive_handler(BlockDataTransfer* rx, BdChunkCallback chunk, void* chunkArg,
                                      BdDoneCallback done, void* doneArg, const char* header) {
  if (!startReceive(rx, chunk, chunkArg, done, doneArg, header)) return;
  printd("scpi_exec_startBdReceive_handler(): %d bytes\n", static_cast<int>(rx->dataLength));
  finishEmpty(rx);
}

void scpi_exec_startBdReceive_file(BlockDataTransfer* rx, const char* path, BdDoneCallback done, void* doneArg,
                                   const char* header) {
  if (!startReceive(rx, nullptr, nullptr, done, doneArg, header)) return;
  printd("scpi_exec_startBdReceive_file(): %d bytes\n", static_cast<int>(rx->dataLength));
  // A path that is too long fails the receive, but the receive stays active so its data is
  // consumed and dropped.
  if (!storePath(rx, path)) {
    markFailed(rx, "path too long for a receive");
  } else {
    unprotect(rx);
    // The binary framing tells the length only when it arrives.
    if (!isBinary(rx)) openTarget(rx);
  }
  finishEmpty(rx);
}

// Removes a ".part" left for the target, and any leftovers vlfile reports for it, with the
// target's area opened for writing meanwhile. Returns how many files were removed. Because lstat
// is used, only a regular file counts as a left part.
int scpi_exec_bd_removeLeftPart(const char* target) {
  if (!target || !*target) return 0;
  const std::string part = fsroot_path(partOf(target));
  struct stat st {};
  const bool partLeft = lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!partLeft && vlfile_countLeftovers(part.c_str()) == 0) return 0;
  const bool vl = vlstuffIsVlFile(target) != 0;
  const bool rootFile = vlstuffIsRootFile(target) != 0;
  if (vl) vlstuffWriteVl();
  if (rootFile) vlstuffWriteRoot();
  int removed = partLeft && std::remove(part.c_str()) == 0 ? 1 : 0;
  removed += vlfile_removeLeftovers(part.c_str());
  if (vl) vlstuffProtectVl();
  if (rootFile) vlstuffProtectRoot();
  printd("block data: %d file(s) of an unfinished receive removed <%s>\n", removed, target);
  return removed;
}

// Has effect only while a receive is active; its stop then calls vlstuffProtectVl.
void scpi_exec_bdReceive_protectVlAtEnd(BlockDataTransfer* rx) {
  if (isActive(rx)) rx->flags |= BD_FLAG_PROTECT_VL;
}

BdFreeSpaceProbe scpi_exec_bd_setFreeSpaceProbe(BdFreeSpaceProbe probe) {
  BdFreeSpaceProbe previous = freeSpaceProbe;
  freeSpaceProbe = probe;
  return previous;
}

// Returns how many of the count bytes were used. Bytes past the block's end, or bytes refused by a
// chunk callback, are left to the caller.
int scpi_exec_handleBlockDataReceive(BlockDataTransfer* rx, const char* data, int count) {
  if (!isActive(rx) || count <= 0) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  int used = 0;
  if (isBinary(rx)) {
    if (!takeFraming(rx, bytes, count, used)) {
      printd("block data: binary framing out of range\n");
      scpi_exec_stopBlockDataReceive(rx);
      return used;
    }
    // While the framing is incomplete, only framing bytes were used.
    if (rx->position < rxFraming(rx) || rx->position < 4) return used;
    if (awaitsTarget(rx)) openTarget(rx);
  }
  unsigned done = static_cast<unsigned>(rx->position - rxFraming(rx));
  unsigned left = rx->dataLength - done;
  unsigned n = std::min(left, static_cast<unsigned>(count - used));
  bool last = n == left;
  if (last) printd("scpi_exec_handleBlockDataReceive(): last chunk\n");
  unsigned accepted = n;
  // After a failed open there is neither a file nor a callback, so the data is counted and dropped
  // until the block ends.
  if (rx->file) {
    if (n > 0 && std::fwrite(bytes + used, 1, n, rx->file) != n) markFailed(rx, "write of the receive file failed");
  } else if (rx->chunkCallback && n > 0) {
    int r = rx->chunkCallback(rx->chunkArg, n, done, const_cast<uint8_t*>(bytes + used));
    // A chunk callback may accept only part of the data; the rest is returned unused and offered
    // again.
    accepted = static_cast<unsigned>(std::clamp<int>(r, 0, static_cast<int>(n)));
    // On the last chunk a short acceptance counts as whole, so the block still ends at its
    // announced length.
    if (last && accepted < n) {
      printd("scpi_exec_handleBlockDataReceive(): last chunk not accepted, skipping %d bytes\n",
             static_cast<int>(n - accepted));
      printd("scpi_exec_handleBlockDataReceive(): reporting %d bytes accepted\n", static_cast<int>(n));
      accepted = n;
    }
  }
  rx->position += accepted;
  used += static_cast<int>(accepted);
  if (rxComplete(rx)) scpi_exec_stopBlockDataReceive(rx);
  return used;
}

void scpi_exec_stopBlockDataReceive(BlockDataTransfer* rx) {
  // hadFile is read before closeReceived clears rx->file.
  const bool hadFile = rx->file != nullptr;
  if (!closeReceived(rx) && isActive(rx)) markFailed(rx, "close of the receive file failed");
  if (isActive(rx)) {
    const bool whole = rxComplete(rx) && !hasFailed(rx);
    if (!rxComplete(rx)) {
      // The completion callback would act on a partial block.
      printd("block data: receive ended after %u bytes\n", rx->position);
      // A failure has already queued its error, so only an unexplained short block queues -200
      // here.
      if (!hasFailed(rx)) pushError(kExecutionError);
    }
    if (hadFile && !whole) removePart(rx);
    // For a file receive the done callback runs only after the check and the rename succeed.
    if (whole && (!hadFile || installPart(rx)) && rx->doneCallback) {
      int r = rx->doneCallback(rx->doneArg, rx->path);
      if (r != 0) pushError(r);
    }
  }
  protectAgain(rx);
  // Clearing the flags makes the transfer inactive. Stopping an inactive transfer only closes the
  // file and protects again.
  rx->flags = 0;
}

void scpi_exec_bdReceive_setCheck(BlockDataTransfer* rx, BdDoneCallback check, void* argument) {
  // A check set before the start would be cleared by startReceive, so this call has effect only on
  // an active receive.
  if (!isActive(rx)) return;
  rx->checkCallback = check;
  rx->checkArg = argument;
}

void scpi_exec_cancelBlockDataReceive(BlockDataTransfer* rx) { scpi_exec_stopBlockDataReceive(rx); }

// ---- Send ---------------------------------------------------------------------

int scpi_exec_bdSend_memoryHandler(void* pointer, unsigned count, unsigned offset, void* destination) {
  if (!pointer) return -1;
  std::memcpy(destination, static_cast<const char*>(pointer) + offset, count);
  return static_cast<int>(count);
}

// Copies only from the fragment that holds offset, so a read crossing a boundary returns less.
// With fragments of 100 and 50 bytes, offset 90 and count 30 copy 10 bytes, and the send then asks
// again at 100. Past the last fragment it returns -1.
int scpi_exec_bdSend_fragmentedMemoryHandler(void* fragments, unsigned count, unsigned offset, void* destination) {
  const auto* f = static_cast<const BdFragment*>(fragments);
  unsigned start = 0;
  for (int i = 0; i < BD_MAX_FRAGMENTS && f[i].pointer; ++i) {
    if (offset < start + f[i].length) {
      unsigned within = offset - start;
      unsigned n = std::min(count, f[i].length - within);
      std::memcpy(destination, static_cast<const char*>(f[i].pointer) + within, n);
      return static_cast<int>(n);
    }
    start += f[i].length;
  }
  return -1;
}

void scpi_exec_startBdSend_handler(BlockDataTransfer* tx, unsigned length, BdChunkCallback chunk, void* chunkArg,
                                   BdDoneCallback done, void* doneArg) {
  startSend(tx, length, chunk, chunkArg, done, doneArg);
}

void scpi_exec_startBdSend_memory(BlockDataTransfer* tx, unsigned length, const void* pointer, BdDoneCallback done,
                                  void* doneArg) {
  startSend(tx, length, scpi_exec_bdSend_memoryHandler, const_cast<void*>(pointer), done, doneArg);
}

void scpi_exec_bd_clearFragments(ScpiLink* link) {
  for (BdFragment& f : link->txBlock.fragments) f = {nullptr, 0};
}

// Fills the first free place and returns -200 when all places are used. The list ends at the first
// null pointer, so scpi_exec_bd_clearFragments comes first.
int scpi_exec_bd_appendFragment(ScpiLink* link, unsigned length, const void* pointer) {
  if (!pointer) return kExecutionError;
  for (BdFragment& f : link->txBlock.fragments) {
    if (f.pointer) continue;
    f = {pointer, length};
    return 0;
  }
  return kExecutionError;
}

void scpi_exec_startBdSend_fragmentedMemory(BlockDataTransfer* tx, BdDoneCallback done, void* doneArg) {
  unsigned total = 0;
  unsigned k = 0;
  while (k < BD_MAX_FRAGMENTS && tx->fragments[k].pointer) total += tx->fragments[k++].length;
  startSend(tx, total, scpi_exec_bdSend_fragmentedMemoryHandler, tx->fragments, done, doneArg);
  // The header words are 1 followed by each fragment length, so H = 4 + 4k. Two fragments give H =
  // 12 and 20 framing bytes in all.
  tx->binaryHeader[0] = 1;
  for (unsigned i = 0; i < k; ++i) tx->binaryHeader[1 + i] = tx->fragments[i].length;
  tx->headerLength = 4 + 4 * k;
}

void scpi_exec_startBdSend_file(BlockDataTransfer* tx, const char* path, BdDoneCallback done, void* doneArg) {
  // A file that cannot be opened, sized or rewound leaves an active zero-byte send with no error
  // queued, so the answer is an empty block.
  startSend(tx, 0, nullptr, nullptr, done, doneArg);
  FILE* f = storePath(tx, path) ? std::fopen(fsroot_path(tx->path).c_str(), "rb") : nullptr;
  long size = -1;
  if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (!f || size < 0 || static_cast<unsigned long>(size) > UINT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
    printd("scpi_exec_startBdSend_file(): could not open file\n");
    if (f) std::fclose(f);
    return;
  }
  tx->file = f;
  tx->dataLength = static_cast<unsigned>(size);
}

int scpi_exec_bdSend_asciiHeader(BlockDataTransfer* tx) {
  // Refused once fragment framing has set H. A length of 1400 gives "#41400".
  if (tx->headerLength != 0) return kExecutionError;
  std::array<char, 12> digits;
  int n = std::snprintf(digits.data(), digits.size(), "%u", tx->dataLength);
  // A single digit counts the length digits: ten cannot be announced.
  if (n > 9) return kExecutionError;
  std::snprintf(tx->asciiHeader, sizeof tx->asciiHeader, "#%d%s", n, digits.data());
  return 0;
}

int scpi_exec_handleBlockDataSend(BlockDataTransfer* tx, char* buffer, int room) {
  if (!isActive(tx) || room <= 0) return 0;
  int out = 0;
  uint64_t framing = txFraming(tx);
  while (tx->position < framing && out < room) buffer[out++] = txFramingByte(tx, tx->position++);
  // The framing goes out first and may span several calls, with position counting its bytes.
  if (tx->position < framing) return out;
  unsigned done = txDataDone(tx);
  unsigned n = std::min(tx->dataLength - done, static_cast<unsigned>(room - out));
  if (n > 0) {
    char* to = buffer + out;
    unsigned got = 0;
    if (!hasFailed(tx)) {
      if (tx->file) {
        got = static_cast<unsigned>(std::fread(to, 1, n, tx->file));
        // A short read is delivered as it is; only a read of nothing fails the send.
        if (got == 0) markFailed(tx, "read of the send file failed");
      } else if (tx->chunkCallback) {
        int r = tx->chunkCallback(tx->chunkArg, n, done, to);
        if (r < 0) markFailed(tx, "source of the send failed");
        // A callback that returns 0 delivers nothing, and the same offset is asked for on the next
        // call.
        got = static_cast<unsigned>(std::clamp<int>(r, 0, static_cast<int>(n)));
      } else {
        markFailed(tx, "send without a source");
      }
    }
    // After a failure the rest of the block is sent as zero bytes, which keeps the announced
    // length.
    if (hasFailed(tx)) {
      std::memset(to, 0, n);
      got = n;
    }
    tx->position += got;
    out += static_cast<int>(got);
  }
  if (txDataDone(tx) == tx->dataLength) scpi_exec_stopBlockDataSend(tx);
  return out;
}

void scpi_exec_stopBlockDataSend(BlockDataTransfer* tx) {
  closeFile(tx);
  protectAgain(tx);
  // The done callback runs for a cancelled send too. The path is empty unless this is a file send.
  if (isActive(tx) && tx->doneCallback) tx->doneCallback(tx->doneArg, tx->path);
  tx->flags = 0;
}

void scpi_exec_cancelBlockDataSend(BlockDataTransfer* tx) {
  // A callback source may hold state that only its end releases.
  if (isActive(tx) && !tx->file && tx->chunkCallback && !hasFailed(tx)) {
    // Asks for the remaining data in 256-byte pieces and discards them. This stops at the end or
    // when the callback returns 0 or less, and the stop then runs the done callback.
    std::array<char, kDrainPiece> scratch;
    unsigned offset = txDataDone(tx);
    while (offset < tx->dataLength) {
      unsigned n = std::min<unsigned>(kDrainPiece, tx->dataLength - offset);
      int r = tx->chunkCallback(tx->chunkArg, n, offset, scratch.data());
      if (r <= 0) break;
      offset += std::min(static_cast<unsigned>(r), n);
    }
  }
  scpi_exec_stopBlockDataSend(tx);
}
