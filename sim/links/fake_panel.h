// The front panel as a fake link device (platform/linkdev.h): it listens on
// the instrument path under the file-system root, takes the daemon's
// read-only and write-only opens, answers the panel driver's requests, keeps
// what the daemon writes on each transmit port, and sends scripted bytes
// tagged with the port they arrive on. Works in process and for a spawned
// daemon on the same root.
#pragma once
#include <pthread.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class FakePanel {
 public:
  enum Mode { kStm, kAt91 };

  // Listens at once; fsroot must already name the root.
  explicit FakePanel(Mode mode, const char* path = "/dev/vlhc");
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  bool listening() const { return listener_ >= 0; }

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
  static void* run(void* self);
  void loop();
  void accept_();
  void onRead();
  bool onWrite();
  void flush();
  void record(std::string event);

  Mode mode_;
  std::string path_;
  int listener_ = -1;
  int ro_ = -1;
  int wo_ = -1;
  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool started_ = false;

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  bool stop_ = false;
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
