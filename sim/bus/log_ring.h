// The bounded log a model keeps of what the firmware did to it: the newest
// entries only, so a simulated instrument that measures for weeks keeps its
// memory. Not locked: the owning model guards it as it guards its registers.
// A test that needs a longer history raises the capacity.
#pragma once
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

inline constexpr size_t kSimLogCapacity = 4096;

template <class T>
class SimLogRing {
 public:
  explicit SimLogRing(size_t capacity = kSimLogCapacity) : capacity_(capacity ? capacity : 1) {}

  void push(T entry) {
    if (entries_.size() >= capacity_) {
      entries_.pop_front();
      ++dropped_;
    }
    entries_.push_back(std::move(entry));
  }
  // Oldest first.
  std::vector<T> snapshot() const { return {entries_.begin(), entries_.end()}; }
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const T& back() const { return entries_.back(); }
  size_t capacity() const { return capacity_; }
  void setCapacity(size_t entries) {
    capacity_ = entries ? entries : 1;
    while (entries_.size() > capacity_) {
      entries_.pop_front();
      ++dropped_;
    }
  }
  // Entries pushed out since construction.
  size_t dropped() const { return dropped_; }

 private:
  std::deque<T> entries_;
  size_t capacity_;
  size_t dropped_ = 0;
};
