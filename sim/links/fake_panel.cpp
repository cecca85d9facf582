#include "sim/links/fake_panel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linkdev.h"
#include "platform/pthread_guard.h"
#include "sim/links/fake_link_util.h"

FakePanel::FakePanel(Mode mode, const char* path) : mode_(mode), path_(path) {
  listener_ = linkdev_listen(path);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  started_ = pthread_create(&thread_, nullptr, run, this) == 0;
}

FakePanel::~FakePanel() {
  {
    PthreadGuard lock(&mutex_);
    stop_ = true;
  }
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (started_) pthread_join(thread_, nullptr);
  for (int fd : {listener_, ro_, wo_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void FakePanel::setAt91Replies(std::vector<std::string> replies) {
  PthreadGuard lock(&mutex_);
  at91Replies_ = std::move(replies);
}

void FakePanel::addStmReply(std::string query, std::string reply) {
  PthreadGuard lock(&mutex_);
  stmReplies_.emplace_back(std::move(query), std::move(reply));
}

void FakePanel::failWrites(bool on) {
  PthreadGuard lock(&mutex_);
  failWrites_ = on;
}

void FakePanel::send(int port, std::string bytes) {
  {
    PthreadGuard lock(&mutex_);
    outbox_.emplace_back(port, std::move(bytes));
  }
  if (write(wake_[1], "s", 1) < 0) {
  }
}

std::vector<std::string> FakePanel::events() {
  PthreadGuard lock(&mutex_);
  return events_;
}

std::vector<std::string> FakePanel::lines(int port) {
  PthreadGuard lock(&mutex_);
  return (port >= 0 && port < 3) ? lines_[port] : std::vector<std::string>{};
}

bool FakePanel::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                        std::chrono::milliseconds timeout) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
  PthreadGuard lock(&mutex_);
  while (!pred(events_)) {
    if (pthread_cond_timedwait(&changed_, &mutex_, &deadline) == ETIMEDOUT) return pred(events_);
  }
  return true;
}

bool FakePanel::waitForLines(int port, size_t count, std::chrono::milliseconds timeout) {
  return waitFor([&](const std::vector<std::string>&) { return lines_[port].size() >= count; }, timeout);
}

void* FakePanel::run(void* self) {
  static_cast<FakePanel*>(self)->loop();
  return nullptr;
}

// Caller holds the mutex.
void FakePanel::record(std::string event) {
  events_.push_back(std::move(event));
  pthread_cond_broadcast(&changed_);
}

void FakePanel::loop() {
  for (;;) {
    {
      PthreadGuard lock(&mutex_);
      if (stop_) return;
    }
    flush();
    pollfd fds[4] = {{listener_, POLLIN, 0}, {ro_, POLLIN, 0}, {wo_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) continue;
    if (fds[3].revents) {
      char c[16];
      if (read(wake_[0], c, sizeof c) < 0) {
      }
    }
    // Every queued open first: the daemon opens both sides before its first
    // request, and that request must find them both recorded.
    while (fakeLinkReadable(listener_)) accept_();
    // The read side first: a request about the last read must find its
    // TAKEN already counted (the daemon sent that before the request).
    while (fakeLinkReadable(ro_)) onRead();
    while (fakeLinkReadable(wo_)) {
      while (fakeLinkReadable(listener_)) accept_();
      while (fakeLinkReadable(ro_)) onRead();
      if (!onWrite()) break;
    }
  }
}

void FakePanel::accept_() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  LinkdevFrame hello{};
  if (linkdev_recvFrame(fd, &hello, nullptr, 0) < 0 || hello.type != LINKDEV_OPEN) {
    close(fd);
    return;
  }
  bool readSide = (hello.value & O_ACCMODE) == O_RDONLY;
  int& slot = readSide ? ro_ : wo_;
  if (slot >= 0) close(slot);
  slot = fd;
  PthreadGuard lock(&mutex_);
  if (readSide) unread_.clear();
  record(readSide ? "open r" : "open w");
}

void FakePanel::onRead() {
  LinkdevFrame frame{};
  if (linkdev_recvFrame(ro_, &frame, nullptr, 0) < 0) {
    close(ro_);
    ro_ = -1;
    PthreadGuard lock(&mutex_);
    record("close r");
    return;
  }
  if (frame.type != LINKDEV_TAKEN) return;
  PthreadGuard lock(&mutex_);
  uint32_t taken = static_cast<uint32_t>(frame.value);
  while (taken > 0 && !unread_.empty()) {
    auto& front = unread_.front();
    lastTag_ = front.first;
    uint32_t n = std::min(taken, front.second);
    front.second -= n;
    taken -= n;
    if (front.second == 0) unread_.pop_front();
  }
}

bool FakePanel::onWrite() {
  LinkdevFrame frame{};
  std::string payload(1 << 16, '\0');
  if (linkdev_recvFrame(wo_, &frame, payload.data(), payload.size()) < 0) {
    close(wo_);
    wo_ = -1;
    PthreadGuard lock(&mutex_);
    record("close w");
    return false;
  }
  payload.resize(frame.length);
  LinkdevFrame result{};
  result.type = LINKDEV_RESULT;
  {
    PthreadGuard lock(&mutex_);
    if (frame.type == LINKDEV_IOCTL) {
      char text[32];
      std::snprintf(text, sizeof text, "ioctl %X", static_cast<unsigned>(frame.value));
      record(text);
      switch (frame.value) {
        case 0xE003:
        case 0xE006:
        case 0xE008: break;
        case 0xE00A: txPort_ = 1; break;
        case 0xE00B: txPort_ = 2; break;
        case 0xE007: result.arg = lastTag_; break;
        default:
          result.value = -1;
          result.err = ENOTTY;
      }
    } else if (frame.type == LINKDEV_WRITE) {
      if (failWrites_) {
        result.value = -1;
        result.err = EIO;
        record("write failed");
      } else {
        result.value = static_cast<int32_t>(payload.size());
        record("write " + std::to_string(txPort_) + " " + payload);
        int port = txPort_;
        partial_[port] += payload;
        size_t end;
        while ((end = partial_[port].find('\n')) != std::string::npos) {
          lines_[port].push_back(partial_[port].substr(0, end));
          partial_[port].erase(0, end + 1);
        }
        if (mode_ == kAt91 && payload == "*IDN?\n" && !at91Replies_.empty()) {
          outbox_.emplace_back(0, at91Replies_.front());
          at91Replies_.erase(at91Replies_.begin());
        }
        if (mode_ == kStm && port == 1)
          for (const auto& [query, reply] : stmReplies_)
            if (payload == query) outbox_.emplace_back(1, reply);
      }
    } else {
      return true;  // nothing else travels this way
    }
  }
  if (linkdev_sendFrame(wo_, &result, nullptr) < 0) return false;
  return true;
}

void FakePanel::flush() {
  if (ro_ < 0) return;
  for (;;) {
    std::pair<int, std::string> next;
    {
      PthreadGuard lock(&mutex_);
      if (outbox_.empty()) return;
      next = std::move(outbox_.front());
      outbox_.pop_front();
      unread_.emplace_back(next.first, static_cast<uint32_t>(next.second.size()));
    }
    LinkdevFrame frame{};
    frame.type = LINKDEV_DATA;
    frame.tag = static_cast<uint32_t>(next.first);
    frame.length = static_cast<uint32_t>(next.second.size());
    linkdev_sendFrame(ro_, &frame, next.second.data());
  }
}
