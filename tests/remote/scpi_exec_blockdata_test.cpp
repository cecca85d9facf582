// Block transfers driven through the executor's link buffers. A small block
// tree is installed as the link's continuation parser for each message (the
// scripted tree of the executor test is this binary's unit parser); it
// removes itself and hands the unit on, so later units of the same
// message reach the scripted tree ("*IDN?" answers "TAVO,1").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/error_queue.h"
#include "tests/support/link_pass.h"
#include "platform/pthread_guard.h"
#include "remote/scpi_errorqueue.h"
#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_execute.h"
#include "remote/scpi_parser.h"
#include "tests/support/tempfs.h"

using namespace std::string_literals;

namespace {

// One handler or source call, recorded to check that the calls cover a block in order without
// gaps.
struct Chunk {
  unsigned offset;
  unsigned count;
};

// Receive sink and send source of the block tree.
std::string received;
std::vector<Chunk> chunks;
unsigned acceptLimit = UINT_MAX;  // most bytes a receive chunk call accepts
int halfOnceAt = -1;              // this chunk call accepts only half
bool refuseLast = false;          // the last portion is not accepted
// Path argument of each completion call; the count is the number of completions.
std::vector<std::string> doneCalls;
int doneResult = 0;
// Guard log as read inside the completion, showing which guards were still lifted while it ran.
std::string guardLogAtDone;
std::string guardLogFile;  // real path of the guard log

std::string payload;
int failAfter = -1;  // source fails at this offset (-1: never)
std::vector<Chunk> sourceCalls;
// Target of RFILE, and below it the file SFILE? sends. Tests change these globals and nothing
// resets them.
std::string rxPath = "/velmora/cust/table.bin";
std::string txPath = "/velmora/cust/table.bin";
// Each unit the block tree received, to see where unit boundaries fell.
std::vector<std::string> treeUnits;

std::string readAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[512];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
  }
  return s;
}

// Accepts at most acceptLimit bytes, and only half on call halfOnceAt, then returns the number
// taken. For example, a 30-byte chunk on that call takes 15, and the executor must offer the rest
// again.
int sinkChunk(void*, unsigned count, unsigned offset, void* data) {
  int call = static_cast<int>(chunks.size());
  chunks.push_back({offset, count});
  unsigned take = std::min(count, acceptLimit);
  if (call == halfOnceAt) take = count / 2;
  received.append(static_cast<const char*>(data), take);
  return static_cast<int>(take);
}

unsigned announced;  // data length of the current receive, for refuseLast

// Returns 0 only for the chunk ending exactly at the announced length. When the tail arrives
// alone, that whole tail is refused.
int refusingChunk(void* arg, unsigned count, unsigned offset, void* data) {
  if (offset + count == announced) return 0;
  return sinkChunk(arg, count, offset, data);
}

// doneResult, when nonzero, ends up in the error queue, as the -222 test shows.
int done(void*, const char* path) {
  doneCalls.push_back(path);
  if (!guardLogFile.empty()) guardLogAtDone = readAll(guardLogFile);
  return doneResult;
}

// Copies up to count bytes of payload from offset. With failAfter set, it stops short at that
// offset and returns -1 from there on. For example, with failAfter 37, a 64-byte request at 0
// returns 37 and the next call returns -1.
int source(void*, unsigned count, unsigned offset, void* data) {
  sourceCalls.push_back({offset, count});
  if (failAfter >= 0 && offset >= static_cast<unsigned>(failAfter)) return -1;
  unsigned n = std::min(count, static_cast<unsigned>(payload.size()) - offset);
  if (failAfter >= 0) n = std::min(n, static_cast<unsigned>(failAfter) - offset);
  std::memcpy(data, payload.data() + offset, n);
  return static_cast<int>(n);
}

