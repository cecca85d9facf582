// Recording stubs for the table entries the command-tree rows name, and the
// fixtures that drive case tables through them: RecordingTree for any root,
// SourceGroups for the generator groups under [SOURce[n]:], which also
// records every panel push by name (the literal lines of the TEST settings
// as they are sent).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/device_fptrs.h"
#include "foundation/hcupdate.h"
#include "remote/scpi_stringconv.h"
#include "tests/scpi_tree/tree_link.h"
#include "tests/support/entry_overrides.h"

namespace {

using Strings = std::vector<std::string>;
Strings calls;
Strings pushes;

[[maybe_unused]] bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}
// The name with or without its group prefix ("isX", "config_isX").
[[maybe_unused]] bool startsWord(const std::string& name, const char* word) {
  return name.rfind(word, 0) == 0 || name.find(std::string("_") + word) != std::string::npos;
}

[[maybe_unused]] std::string show(int v) { return std::to_string(v); }
[[maybe_unused]] std::string show(unsigned v) { return std::to_string(v); }
[[maybe_unused]] std::string show(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}
[[maybe_unused]] std::string show(float v) { return show(double(v)); }
[[maybe_unused]] std::string show(const double* v) { return show(*v); }
[[maybe_unused]] std::string show(const vlpow* v) { return show(double(*v)); }
[[maybe_unused]] std::string show(const vlfreq* v) {
  double d = 0;
  vlfreq2double(v, &d);
  return show(d);
}
[[maybe_unused]] std::string show(const char* v) { return std::string("'") + v + "'"; }
// Out-parameters the entry fills: only their role is worth a line.
[[maybe_unused]] std::string show(vlpow*) { return "array"; }
[[maybe_unused]] std::string show(int*) { return "count"; }

// A frequency answer lives in a static per call site, as the entries' own do.
template <int Site>
vlfreq* freqAnswer(double hz) {
  static vlfreq v;
  double2vlfreq(&hz, &v);
  return &v;
}

// What a stub answers unless its file says otherwise: limits by their name,
// true for predicates, 0 (done) for settings.
struct LimitAnswers {
  template <class R>
  static R result(const std::string& name) {
    const bool min = endsWith(name, "Min"), max = endsWith(name, "Max");
    if constexpr (std::is_same_v<R, int>) {
      return startsWord(name, "is") ? 1 : max ? 1000 : 0;
    } else if constexpr (std::is_same_v<R, uint32_t>) {
      return min ? 1 : max ? 1000 : 7;
    } else if constexpr (std::is_same_v<R, double>) {
      return min ? 0 : max ? 1e9 : 2.5;
    } else if constexpr (std::is_same_v<R, double*>) {
      static double v;
      v = min ? 0 : max ? 100 : 2.5;
      return &v;
    } else if constexpr (std::is_same_v<R, vlpow*>) {
      static vlpow v;
      v = min ? -100.0f : max ? 30.0f : -10.0f;
      return &v;
    } else {
      static_assert(std::is_same_v<R, vlfreq*>);
      return freqAnswer<0>(min ? 1e3 : max ? 1e10 : 1e6);
    }
  }
};

// Answers without limits in the other types (7, 2.5, 0.25 behind a pointer,
// 1 MHz); the int answer, which the case tables lean on, is the file's own.
template <int (*IntAnswer)(const std::string& name)>
struct PlainAnswers {
  template <class R>
  static R result(const std::string& name) {
    if constexpr (std::is_same_v<R, int>) {
      return IntAnswer(name);
    } else if constexpr (std::is_same_v<R, uint32_t>) {
      return 7;
    } else if constexpr (std::is_same_v<R, double>) {
      return 2.5;
    } else if constexpr (std::is_same_v<R, double*>) {
      static double v = 0.25;
      return &v;
    } else {
      static_assert(std::is_same_v<R, vlfreq*>);
      return freqAnswer<1>(1e6);
    }
  }
};

