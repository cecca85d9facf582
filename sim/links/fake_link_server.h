// The server every fake link device runs (platform/linkdev.h): it listens on
// the instrument path under the file-system root, takes the two connections
// of the daemon's opens (the read side, on which the fake sends what the
// daemon reads and hears what a read took, and the request side, on which
// the daemon writes and asks), and serves them on one thread. A device says
// which side an open is and what each frame means; the server keeps the
// order: every queued open first, then what the read side took, so that a
// request about the last read finds that read counted.
//
// A device calls start() at the end of its constructor and stop() first in
// its destructor: the thread calls the device's handlers, each with mutex_
// held.
#pragma once
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/linkdev.h"

class FakeLinkServer {
 public:
  FakeLinkServer(const FakeLinkServer&) = delete;
  FakeLinkServer& operator=(const FakeLinkServer&) = delete;

  bool listening() const { return listener_ >= 0; }

 protected:
  // Listens at once; fsroot must already name the root.
  explicit FakeLinkServer(const char* path);
  virtual ~FakeLinkServer();
  void start();
  void stop();

  // After queueing a frame for the read side: the thread sends it.
  void wake();
  // Caller holds mutex_: wakes the waiters of waitUntil.
  void changed() { pthread_cond_broadcast(&changed_); }
  // Waits until pred holds (checked with mutex_ held on every change).
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // True when the open whose OPEN frame is hello is the read side (no lock).
  virtual bool isReadSide(const LinkdevFrame& hello) const = 0;
  virtual void sideOpened(bool readSide) = 0;
  virtual void sideClosed(bool readSide) = 0;
  // The daemon's read took value bytes of what was sent (-1: a failed read).
  virtual void taken(int32_t value) = 0;
  // A frame of the request side; fills the RESULT (its type already set) and
  // the bytes it carries (result->length of them). False: no reply.
  virtual bool request(const LinkdevFrame& frame, const std::string& payload, LinkdevFrame* result,
                       std::string* bytes) = 0;
  // The next frame queued for the read side, with its bytes; false when none.
  virtual bool nextRead(LinkdevFrame* frame, std::string* bytes) = 0;

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;

 private:
  static void* run(void* self);
  void loop();
  void accept_();
  void onRead();
  bool onRequest();
  void flush();

  int listener_ = -1;
  int readFd_ = -1;
  int requestFd_ = -1;
  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool started_ = false;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  bool stop_ = false;
};
