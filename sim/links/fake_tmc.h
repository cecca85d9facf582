// The USB-TMC and GPIB character devices as fake link devices
// (platform/linkdev.h): a fake listens on the instrument path under the
// file-system root and takes the daemon's read-write open (its read side and
// its request side). Reads are scripted: bytes with the device's result
// flags, or a failure with an errno. Every write is kept with its count
// flags, every request with its argument; the GPIB signal sources wait in a
// queue for the fetch request, and the last status byte stays visible.
// Works in process and for a spawned daemon on the same root.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/links/fake_link_server.h"

enum : uint32_t {
  FAKE_USB_MORE = 0x40000000,    // write count flag: more answer follows
  FAKE_GPIB_SIGNAL = 0x10000000,  // read result flags
  FAKE_GPIB_END = 0x20000000,
  FAKE_GPIB_GET = 0x40000000,
};

class FakeTmcDevice : public FakeLinkServer {
 public:
  struct Write {
    std::string bytes;
    uint32_t flags;
  };
  struct Request {
    unsigned request;
    int arg;
    std::string bytes;  // a buffer argument (the serial number text)
  };

  // Listens at once; fsroot must already name the root.
  explicit FakeTmcDevice(const char* path);
  ~FakeTmcDevice() override;

  // Both sides of the daemon's open have arrived.
  bool opened();
  bool waitOpened(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // One read: the bytes (possibly none) with the result flags.
  void sendRead(std::string bytes, uint32_t flags = 0);
  // One read that fails with err (ECANCELED, EFAULT, ...).
  void failRead(int err);
  // The next write fails with err; later ones succeed again.
  void failNextWrite(int err);
  // A signal the driver did not handle, fetched by request 0xD002.
  void queueSignal(uint8_t source, uint8_t mask);

  std::vector<Write> writes();
  std::vector<Request> requests();
  // All written bytes joined.
  std::string written();
  // The last status byte set by request 0xD001, -1 before any.
  int lastStb();
  // Scripted reads not yet taken whole by the daemon.
  size_t unread();
  // Waits until every scripted read has been taken.
  bool waitTaken(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // Waits until pred holds (checked on every change, with the fake's lock
  // held: pred must not call the fake).
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  struct Item {
    std::string bytes;
    uint32_t flags;
    int err;  // 0: data
  };
  // The request side is the open's second connection (OPEN tag 1).
  bool isReadSide(const LinkdevFrame& hello) const override;
  void sideOpened(bool readSide) override;
  void sideClosed(bool readSide) override;
  void taken(int32_t value) override;
  bool request(const LinkdevFrame& frame, const std::string& payload, LinkdevFrame* result,
               std::string* bytes) override;
  bool nextRead(LinkdevFrame* frame, std::string* bytes) override;

  bool rdOpen_ = false;
  bool ctlOpen_ = false;
  int failWrite_ = 0;
  int stb_ = -1;
  std::deque<Item> outbox_;
  std::deque<int64_t> unread_;  // sent: bytes not yet taken, -1 a failure
  std::deque<std::pair<uint8_t, uint8_t>> signals_;
  std::vector<Write> writes_;
  std::vector<Request> requests_;
};
