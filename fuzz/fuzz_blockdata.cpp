// Arbitrary header text and an arbitrary split of the bytes that follow into
// the block-data header test, receive and send: nothing may be read or written
// outside the pieces, and the sink must see exactly the announced data in
// order, once.
//
// Input: mode, header length, split seed, accept seed, header text, stream.
// Mode bit 0: the receive uses the binary framing (no header text); bit 1: the
// send announces an IEEE header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remote/scpi_exec_blockdata.h"
#include "remote/scpi_parser.h"

// No parser context is set up: the engine drops the codes.

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Piece sizes from a seed, 1 to 64 bytes, with a zero now and then.
struct Splitter {
  uint32_t state;
  unsigned next() {
    state = state * 1103515245u + 12345u;
    unsigned v = (state >> 16) % 70u;
    return v >= 65u ? 0u : v;
  }
};

// A copy of exactly n bytes on the heap, so that a read past it is caught.
std::unique_ptr<char[]> exact(const uint8_t* data, size_t n) {
  auto p = std::make_unique<char[]>(n ? n : 1);
  if (n) std::memcpy(p.get(), data, n);
  return p;
}

void headerTest(const uint8_t* text, size_t size) {
  int settled = -1;
  for (size_t n = 0; n <= size && n <= 16; ++n) {
    auto copy = exact(text, n);
    int r = vlscpi_isArbitraryBlock(copy.get(), static_cast<int>(n));
    check(r >= -1 && r <= 11 && r <= static_cast<int>(n));
    // More bytes never change a settled answer.
    if (settled >= 0) check(r == settled);
    if (r >= 0) settled = r;
  }
}

struct Sink {
  std::string data;
  Splitter accept;
  int doneCalls = 0;
};

int sinkChunk(void* arg, unsigned count, unsigned offset, void* bytes) {
  auto* s = static_cast<Sink*>(arg);
  check(offset == s->data.size());
  unsigned n = s->accept.next();
  if (n > count) n = count;
  s->data.append(static_cast<const char*>(bytes), n);
  return static_cast<int>(n);
}

int sinkDone(void* arg, const char*) {
  ++static_cast<Sink*>(arg)->doneCalls;
  return 0;
}

void receiveTest(bool binary, const std::string& header, const uint8_t* stream, size_t size, uint32_t split,
                 uint32_t accept) {
  BlockDataTransfer rx;
  scpi_exec_initBlockDataConfig(&rx);
  Sink sink{{}, {accept}, 0};
  if (header.empty()) binary = true;  // an empty header text selects the framing
  scpi_exec_startBdReceive_handler(&rx, sinkChunk, &sink, sinkDone, &sink, binary ? "" : header.c_str());
  Splitter pieces{split};
  size_t at = 0;
  int idle = 0;
  while (at < size && (rx.flags & BD_FLAG_ACTIVE) && idle < 64) {
    size_t n = pieces.next();
    if (n > size - at) n = size - at;
    auto piece = exact(stream + at, n);
    int used = scpi_exec_handleBlockDataReceive(&rx, piece.get(), static_cast<int>(n));
    check(used >= 0 && static_cast<size_t>(used) <= n);
    at += static_cast<size_t>(used);
    idle = used ? 0 : idle + 1;
  }
  bool finished = !(rx.flags & BD_FLAG_ACTIVE);
  scpi_exec_cancelBlockDataReceive(&rx);
  check(sink.doneCalls <= 1);
  size_t framing = 0;
  if (binary && !sink.data.empty()) {
    check(size >= 8);
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) h |= uint32_t{stream[i]} << (8 * i);
    framing = 8u + h;
  }
  // What the sink kept is the stream's data, in order.
  check(framing + sink.data.size() <= size);
  check(std::memcmp(sink.data.data(), stream + framing, sink.data.size()) == 0);
  // The last piece may be taken short; the rest of it is dropped.
  if (sink.doneCalls) check(finished && sink.data.size() <= rx.dataLength);
}

void sendTest(const uint8_t* data, size_t size, uint32_t split, bool ascii) {
  BlockDataTransfer tx;
  scpi_exec_initBlockDataConfig(&tx);
  scpi_exec_startBdSend_memory(&tx, static_cast<unsigned>(size), data, nullptr, nullptr);
  std::string expected;
  if (ascii) {
    check(scpi_exec_bdSend_asciiHeader(&tx) == 0);
    std::string length = std::to_string(size);
    expected = "#" + std::to_string(length.size()) + length;
  } else {
    expected.append(4, '\0');
    for (int i = 0; i < 4; ++i) expected += static_cast<char>(size >> (8 * i));
  }
  expected.append(reinterpret_cast<const char*>(data), size);
  std::string out;
  Splitter rooms{split};
  for (int idle = 0; (tx.flags & BD_FLAG_ACTIVE) && idle < 64;) {
    unsigned room = rooms.next();
    auto buf = std::make_unique<char[]>(room ? room : 1);
    int n = scpi_exec_handleBlockDataSend(&tx, buf.get(), static_cast<int>(room));
    check(n >= 0 && static_cast<unsigned>(n) <= room);
    out.append(buf.get(), static_cast<size_t>(n));
    idle = n ? 0 : idle + 1;
  }
  check(!(tx.flags & BD_FLAG_ACTIVE));
  check(out == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool binary = data[0] & 1;
  const bool ascii = data[0] & 2;
  size_t headerLength = data[1] % 17u;
  const uint32_t split = data[2] | 0x100u;
  const uint32_t accept = data[3] | 0x200u;
  data += 4;
  size -= 4;
  if (headerLength > size) headerLength = size;
  headerTest(data, size);
  std::string header(reinterpret_cast<const char*>(data), headerLength);
  header = header.c_str();  // the leaf passes NUL-terminated text
  receiveTest(binary, header, data + headerLength, size - headerLength, split, accept);
  sendTest(data, size, split, ascii);
  return 0;
}
