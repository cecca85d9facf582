// The front panel as a fake link device (platform/linkdev.h): it listens on
// the instrument path under the file-system root, takes the daemon's
// read-only and write-only opens, answers the panel driver's requests, keeps
// what the daemon writes on each transmit port, and sends scripted bytes
// tagged with the port they arrive on. Works in process and for a spawned
// daemon on the same root.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/links/fake_link_server.h"

class FakePanel : public FakeLinkServer {
 public:
  enum Mode { kStm, kAt91 };

  // Listens at once; fsroot must already name the root.
  explicit FakePanel(Mode mode, const char* path = "/dev/vlhc");
  ~FakePanel() override;

  // AT91: the reply to each "*IDN?\n" in turn; none left: no reply.
  void setAt91Replies(std::vector<std::string> replies);
  // STM: when the bytes written on port 1 are exactly query, reply on port 1.
  void addStmReply(std::string query, std::string reply);
  // Every later write is answered -1 with EIO.
  void failWrites(bool on);
  // Bytes to the daemon, tagged with the port (0 for the AT91 panel).
  void send(int port, std::string bytes);

  // What happened, in order: "open r", "open w", "ioctl E00A", "write 1 <bytes>",
  // "write failed", "close r", "close w".
  std::vector<std::string> events();
  // The whole lines written on a port, newline removed.
  std::vector<std::string> lines(int port);
  // Waits until pred holds over the events (checked on every change).
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Waits until lines(port) has at least count entries.
  bool waitForLines(int port, size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  // The read side is the daemon's read-only open, the request side its
  // write-only one.
  bool isReadSide(const LinkdevFrame& hello) const override;
  void sideOpened(bool readSide) override;
  void sideClosed(bool readSide) override;
  void taken(int32_t value) override;
  bool request(const LinkdevFrame& frame, const std::string& payload, LinkdevFrame* result,
               std::string* bytes) override;
  bool nextRead(LinkdevFrame* frame, std::string* bytes) override;
  void record(std::string event);

  Mode mode_;
  bool failWrites_ = false;
  int txPort_ = 0;
  int lastTag_ = 0;
  std::vector<std::string> at91Replies_;
  std::vector<std::pair<std::string, std::string>> stmReplies_;
  std::deque<std::pair<int, std::string>> outbox_;      // not yet sent
  std::deque<std::pair<int, uint32_t>> unread_;         // sent: tag, bytes not yet taken
  std::vector<std::string> events_;
  std::string partial_[3];
  std::vector<std::string> lines_[3];
};
