#include "sim/links/fake_tmc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/linkdev.h"
#include "platform/pthread_guard.h"
#include "sim/links/fake_link_util.h"

namespace {

constexpr unsigned kReqStb = 0xD001;
constexpr unsigned kReqSignal = 0xD002;
}  // namespace

FakeTmcDevice::FakeTmcDevice(const char* path) : path_(path) {
  listener_ = linkdev_listen(path);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  started_ = pthread_create(&thread_, nullptr, run, this) == 0;
}

FakeTmcDevice::~FakeTmcDevice() {
  {
    PthreadGuard lock(&mutex_);
    stop_ = true;
  }
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (started_) pthread_join(thread_, nullptr);
  for (int fd : {listener_, rd_, ctl_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

bool FakeTmcDevice::opened() {
  PthreadGuard lock(&mutex_);
  return rdOpen_ && ctlOpen_;
}

bool FakeTmcDevice::waitOpened(std::chrono::milliseconds timeout) {
  return waitFor([this] { return rdOpen_ && ctlOpen_; }, timeout);
}

void FakeTmcDevice::sendRead(std::string bytes, uint32_t flags) {
  {
    PthreadGuard lock(&mutex_);
    outbox_.push_back(Item{std::move(bytes), flags, 0});
  }
  if (write(wake_[1], "s", 1) < 0) {
  }
}

void FakeTmcDevice::failRead(int err) {
  {
    PthreadGuard lock(&mutex_);
    outbox_.push_back(Item{{}, 0, err});
  }
  if (write(wake_[1], "s", 1) < 0) {
  }
}

void FakeTmcDevice::failNextWrite(int err) {
  PthreadGuard lock(&mutex_);
  failWrite_ = err;
}

void FakeTmcDevice::queueSignal(uint8_t source, uint8_t mask) {
  PthreadGuard lock(&mutex_);
  signals_.emplace_back(source, mask);
}

std::vector<FakeTmcDevice::Write> FakeTmcDevice::writes() {
  PthreadGuard lock(&mutex_);
  return writes_;
}

std::vector<FakeTmcDevice::Request> FakeTmcDevice::requests() {
  PthreadGuard lock(&mutex_);
  return requests_;
}

std::string FakeTmcDevice::written() {
  PthreadGuard lock(&mutex_);
  std::string all;
  for (const Write& w : writes_) all += w.bytes;
  return all;
}

int FakeTmcDevice::lastStb() {
  PthreadGuard lock(&mutex_);
  return stb_;
}

size_t FakeTmcDevice::unread() {
  PthreadGuard lock(&mutex_);
  return outbox_.size() + unread_.size();
}

bool FakeTmcDevice::waitTaken(std::chrono::milliseconds timeout) {
  return waitFor([this] { return outbox_.empty() && unread_.empty(); }, timeout);
}

bool FakeTmcDevice::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
  PthreadGuard lock(&mutex_);
  while (!pred()) {
    if (pthread_cond_timedwait(&changed_, &mutex_, &deadline) == ETIMEDOUT) return pred();
  }
  return true;
}

void* FakeTmcDevice::run(void* self) {
  static_cast<FakeTmcDevice*>(self)->loop();
  return nullptr;
}

void FakeTmcDevice::changed() { pthread_cond_broadcast(&changed_); }

void FakeTmcDevice::loop() {
  for (;;) {
    {
      PthreadGuard lock(&mutex_);
      if (stop_) return;
    }
    flush();
    pollfd fds[4] = {{listener_, POLLIN, 0}, {rd_, POLLIN, 0}, {ctl_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 4, -1) < 0) continue;
    if (fds[3].revents) {
      char c[16];
      if (read(wake_[0], c, sizeof c) < 0) {
      }
    }
    while (fakeLinkReadable(listener_)) accept_();
    while (fakeLinkReadable(rd_)) onRead();
    while (fakeLinkReadable(ctl_))
      if (!onRequest()) break;
  }
}

void FakeTmcDevice::accept_() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  LinkdevFrame hello{};
  if (linkdev_recvFrame(fd, &hello, nullptr, 0) < 0 || hello.type != LINKDEV_OPEN) {
    close(fd);
    return;
  }
  const bool control = hello.tag == 1;
  int& slot = control ? ctl_ : rd_;
  if (slot >= 0) close(slot);
  slot = fd;
  PthreadGuard lock(&mutex_);
  if (control) {
    ctlOpen_ = true;
  } else {
    rdOpen_ = true;
    unread_.clear();
  }
  changed();
}

void FakeTmcDevice::onRead() {
  LinkdevFrame frame{};
  if (linkdev_recvFrame(rd_, &frame, nullptr, 0) < 0) {
    close(rd_);
    rd_ = -1;
    PthreadGuard lock(&mutex_);
    rdOpen_ = false;
    changed();
    return;
  }
  if (frame.type != LINKDEV_TAKEN || unread_.empty()) return;
  PthreadGuard lock(&mutex_);
  int64_t& front = unread_.front();
  if (frame.value < 0 || front <= frame.value) {
    unread_.pop_front();
  } else {
    front -= frame.value;
  }
  changed();
}

bool FakeTmcDevice::onRequest() {
  LinkdevFrame frame{};
  std::string payload(1 << 16, '\0');
  if (linkdev_recvFrame(ctl_, &frame, payload.data(), payload.size()) < 0) {
    close(ctl_);
    ctl_ = -1;
    PthreadGuard lock(&mutex_);
    ctlOpen_ = false;
    changed();
    return false;
  }
  payload.resize(frame.length);
  LinkdevFrame result{};
  result.type = LINKDEV_RESULT;
  std::string out;
  {
    PthreadGuard lock(&mutex_);
    if (frame.type == LINKDEV_WRITE) {
      if (failWrite_ != 0) {
        result.value = -1;
        result.err = failWrite_;
        failWrite_ = 0;
      } else {
        result.value = static_cast<int32_t>(payload.size());
        writes_.push_back(Write{payload, frame.flags});
      }
    } else if (frame.type == LINKDEV_IOCTL) {
      const unsigned request = static_cast<unsigned>(frame.value);
      requests_.push_back(Request{request, frame.arg, payload});
      if (request == kReqStb) stb_ = frame.arg;
      if (request == kReqSignal) {
        out.assign(2, '\0');
        if (!signals_.empty()) {
          out[0] = static_cast<char>(signals_.front().first);
          out[1] = static_cast<char>(signals_.front().second);
          signals_.pop_front();
        }
        if (payload.size() < out.size()) out.resize(payload.size());
        result.length = static_cast<uint32_t>(out.size());
      }
    } else {
      return true;  // nothing else travels this way
    }
    changed();
  }
  return linkdev_sendFrame(ctl_, &result, out.data()) == 0;
}

void FakeTmcDevice::flush() {
  if (rd_ < 0) return;
  for (;;) {
    Item next;
    {
      PthreadGuard lock(&mutex_);
      if (outbox_.empty()) return;
      next = std::move(outbox_.front());
      outbox_.pop_front();
      unread_.push_back(next.err ? -1 : static_cast<int64_t>(next.bytes.size()));
    }
    LinkdevFrame frame{};
    if (next.err) {
      frame.type = LINKDEV_RESULT;
      frame.value = -1;
      frame.err = next.err;
      linkdev_sendFrame(rd_, &frame, nullptr);
    } else {
      frame.type = LINKDEV_DATA;
      frame.flags = next.flags;
      frame.length = static_cast<uint32_t>(next.bytes.size());
      linkdev_sendFrame(rd_, &frame, next.bytes.data());
    }
  }
}
