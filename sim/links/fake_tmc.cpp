/*
 * Plays a USB-TMC or GPIB character device over FakeLinkServer, where one read-write open arrives
 * as two connections told apart by the OPEN frame's tag. Test threads script reads into outbox_
 * and wake the server, which sends each one as a DATA frame or a failed RESULT and tracks its
 * remaining length in unread_ until taken() retires it. Daemon writes and ioctl requests are
 * logged, status and signal requests are answered, and every handler calls changed() so that
 * waitFor predicates are checked again.
 */
#include "sim/links/fake_tmc.h"

#include "platform/pthread_guard.h"

namespace {

constexpr unsigned kReqStb = 0xD001;
constexpr unsigned kReqSignal = 0xD002;
}  // namespace

FakeTmcDevice::FakeTmcDevice(const char* path) : FakeLinkServer(path) { start(); }

FakeTmcDevice::~FakeTmcDevice() { stop(); }

bool FakeTmcDevice::opened() {
  PthreadGuard lock(&mutex_);
  return rdOpen_ && ctlOpen_;
}

bool FakeTmcDevice::waitOpened(std::chrono::milliseconds timeout) {
  // The predicate reads members directly because waitUntil already holds mutex_; calling opened()
  // here would lock it a second time.
  return waitFor([this] { return rdOpen_ && ctlOpen_; }, timeout);
}

void FakeTmcDevice::sendRead(std::string bytes, uint32_t flags) {
  {
    PthreadGuard lock(&mutex_);
    outbox_.push_back(Item{std::move(bytes), flags, 0});
  }
  wake();
}

void FakeTmcDevice::failRead(int err) {
  {
    PthreadGuard lock(&mutex_);
    // An Item with empty bytes and err set stands for a failing read.
    outbox_.push_back(Item{{}, 0, err});
  }
  wake();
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
  // Counts both scripted reads not yet sent and those sent but not wholly taken.
  return outbox_.size() + unread_.size();
}

bool FakeTmcDevice::waitTaken(std::chrono::milliseconds timeout) {
  return waitFor([this] { return outbox_.empty() && unread_.empty(); }, timeout);
}

bool FakeTmcDevice::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return waitUntil(pred, timeout);
}

bool FakeTmcDevice::isReadSide(const LinkdevFrame& hello) const { return hello.tag != 1; }

void FakeTmcDevice::sideOpened(bool readSide) {
  if (readSide) {
    rdOpen_ = true;
    unread_.clear();
  } else {
    ctlOpen_ = true;
  }
  changed();
}

void FakeTmcDevice::sideClosed(bool readSide) {
  (readSide ? rdOpen_ : ctlOpen_) = false;
  changed();
}

void FakeTmcDevice::taken(int32_t value) {
  if (unread_.empty()) return;
  int64_t& front = unread_.front();
  // A failed read, or one taking at least what remains, retires the front entry, and a -1 entry is
  // retired by any report. For example, a front of 10 and a value of 4 leaves 6, and a later 6
  // pops it.
  if (value < 0 || front <= value) {
    unread_.pop_front();
  } else {
    front -= value;
  }
  changed();
}

bool FakeTmcDevice::request(const LinkdevFrame& frame, const std::string& payload, LinkdevFrame* result,
                            std::string* bytes) {
  if (frame.type == LINKDEV_WRITE) {
    // The failure is one-shot: the error is cleared once it is reported.
    if (failWrite_ != 0) {
      result->value = -1;
      result->err = failWrite_;
      failWrite_ = 0;
    } else {
      result->value = static_cast<int32_t>(payload.size());
      writes_.push_back(Write{payload, frame.flags});
    }
  } else if (frame.type == LINKDEV_IOCTL) {
    const unsigned code = static_cast<unsigned>(frame.value);
    requests_.push_back(Request{code, frame.arg, payload});
    if (code == kReqStb) stb_ = frame.arg;
    if (code == kReqSignal) {
      // The reply is two bytes, source then mask, both zero when nothing is queued. It is cut to
      // the payload size the daemon sent, so a one-byte buffer gets only the source, yet the
      // signal is still dequeued.
      bytes->assign(2, '\0');
      if (!signals_.empty()) {
        (*bytes)[0] = static_cast<char>(signals_.front().first);
        (*bytes)[1] = static_cast<char>(signals_.front().second);
        signals_.pop_front();
      }
      if (payload.size() < bytes->size()) bytes->resize(payload.size());
      result->length = static_cast<uint32_t>(bytes->size());
    }
  } else {
    // Other frame types get no reply and cause no changed().
    return false;
  }
  changed();
  return true;
}

bool FakeTmcDevice::nextRead(LinkdevFrame* frame, std::string* bytes) {
  if (outbox_.empty()) return false;
  Item next = std::move(outbox_.front());
  outbox_.pop_front();
  unread_.push_back(next.err ? -1 : static_cast<int64_t>(next.bytes.size()));
  if (next.err) {
    frame->type = LINKDEV_RESULT;
    frame->value = -1;
    frame->err = next.err;
  } else {
    frame->type = LINKDEV_DATA;
    frame->flags = next.flags;
    frame->length = static_cast<uint32_t>(next.bytes.size());
    *bytes = std::move(next.bytes);
  }
  return true;
}