// The block leaves: "<KEYWORD> <IEEE header>" or "<KEYWORD>" for the binary
// framing; other units go on to the scripted tree.
int blockTree(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull, int ignoreErrors) {
  // Cleared first, so no unit, not even one handed on below, is routed back into this tree.
  link->contParser = nullptr;
  std::string u = unit;
  treeUnits.push_back(u);
  size_t space = u.find(' ');
  std::string key = u.substr(0, space);
  std::string header = space == std::string::npos ? "" : u.substr(space + 1);
  if (key == "RECV") {
    // After "#" and its digit count comes the length, so "#240" gives 40, which refusingChunk
    // needs. The binary framing has no header text.
    if (header.size() > 2) announced = static_cast<unsigned>(std::stoul(header.substr(2)));
    scpi_exec_startBdReceive_handler(&link->rxBlock, refuseLast ? refusingChunk : sinkChunk, nullptr, done, nullptr,
                                     header.c_str());
  } else if (key == "RFILE") {
    scpi_exec_startBdReceive_file(&link->rxBlock, rxPath.c_str(), done, nullptr, header.c_str());
  } else if (key == "RFILEVL") {
    scpi_exec_startBdReceive_file(&link->rxBlock, rxPath.c_str(), done, nullptr, header.c_str());
    // As the guard tests show, this makes the end of the receive also restore the instrument file
    // system's guard.
    scpi_exec_bdReceive_protectVlAtEnd(&link->rxBlock);
  } else if (key == "SEND?" || key == "SBIN?") {
    scpi_exec_startBdSend_memory(&link->txBlock, static_cast<unsigned>(payload.size()), payload.data(), done,
                                 nullptr);
    if (key == "SEND?") {
      // Without this call the memory send uses the binary framing, as SBIN? does.
      EXPECT_EQ(0, scpi_exec_bdSend_asciiHeader(&link->txBlock));
    }
  } else if (key == "SGEN?") {
    scpi_exec_startBdSend_handler(&link->txBlock, static_cast<unsigned>(payload.size()), source, nullptr, done,
                                  nullptr);
    EXPECT_EQ(0, scpi_exec_bdSend_asciiHeader(&link->txBlock));
  } else if (key == "SFILE?") {
    scpi_exec_startBdSend_file(&link->txBlock, txPath.c_str(), done, nullptr);
    EXPECT_EQ(0, scpi_exec_bdSend_asciiHeader(&link->txBlock));
  } else {
    // Every other unit, such as *IDN?, goes to the scripted tree.
    return scpi_parser(link, unit, answer, answerSize, bufferFull, ignoreErrors);
  }
  return 0;
}