// Records the entry's short name and its arguments, answers by Answers.
template <class Answers, auto* E, class F = std::remove_pointer_t<decltype(E)>>
struct Stub;
template <class Answers, auto* E, class R, class... A>
struct Stub<Answers, E, R (*)(Device*, A...)> {
  static inline std::string name;
  static R call(Device*, A... a) {
    std::string line = name;
    ((line += " " + show(a)), ...);
    calls.push_back(line);
    return Answers::template result<R>(name);
  }
};

struct StubEntry {
  void (*install)(EntryOverrides&);
};
// The short name drops the family prefix ("Device_", "Automeasure_").
#define STUB_ANSWERED(Answers, entry)                                                               \
  StubEntry {                                                                                       \
    [](EntryOverrides& o) {                                                                         \
      using T = Stub<Answers, &entry>;                                                              \
      T::name = std::string(#entry).substr(std::string(#entry).find('_') + 1);                      \
      o.set(entry, &T::call);                                                                       \
    }                                                                                               \
  }
#define STUB(entry) STUB_ANSWERED(LimitAnswers, entry)

// Case tables through the tree: each input reaches just the entries it
// names, answers what it says, queues its codes and (where the fixture
// records them) sends its pushes.
class RecordingTree : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    calls.clear();
  }
  void TearDown() override {
    entries.restoreAll();
    TreeTest::TearDown();
  }
  template <size_t N>
  void stub(const StubEntry (&list)[N]) {
    for (const StubEntry& s : list) s.install(entries);
  }
  virtual std::string exchange(const std::string& bytes) { return send(bytes); }
  struct Case {
    const char* in;
    Strings calls;
    std::string out = "";
    Codes codes = {};
    Strings pushes = {};
  };
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      calls.clear();
      if (pushLog) pushLog->clear();
      const std::string got = exchange(std::string(c.in) + "\n");
      if (got.size() > 200 || c.out.size() > 200) {
        // A block: the first differing byte says more than two dumps.
        EXPECT_EQ(c.out.size(), got.size()) << c.in;
        EXPECT_TRUE(c.out == got) << c.in << ": first difference at "
                                  << std::mismatch(c.out.begin(), c.out.end(), got.begin(), got.end()).first -
                                         c.out.begin();
      } else {
        EXPECT_EQ(c.out, got) << c.in;
      }
      EXPECT_EQ(c.calls, calls) << c.in;
      EXPECT_EQ(c.codes, errors()) << c.in;
      if (pushLog) {
        EXPECT_EQ(c.pushes, *pushLog) << c.in;
      }
    }
  }
  EntryOverrides entries;
  Strings* pushLog = nullptr;  // the pushes the cases check, where they do
};

// Every push by its name without the family prefix; the plain line sender
// by its text.
[[maybe_unused]] int recordPush(HcupdateId id, const HcupdateArgs* args) {
  if (id == HCUPDATE_ID_hcupdate)
    pushes.push_back(args->text);
  else
    pushes.push_back(std::string(hcupdate_name(id)).substr(std::strlen("hcupdate_")));
  return 0;
}

class SourceGroups : public RecordingTree {
 protected:
  void SetUp() override {
    RecordingTree::SetUp();
    previousSink = hcupdate_setSink(recordPush);
    pushes.clear();
    pushLog = &pushes;
  }
  void TearDown() override {
    hcupdate_setSink(previousSink);
    RecordingTree::TearDown();
  }
  // A message longer than the command buffer goes in fill by fill, each
  // handled before the next is written, as the link thread does.
  std::string send(const std::string& bytes) {
    if (!link) open();
    std::string sent;
    size_t at = 0;
    do {
      at += static_cast<size_t>(linkPassWrite(link, bytes.substr(at)));
      LinkPassAnswers got = linkPassCollect(&head, link, 100);
      EXPECT_LT(got.repeats, 100) << "the link never stopped asking";
      sent += got.joined();
    } while (at < bytes.size());
    return sent;
  }
  std::string exchange(const std::string& bytes) override { return send(bytes); }
  HcupdateSink previousSink = nullptr;
};

}  // namespace
