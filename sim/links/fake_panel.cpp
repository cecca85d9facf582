/*
 * Plays the front panel on top of FakeLinkServer. Writes are logged as events and split into
 * newline-ended lines per transmit port, where the port is chosen by earlier ioctls; in AT91 or
 * STM mode a write can also queue a scripted reply into outbox_. nextRead sends each outbox_ entry
 * as a DATA frame tagged with its port and records its length in unread_. taken() then consumes
 * those lengths, so ioctl 0xE007 can report the port of the last bytes read.
 */
#include "sim/links/fake_panel.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>

#include "platform/pthread_guard.h"

// start() runs last so the thread never calls a handler on a partly built object, and the
// destructor stops it before any member goes away.
FakePanel::FakePanel(Mode mode, const char* path) : FakeLinkServer(path), mode_(mode) { start(); }

FakePanel::~FakePanel() { stop(); }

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
  wake();
}

std::vector<std::string> FakePanel::events() {
  PthreadGuard lock(&mutex_);
  return events_;
}

std::vector<std::string> FakePanel::lines(int port) {
  PthreadGuard lock(&mutex_);
  // Ports outside 0..2 give an empty list rather than indexing past lines_.
  return (port >= 0 && port < 3) ? lines_[port] : std::vector<std::string>{};
}

bool FakePanel::waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                        std::chrono::milliseconds timeout) {
  // waitUntil runs pred with mutex_ held, so pred can read events_ directly.
  return waitUntil([&] { return pred(events_); }, timeout);
}

bool FakePanel::waitForLines(int port, size_t count, std::chrono::milliseconds timeout) {
  // The port must be 0, 1 or 2, because lines_ has three entries and this index is not checked.
  return waitFor([&](const std::vector<std::string>&) { return lines_[port].size() >= count; }, timeout);
}

// Caller holds the mutex.
void FakePanel::record(std::string event) {
  events_.push_back(std::move(event));
  changed();
}

bool FakePanel::isReadSide(const LinkdevFrame& hello) const { return (hello.value & O_ACCMODE) == O_RDONLY; }

void FakePanel::sideOpened(bool readSide) {
  // A new read side starts with nothing sent, so lengths left over from an earlier read side are
  // dropped.
  if (readSide) unread_.clear();
  record(readSide ? "open r" : "open w");
}

void FakePanel::sideClosed(bool readSide) { record(readSide ? "close r" : "close w"); }

void FakePanel::taken(int32_t value) {
  uint32_t left = static_cast<uint32_t>(value);
  // For example, if unread_ holds {1,5},{2,3} and value is 6, all 5 bytes of port 1 and 1 byte of
  // port 2 are taken, leaving {2,2} with lastTag_ 2.
  while (left > 0 && !unread_.empty()) {
    auto& front = unread_.front();
    lastTag_ = front.first;
    uint32_t n = std::min(left, front.second);
    front.second -= n;
    left -= n;
    if (front.second == 0) unread_.pop_front();
  }
}

bool FakePanel::request(const LinkdevFrame& frame, const std::string& payload, LinkdevFrame* result,
                        std::string*) {
  if (frame.type == LINKDEV_IOCTL) {
    char text[32];
    std::snprintf(text, sizeof text, "ioctl %X", static_cast<unsigned>(frame.value));
    record(text);
    switch (frame.value) {
      // These codes are accepted with no effect beyond the event, while unknown codes fail with
      // ENOTTY.
      case 0xE003:
      case 0xE006:
      case 0xE008: break;
      case 0xE00A: txPort_ = 1; break;
      case 0xE00B: txPort_ = 2; break;
      // Reports the port tag of the last bytes that the daemon's reads consumed.
      case 0xE007: result->arg = lastTag_; break;
      default:
        result->value = -1;
        result->err = ENOTTY;
    }
    return true;
  }
  if (frame.type != LINKDEV_WRITE) return false;
  if (failWrites_) {
    result->value = -1;
    result->err = EIO;
    record("write failed");
    return true;
  }
  result->value = static_cast<int32_t>(payload.size());
  // Waiters see the line split as well, because they check again only after the mutex is released
  // once request returns.
  record("write " + std::to_string(txPort_) + " " + payload);
  int port = txPort_;
  partial_[port] += payload;
  size_t end;
  // Only text up to the last newline becomes lines; the tail waits in partial_ for the next write
  // on that port.
  while ((end = partial_[port].find('\n')) != std::string::npos) {
    lines_[port].push_back(partial_[port].substr(0, end));
    partial_[port].erase(0, end + 1);
  }
  // No wake() is needed here, because the server loop calls flush() before its next poll.
  if (mode_ == kAt91 && payload == "*IDN?\n" && !at91Replies_.empty()) {
    outbox_.emplace_back(0, at91Replies_.front());
    at91Replies_.erase(at91Replies_.begin());
  }
  // Every matching entry queues its reply, so a query added twice is answered twice.
  if (mode_ == kStm && port == 1)
    for (const auto& [query, reply] : stmReplies_)
      if (payload == query) outbox_.emplace_back(1, reply);
  return true;
}

bool FakePanel::nextRead(LinkdevFrame* frame, std::string* bytes) {
  if (outbox_.empty()) return false;
  auto next = std::move(outbox_.front());
  outbox_.pop_front();
  unread_.emplace_back(next.first, static_cast<uint32_t>(next.second.size()));
  frame->type = LINKDEV_DATA;
  frame->tag = static_cast<uint32_t>(next.first);
  frame->length = static_cast<uint32_t>(next.second.size());
  *bytes = std::move(next.second);
  return true;
}