std::string le32(uint32_t v) {
  std::string s;
  // Four bytes, least significant first, the form of the binary framing's length words.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Every byte value, so framing never depends on the data.
std::string binaryData(size_t n) {
  std::string s;
  // 37 is odd, so i*37+11 takes all 256 byte values over any 256 consecutive i. NUL, '\n', ';' and
  // '#' therefore all occur in the data.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) & 0xFF);
  return s;
}

class BlockTest : public RootTest {
 protected:
  // Each test gets the virtual clock, a fresh link list, and a fresh error queue that block
  // transfers report into. open() then adds the one link with the given buffer sizes.
  void SetUp() override {
    platform_clock_use_virtual(true);
    scpi_link_initAll(&head);
    scpi_initErrorQueue(&queue);
    scpi_exec_bd_setErrorQueue(&queue);
  }
  void TearDown() override { scpi_link_destroy(&link); }
  void open(int cmdSize, int ansSize) { ASSERT_EQ(0, scpi_link_init(&head, &link, cmdSize, ansSize, "Block")); }

  // Plays the link thread: copies the bytes in pieces of at most `piece`
  // (and what the buffer takes), handles after each, collects the answers.
  std::string feed(const std::string& bytes, size_t piece = SIZE_MAX) {
    // Set on each feed, since the tree removes itself at its first unit.
    link.contParser = blockTree;
    std::string out;
    size_t at = 0;
    int stalls = 0;
    // Three rounds in a row with no room end the loop, so a stuck link fails the check below
    // instead of looping forever.
    while (at < bytes.size() && stalls < 3) {
      char* where = nullptr;
      size_t room = static_cast<size_t>(vlcommOpenCmd(&link, &where));
      size_t n = std::min({room, piece, bytes.size() - at});
      std::memcpy(where, bytes.data() + at, n);
      vlcommCloseCmd(&link, static_cast<int>(n));
      at += n;
      stalls = n == 0 ? stalls + 1 : 0;
      out += collect();
    }
    EXPECT_EQ(at, bytes.size()) << "the link stopped taking bytes";
    link.contParser = nullptr;
    return out;
  }
  std::string collect() {
    // A pass count of 10000 is taken as a link that never stops asking.
    LinkPassAnswers got = linkPassCollect(&head, &link, 10000);
    EXPECT_LT(got.repeats, 10000) << "the link never stopped asking";
    return got.joined();
  }
  // A device clear as the link thread asks for it.
  void deviceClear() {
    {
      PthreadGuard lock(&link.bufferMutex);
      // Set under the buffer mutex, as the link thread does.
      link.clearRequest = 1;
    }
    scpi_link_doHandle(&link);
    scpi_execute(&head, nullptr, 250);  // the clearing pass leaves the request open
    collect();
  }
  // Draining empties the queue, so each call sees only the errors since the one before.
  std::vector<int> errors() { return drainErrorQueue(&queue); }
  // Guard scripts that log their runs, so lifting and restoring is visible.
  void installGuards() {
    // Each guard script appends its own name to /guard.log in the root. The log then records the
    // order in which guards were lifted and restored.
    for (const char* s : {"write_vl", "protect_vl", "write_root", "protect_root"}) {
      const std::string p = "/bin/" + std::string(s);
      root.write(p, "#!/bin/sh\necho " + std::string(s) + " >> \"$(dirname \"$0\")/../guard.log\"\n");
      ::chmod(root.path(p).c_str(), 0755);
    }
    root.write("/guard.log", "");
    guardLogFile = root.path("/guard.log");
  }
  std::string guardLog() const { return root.read("/guard.log"); }

  ScpiLink head{};
  ScpiLink link{};
  ScpiErrorQueue queue{};
};

using Ints = std::vector<int>;

TEST(BlockHeader, RecognisesDefiniteLengthHeaders) {
  struct Case {
    const char* text;
    int available;
    int result;
  } cases[] = {
      {"", 0, -1},         {"#", 1, -1},        {"x1", 2, 0},         {"#0", 2, 0},
      {"#05abc", 6, 0},    {"#A", 2, 0},        {"#1", 2, -1},        {"#15", 3, 3},
      {"#15xyz", 2, -1},   {"#15xyz", 6, 3},    {"#2a", 3, 0},        {"#21", 3, -1},
      {"#21x", 4, 0},      {"#210", 4, 4},      {"#3 12", 5, 0},      {"#90000010", 9, -1},
      {"#9000001000", 11, 11},
  };
  // The result is the header length once the whole header is there, -1 while more bytes are
  // needed, and 0 for text that cannot start a block. For example, "#15" is 3, "#210" is 4, and
  // "#9000001000" is 11; "#0", "#A" and a non-digit in the length are not blocks.
  for (const Case& c : cases) EXPECT_EQ(c.result, vlscpi_isArbitraryBlock(c.text, c.available)) << c.text;
}

TEST_F(BlockTest, BlockSplitAtEveryPositionOfItsHeaderArrivesWhole) {
  open(64, 64);
  const std::string data = "a\nb;#1c\0d#"s;
  const std::string message = "RECV #210" + data + "\n*IDN?\n";
  // Every split from inside the keyword to past the header must give the same result. The data's
  // '\n', ';', "#1" and NUL must not be taken as unit ends or nested headers.
  for (size_t split = 1; split < 12; ++split) {
    received.clear();
    doneCalls.clear();
    std::string out = feed(message.substr(0, split));
    out += feed(message.substr(split));
    EXPECT_EQ(data, received) << split;
    EXPECT_EQ(1u, doneCalls.size()) << split;
    EXPECT_EQ("TAVO,1\n", out) << split;
    EXPECT_FALSE(scpi_exec_receivingBlockData(&link));
  }
  EXPECT_EQ(Ints{}, errors());
}

TEST_F(BlockTest, HashZeroIsNotABlock) {
  open(64, 64);
  EXPECT_EQ("TAVO,1\n", feed("NOTE #0ab\ncd\n*IDN?\n"));
  // "#0" starts no block, so the newline ends the unit. Later units bypass the block tree, so only
  // the first is recorded.
  EXPECT_EQ((std::vector<std::string>{"NOTE #0ab"}), treeUnits);
  EXPECT_FALSE(scpi_exec_receivingBlockData(&link));
}

TEST_F(BlockTest, NineDigitLengthCrossesManyBufferFills) {
  open(64, 64);
  const std::string data = binaryData(1000);
  EXPECT_EQ("TAVO,1\n", feed("RECV #9000001000" + data + "\n*IDN?\n"));
  EXPECT_EQ(data, received);
  // 1000 bytes through 64-byte buffers need more than 15 calls. Each call is at most the buffer
  // size and starts where the previous one ended.
  ASSERT_GT(chunks.size(), 15u);
  unsigned next = 0;
  for (const Chunk& c : chunks) {
    EXPECT_EQ(next, c.offset);
    EXPECT_LE(c.count, 64u);
    next += c.count;
  }
  EXPECT_EQ(1000u, next);
  EXPECT_EQ(1u, doneCalls.size());
}

TEST_F(BlockTest, PortionAcceptedInPartIsOfferedAgain) {
  open(32, 64);
  halfOnceAt = 1;
  const std::string data = binaryData(100);
  EXPECT_EQ("TAVO,1\n", feed("RECV #3100" + data + "\n*IDN?\n", 32));
  EXPECT_EQ(data, received);
  ASSERT_GT(chunks.size(), 2u);
  // Call 1 took half, so call 2 starts at the end of that half.
  EXPECT_EQ(chunks[1].offset + chunks[1].count / 2, chunks[2].offset);
}

TEST_F(BlockTest, RefusedLastPortionIsSkippedAndTheLinkStaysInStep) {
  open(64, 64);
  refuseLast = true;
  const std::string data = binaryData(40);
  // The last portion arrives on its own, so the refusal is all of it.
  std::string out = feed("RECV #240" + data.substr(0, 30));
  out += feed(data.substr(30) + "\n*IDN?\n");
  // The refused ten bytes are dropped, yet the link skips past them: *IDN? answers and the
  // completion runs once.
  EXPECT_EQ(data.substr(0, 30), received);
  EXPECT_EQ("TAVO,1\n", out);
  EXPECT_EQ(1u, doneCalls.size());
}

TEST_F(BlockTest, BinaryFramingSkipsItsHeaderAtAnySplit) {
  open(16, 64);
  const std::string data = binaryData(23);
  // Binary framing is the bare unit, a length word with that many header bytes to skip, then the
  // data length word and the data. Here the 5 skipped bytes include a '#' and a newline.
  const std::string message = "RECV\n" + le32(5) + "hdr#\n" + le32(23) + data + "*IDN?\n";
  for (size_t piece : {1, 2, 3, 5, 7, 16}) {
    received.clear();
    EXPECT_EQ("TAVO,1\n", feed(message, piece)) << piece;
    EXPECT_EQ(data, received) << piece;
  }
  // One completion for each of the six piece sizes.
  EXPECT_EQ(6u, doneCalls.size());
  EXPECT_EQ(Ints{}, errors());
}

TEST_F(BlockTest, BinaryFramingThatCannotBeABlockIsReportedAndTheRestIsRead) {
  open(64, 64);
  // Neither an all-ones header length nor a data length of 0xFFFFFFF0 after 16 header bytes can
  // make a block. Each gives -200 and no completion, and *IDN? still answers.
  for (const std::string& framing : {le32(0xFFFFFFFFu), le32(16) + std::string(16, 'h') + le32(0xFFFFFFF0u)}) {
    EXPECT_EQ("TAVO,1\n", feed("RECV\n" + framing + "*IDN?\n"));
    EXPECT_FALSE(scpi_exec_receivingBlockData(&link));
    EXPECT_EQ(Ints{-200}, errors());
  }
  EXPECT_TRUE(doneCalls.empty());
}

TEST_F(BlockTest, EmptyBlockEndsAtOnce) {
  open(64, 64);
  // "#10" is an empty block, so the ';' right after it starts the next unit.
  EXPECT_EQ("TAVO,1\n", feed("RECV #10;*IDN?\n"));
  EXPECT_EQ(1u, doneCalls.size());
  EXPECT_EQ("", received);
}

TEST_F(BlockTest, CompletionResultGoesIntoTheErrorQueue) {
  open(64, 64);
  doneResult = -222;
  feed("RECV #13abc\n");
  EXPECT_EQ(Ints{-222}, errors());
}

// The cut block never reaches the target: it keeps its old contents and no
// copy is left beside it.
TEST_F(BlockTest, TruncatedTransferEndedByDeviceClearLeavesTheLinkUsable) {
  installGuards();
  open(64, 64);
  root.write(rxPath, "old table\n");
  // 50 bytes are announced but only 19 follow, so *IDN? is swallowed as data and nothing answers.
  EXPECT_EQ("", feed("RFILE #250partial data\n*IDN?\n"));
  EXPECT_TRUE(scpi_exec_receivingBlockData(&link));
  // Only the instrument guard is lifted while the transfer runs.
  EXPECT_EQ("write_vl\n", guardLog());
  deviceClear();
  EXPECT_FALSE(scpi_exec_receivingBlockData(&link));
  EXPECT_EQ("write_vl\nprotect_vl\n", guardLog());
  EXPECT_EQ("old table\n", root.read(rxPath));
  // No ".part" copy may remain beside the target.
  EXPECT_FALSE(root.exists(rxPath + ".part"));
  EXPECT_TRUE(doneCalls.empty()) << "a partial block reached its completion";
  EXPECT_EQ(Ints{-200}, errors());
  EXPECT_EQ("TAVO,1\n", feed("*IDN?\n"));
}

// /velmora uses the _vl guards, /root the _root guards, and /media/ram none. The completion runs
// while the guard is still lifted. The old, longer contents must leave no tail.
TEST_F(BlockTest, FileIsReceivedByteForByteBehindLiftedGuards) {
  installGuards();
  open(128, 64);
  struct Case {
    const char* path;
    const char* atDone;
    const char* after;
  } cases[] = {
      {"/velmora/cust/table.bin", "write_vl\n", "write_vl\nprotect_vl\n"},
      {"/root/fw.tgz", "write_root\n", "write_root\nprotect_root\n"},
      {"/media/ram/upload.bin", "", ""},
  };
  const std::string data = binaryData(3000);
  for (const Case& c : cases) {
    root.write("/guard.log", "");
    root.write(c.path, "old contents that are longer than nothing");
    rxPath = c.path;
    doneCalls.clear();
    // 100-byte pieces fill the 128-byte buffer unevenly, so chunk bounds do not line up with
    // pieces.
    EXPECT_EQ("TAVO,1\n", feed("RFILE #43000" + data + "\n*IDN?\n", 100)) << c.path;
    EXPECT_EQ(data, root.read(c.path)) << c.path;
    EXPECT_EQ((std::vector<std::string>{c.path}), doneCalls);
    EXPECT_EQ(c.atDone, guardLogAtDone) << c.path;
    EXPECT_EQ(c.after, guardLog()) << c.path;
  }
  EXPECT_EQ(Ints{}, errors());
}

// What a killed receive left beside its target goes, behind the guard of
// the target's file system; with nothing left, no guard is lifted.
TEST_F(BlockTest, LeftCopyOfAReceiveIsRemovedBehindLiftedGuards) {
  installGuards();
  struct Case {
    const char* target;
    std::vector<std::string> left;  // beside the target
    const char* guards;
  } cases[] = {
      {"/velmora/dev/cal.csv", {"cal.csv.part"}, "write_vl\nprotect_vl\n"},
      {"/velmora/dev/cal.csv", {".cal.csv.part.77-0.tmp", "cal.csv.part"}, "write_vl\nprotect_vl\n"},
      {"/root/fw.tgz", {"fw.tgz.part"}, "write_root\nprotect_root\n"},
      {"/media/ram/test.bin", {"test.bin.part"}, ""},
      {"/velmora/dev/cal.csv", {}, ""},
  };
  for (const Case& c : cases) {
    root.write("/guard.log", "");
    // Target's directory, with its trailing slash, where the left copies are put.
    const std::string dir = std::string(c.target).substr(0, std::string(c.target).rfind('/') + 1);
    root.write(c.target, "target");
    for (const std::string& n : c.left) root.write(dir + n, "left");
    // The result counts removed copies; the target keeps its contents.
    EXPECT_EQ(int(c.left.size()), scpi_exec_bd_removeLeftPart(c.target)) << c.target;
    for (const std::string& n : c.left) EXPECT_FALSE(root.exists(dir + n)) << n;
    EXPECT_EQ("target", root.read(c.target)) << c.target;
    EXPECT_EQ(c.guards, guardLog()) << c.target;
  }
}

TEST_F(BlockTest, UnwritableReceiveFileIsReportedAndTheBlockConsumed) {
  installGuards();
  open(64, 64);
  // The directory does not exist, so the file cannot be written. The 20 bytes are still consumed,
  // -200 is queued, and the guard lifted for the attempt is restored.
  rxPath = "/velmora/missing/dir/table.bin";
  EXPECT_EQ("TAVO,1\n", feed("RFILE #220" + binaryData(20) + "\n*IDN?\n"));
  EXPECT_TRUE(doneCalls.empty()) << "the completion would act on an old or missing file";
  EXPECT_EQ(Ints{-200}, errors());
  EXPECT_EQ("write_vl\nprotect_vl\n", guardLog());
}

long long freeBytes;
// Checks that the probe is asked about the target's file system, then answers freeBytes.
long long probeFree(const char* hostPath) {
  EXPECT_NE(nullptr, std::strstr(hostPath, "/velmora/cust/")) << "the target's own file system";
  return freeBytes;
}

// The bytes the file would replace count as free: with 10 free and a 5-byte
// file, 15 bytes fit and 16 do not. A refused block is consumed without
// touching the file or reaching the completion, and the link goes on.
TEST_F(BlockTest, BlockLongerThanTheFreeSpaceIsRefusedAndConsumed) {
  installGuards();
  open(64, 64);
  freeBytes = 10;
  scpi_exec_bd_setFreeSpaceProbe(probeFree);
  // Each framing is tried with 16 bytes, refused with -223 and leaving "12345", and with 15 bytes,
  // accepted.
  struct Case {
    std::string message;
    const char* after;
    Ints codes;
  } cases[] = {
      {"RFILE #216" + std::string(16, 'a') + "\n*IDN?\n", "12345", {-223}},
      {"RFILE\n" + le32(0) + le32(16) + std::string(16, 'b') + "*IDN?\n", "12345", {-223}},
      {"RFILE #215" + std::string(15, 'c') + "\n*IDN?\n", "ccccccccccccccc", {}},
      {"RFILE\n" + le32(0) + le32(15) + std::string(15, 'd') + "*IDN?\n", "ddddddddddddddd", {}},
  };
  for (const Case& c : cases) {
    root.write(rxPath, "12345");
    root.write("/guard.log", "");
    doneCalls.clear();
    EXPECT_EQ("TAVO,1\n", feed(c.message, 7)) << c.message;
    EXPECT_EQ(c.after, root.read(rxPath)) << c.message;
    EXPECT_EQ(c.codes.empty() ? 1u : 0u, doneCalls.size()) << c.message;
    EXPECT_EQ(c.codes, errors()) << c.message;
    // The guard is lifted and restored even for a refused block.
    EXPECT_EQ("write_vl\nprotect_vl\n", guardLog()) << c.message;
  }
  // The probe is global, so it is removed for later tests.
  scpi_exec_bd_setFreeSpaceProbe(nullptr);
}

// A leaf that lifted the instrument file system's guard for a root-file
// upload has it restored with the root's, whether the block arrives whole or
// the transfer is cleared.
TEST_F(BlockTest, InstrumentGuardLiftedByTheLeafIsRestoredAtTheEnd) {
  installGuards();
  open(64, 64);
  rxPath = "/root/update.tar";
  EXPECT_EQ("TAVO,1\n", feed("RFILEVL #13abc\n*IDN?\n"));
  // The leaf lifts the root guard; at the end the instrument guard is restored, then the root
  // guard.
  EXPECT_EQ("write_root\nprotect_vl\nprotect_root\n", guardLog());
  root.write("/guard.log", "");
  // 9 bytes are announced and 3 sent, so the receive stays open until the clear, which restores
  // the guards in the same order.
  EXPECT_EQ("", feed("RFILEVL #19abc\n"));
  deviceClear();
  EXPECT_EQ("write_root\nprotect_vl\nprotect_root\n", guardLog());
  EXPECT_EQ(Ints{-200}, errors());
}

TEST_F(BlockTest, MemorySendsWithAndWithoutIeeeHeader) {
  // An 8-byte answer buffer makes the framing and the longer data span several passes.
  open(64, 8);
  struct Case {
    const char* unit;
    std::string data;
    std::string out;
  } cases[] = {
      {"SEND?\n", "hello", "#15hello"},
      {"SBIN?\n", "hello", le32(0) + le32(5) + "hello"},
      {"SEND?\n", "", "#10"},
      {"SEND?\n", binaryData(1234), "#41234" + binaryData(1234)},
  };
  for (const Case& c : cases) {
    payload = c.data;
    EXPECT_EQ(c.out, feed(c.unit)) << c.unit << c.data.size();
    EXPECT_FALSE(scpi_exec_sendingBlockData(&link));
  }
  EXPECT_EQ(4u, doneCalls.size());
  EXPECT_EQ(Ints{}, errors());
}

TEST_F(BlockTest, FragmentsAreSentWithTheirLengthsInTheBinaryHeader) {
  open(64, 32);
  const std::string a = binaryData(10), b(20, 'b'), c(30, 'c');
  scpi_exec_bd_clearFragments(&link);
  ASSERT_EQ(0, scpi_exec_bd_appendFragment(&link, 10, a.data()));
  ASSERT_EQ(0, scpi_exec_bd_appendFragment(&link, 20, b.data()));
  ASSERT_EQ(0, scpi_exec_bd_appendFragment(&link, 30, c.data()));
  scpi_exec_startBdSend_fragmentedMemory(&link.txBlock, done, nullptr);
  // A fragmented send refuses the ASCII header and keeps the binary one.
  EXPECT_EQ(-200, scpi_exec_bdSend_asciiHeader(&link.txBlock));
  // After the 16 comes a header of four words: 1 and the three lengths. Then comes the data length
  // 60, their sum.
  const std::string expected = le32(16) + le32(1) + le32(10) + le32(20) + le32(30) + le32(60) + a + b + c;
  EXPECT_EQ(expected, collect());
  EXPECT_EQ(1u, doneCalls.size());

  scpi_exec_bd_clearFragments(&link);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, scpi_exec_bd_appendFragment(&link, 1, a.data() + i));
  // Eight fragments are the most a link holds, so a ninth gives -200.
  EXPECT_EQ(-200, scpi_exec_bd_appendFragment(&link, 1, a.data()));
  scpi_exec_startBdSend_fragmentedMemory(&link.txBlock, nullptr, nullptr);
  // 36 bytes of header: the word 1 and eight lengths of 1.
  std::string words = le32(36) + le32(1);
  for (int i = 0; i < 8; ++i) words += le32(1);
  EXPECT_EQ(words + le32(8) + a.substr(0, 8), collect());
}

