/*
 * Runs one background thread that uses poll to watch the listening socket, the read-side and
 * request-side connections and a self-pipe, and passes each event to the subclass's virtual
 * handlers with mutex_ held. The constructor listens and makes the wake pipe, and start() spawns
 * the thread only when both exist. stop() sets stop_, writes to the pipe so a blocked poll
 * returns, then joins. Before every poll the loop drains the subclass's queued read frames through
 * flush(), so anything queued before wake() goes out on the next pass, and waitUntil lets other
 * threads block until a handler broadcasts through changed().
 */
#include "sim/links/fake_link_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/pthread_guard.h"

namespace {

// True when fd has something to read now (a frame, or a connection waiting).
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0;
}

}  // namespace

FakeLinkServer::FakeLinkServer(const char* path) {
  listener_ = linkdev_listen(path);
  // Without the pipe, stop() could not interrupt a blocking poll, so both ends are set to -1 and
  // start() then refuses to run.
  if (listener_ >= 0 && pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

FakeLinkServer::~FakeLinkServer() {
  // After a subclass's own stop() this second call does not join again, because started_ is
  // already false.
  stop();
  for (int fd : {listener_, readFd_, requestFd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void FakeLinkServer::start() {
  if (listener_ < 0 || wake_[0] < 0 || started_) return;
  started_ = pthread_create(&thread_, nullptr, run, this) == 0;
}

void FakeLinkServer::stop() {
  {
    PthreadGuard lock(&mutex_);
    stop_ = true;
  }
  wake();
  if (started_) pthread_join(thread_, nullptr);
  started_ = false;
}

void FakeLinkServer::wake() {
  if (wake_[1] >= 0 && write(wake_[1], "s", 1) < 0) {
  }
}

bool FakeLinkServer::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The deadline is absolute on the realtime clock, as a default pthread_cond_timedwait expects;
  // for example, tv_nsec 900000000 plus 250 ms gives ns 1150000000, so tv_sec gains 1 and tv_nsec
  // becomes 150000000.
  long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
  PthreadGuard lock(&mutex_);
  while (!pred()) {
    // On timeout pred is checked once more, so a change that lands together with the timeout still
    // counts.
    if (pthread_cond_timedwait(&changed_, &mutex_, &deadline) == ETIMEDOUT) return pred();
  }
  return true;
}

void* FakeLinkServer::run(void* self) {
  static_cast<FakeLinkServer*>(self)->loop();
  return nullptr;
}

void FakeLinkServer::loop() {
  for (;;) {
    {
      PthreadGuard lock(&mutex_);
      if (stop_) return;
    }
    flush();
    pollfd fds[4] = {{listener_, POLLIN, 0}, {readFd_, POLLIN, 0}, {requestFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed or interrupted poll loops back, which checks stop_ again.
    if (poll(fds, 4, -1) < 0) continue;
    if (fds[3].revents) {
      char c[16];
      // Each pass drains up to 16 wake bytes, and any that remain only cause one more pass.
      if (read(wake_[0], c, sizeof c) < 0) {
      }
    }
    // Every queued open first: the daemon opens both sides before its first
    // request, and that request must find them both.
    while (readable(listener_)) accept_();
    // The read side first: a request about the last read must find its
    // TAKEN already counted (the daemon sent that before the request).
    while (readable(readFd_)) onRead();
    // Opens and read-side frames are handled again before each request, so every TAKEN sent ahead
    // of it is counted; a closed request side or a failed reply ends the drain.
    while (readable(requestFd_)) {
      while (readable(listener_)) accept_();
      while (readable(readFd_)) onRead();
      if (!onRequest()) break;
    }
  }
}

void FakeLinkServer::accept_() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  LinkdevFrame hello{};
  // A connection whose first frame is not OPEN is dropped without any callback.
  if (linkdev_recvFrame(fd, &hello, nullptr, 0) < 0 || hello.type != LINKDEV_OPEN) {
    close(fd);
    return;
  }
  const bool readSide = isReadSide(hello);
  int& slot = readSide ? readFd_ : requestFd_;
  // A second open of the same side replaces the first, and the old descriptor is closed without a
  // sideClosed call.
  if (slot >= 0) close(slot);
  slot = fd;
  PthreadGuard lock(&mutex_);
  sideOpened(readSide);
}

void FakeLinkServer::onRead() {
  LinkdevFrame frame{};
  if (linkdev_recvFrame(readFd_, &frame, nullptr, 0) < 0) {
    close(readFd_);
    readFd_ = -1;
    PthreadGuard lock(&mutex_);
    sideClosed(true);
    return;
  }
  if (frame.type != LINKDEV_TAKEN) return;
  PthreadGuard lock(&mutex_);
  taken(frame.value);
}

bool FakeLinkServer::onRequest() {
  LinkdevFrame frame{};
  // The payload buffer holds 64 KiB, and frame.length then trims it to the received size.
  std::string payload(1 << 16, '\0');
  if (linkdev_recvFrame(requestFd_, &frame, payload.data(), payload.size()) < 0) {
    close(requestFd_);
    requestFd_ = -1;
    PthreadGuard lock(&mutex_);
    sideClosed(false);
    return false;
  }
  payload.resize(frame.length);
  LinkdevFrame result{};
  result.type = LINKDEV_RESULT;
  std::string bytes;
  {
    PthreadGuard lock(&mutex_);
    if (!request(frame, payload, &result, &bytes)) return true;  // nothing else travels this way
  }
  // The reply is sent after the lock is released, so a slow send does not hold up waitUntil
  // callers or the subclass's setters.
  return linkdev_sendFrame(requestFd_, &result, bytes.data()) == 0;
}

void FakeLinkServer::flush() {
  if (readFd_ < 0) return;
  for (;;) {
    LinkdevFrame frame{};
    std::string bytes;
    {
      PthreadGuard lock(&mutex_);
      // Frames are taken one at a time under the lock and sent without it.
      if (!nextRead(&frame, &bytes)) return;
    }
    linkdev_sendFrame(readFd_, &frame, bytes.data());
  }
}
