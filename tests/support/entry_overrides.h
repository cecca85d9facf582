// Puts a test's implementations into device-table entries and gives every
// entry back its former value afterwards, so a test binary run as one process
// leaves the table as it found it.
#pragma once

#include <functional>
#include <vector>

class EntryOverrides {
 public:
  EntryOverrides() = default;
  EntryOverrides(const EntryOverrides&) = delete;
  EntryOverrides& operator=(const EntryOverrides&) = delete;
  ~EntryOverrides() { restoreAll(); }

  template <class F>
  void set(F& entry, F value) {
    restore_.push_back([&entry, old = entry] { entry = old; });
    entry = value;
  }
  // Latest first, so an entry set twice ends with its original value.
  void restoreAll() {
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) (*it)();
    restore_.clear();
  }

 private:
  std::vector<std::function<void()>> restore_;
};