TEST_F(BlockTest, FileIsSentByteForByte) {
  open(64, 100);
  const std::string data = binaryData(5000);
  root.write(txPath, data);
  // The length "#45000" is the file size; a missing file sends the empty block "#10".
  EXPECT_EQ("#45000" + data, feed("SFILE?\n"));
  EXPECT_EQ((std::vector<std::string>{txPath}), doneCalls);
  txPath = "/velmora/cust/none.bin";
  EXPECT_EQ("#10", feed("SFILE?\n"));
}

TEST_F(BlockTest, FailingSourceKeepsTheLengthWithZerosAndIsReported) {
  open(64, 16);
  payload = binaryData(100);
  failAfter = 37;
  std::string out = feed("SGEN?;*IDN?\n");
  // The scripted tree's answer is written when its unit runs, ahead of the block.
  ASSERT_EQ("TAVO,1\n#3100", out.substr(0, 12));
  // The announced 100 stays: 37 real bytes, then 63 zero bytes.
  EXPECT_EQ(payload.substr(0, 37) + std::string(63, '\0'), out.substr(12));
  EXPECT_EQ(Ints{-200}, errors());

  // A file that loses its bytes during the send (past what stdio buffered).
  BlockDataTransfer tx{};
  // After 40 bytes are out, the file is truncated, with more bytes still to come than stdio
  // buffered. The missing bytes go out as zeros after the 8-byte binary framing.
  const std::string big = binaryData(20000) + std::string(1, 'x');
  root.write(txPath, big);
  scpi_exec_startBdSend_file(&tx, txPath.c_str(), nullptr, nullptr);
  std::string sent;
  char buf[1000];
  int n = scpi_exec_handleBlockDataSend(&tx, buf, 40);
  sent.append(buf, static_cast<size_t>(n));
  ASSERT_EQ(0, ::truncate(root.path(txPath).c_str(), 0));
  while ((n = scpi_exec_handleBlockDataSend(&tx, buf, sizeof buf)) > 0) sent.append(buf, static_cast<size_t>(n));
  ASSERT_EQ(8u + big.size(), sent.size());
  EXPECT_EQ(std::string(10000, '\0'), sent.substr(sent.size() - 10000));
  // The transfer ends by itself once the announced length is out.
  EXPECT_FALSE(tx.flags & BD_FLAG_ACTIVE);
  EXPECT_EQ(Ints{-200}, errors());
}

// The clear pulls the source to its end at 2000 bytes, in calls of at most 256 bytes. It then runs
// the completion once and leaves the link usable.
TEST_F(BlockTest, DeviceClearDuringASendDrainsTheSourceAndEndsIt) {
  open(64, 16);
  payload = binaryData(2000);
  link.contParser = blockTree;
  char* where = nullptr;
  vlcommOpenCmd(&link, &where);
  std::memcpy(where, "SGEN?\n", 6);
  vlcommCloseCmd(&link, 6);
  scpi_link_doHandle(&link);
  scpi_execute(&head, nullptr, 250);  // one pass: the answer buffer is full
  scpi_link_waitHandled(&link);
  EXPECT_TRUE(scpi_exec_sendingBlockData(&link));
  deviceClear();
  EXPECT_FALSE(scpi_exec_sendingBlockData(&link));
  EXPECT_EQ(1u, doneCalls.size());
  ASSERT_FALSE(sourceCalls.empty());
  EXPECT_EQ(2000u, sourceCalls.back().offset + sourceCalls.back().count);
  for (const Chunk& c : sourceCalls) EXPECT_LE(c.count, 256u);
  EXPECT_EQ("TAVO,1\n", feed("*IDN?\n"));
}

}  // namespace
