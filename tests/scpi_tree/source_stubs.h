// Recording stubs for the table entries of the generator groups under
// [SOURce[n]:], and a fixture that records every panel push by name (the
// literal lines of the TEST settings as they are sent).
#pragma once
#include <gtest/gtest.h>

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

bool endsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

[[maybe_unused]] std::string show(int v) { return std::to_string(v); }
[[maybe_unused]] std::string show(unsigned v) { return std::to_string(v); }
[[maybe_unused]] std::string show(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}
[[maybe_unused]] std::string show(const double* v) { return show(*v); }
[[maybe_unused]] std::string show(const vlpow* v) { return show(double(*v)); }
[[maybe_unused]] std::string show(const vlfreq* v) {
  double d = 0;
  vlfreq2double(v, &d);
  return show(d);
}
[[maybe_unused]] std::string show(const char* v) { return std::string("'") + v + "'"; }

// What a stub answers: limits by their name, true for predicates, 0 (done)
// for settings.
template <class R>
R result(const std::string& name) {
  const bool min = endsWith(name, "Min"), max = endsWith(name, "Max");
  if constexpr (std::is_same_v<R, int>) {
    return name.rfind("is", 0) == 0 ? 1 : max ? 1000 : 0;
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
    static vlfreq v;
    const double hz = min ? 1e3 : max ? 1e10 : 1e6;
    double2vlfreq(&hz, &v);
    return &v;
  }
}

template <auto* E, class F = std::remove_pointer_t<decltype(E)>>
struct Stub;
template <auto* E, class R, class... A>
struct Stub<E, R (*)(Device*, A...)> {
  static inline std::string name;
  static R call(Device*, A... a) {
    std::string line = name;
    ((line += " " + show(a)), ...);
    calls.push_back(line);
    return result<R>(name);
  }
};

struct StubEntry {
  void (*install)(EntryOverrides&);
};
#define STUB(entry)                                                                                 \
  StubEntry {                                                                                       \
    [](EntryOverrides& o) {                                                                         \
      using T = Stub<&entry>;                                                                       \
      T::name = std::string(#entry).substr(std::string(#entry).find('_') + 1);                      \
      o.set(entry, &T::call);                                                                       \
    }                                                                                               \
  }

// Every push by its name without the family prefix; the plain line sender
// by its text.
int recordPush(HcupdateId id, const HcupdateArgs* args) {
  if (id == HCUPDATE_ID_hcupdate)
    pushes.push_back(args->text);
  else
    pushes.push_back(std::string(hcupdate_name(id)).substr(std::strlen("hcupdate_")));
  return 0;
}

class SourceGroups : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    previousSink = hcupdate_setSink(recordPush);
    calls.clear();
    pushes.clear();
  }
  void TearDown() override {
    hcupdate_setSink(previousSink);
    TreeTest::TearDown();
  }
  template <int N>
  void stub(const StubEntry (&list)[N]) {
    for (const StubEntry& s : list) s.install(entries);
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
  struct Case {
    const char* in;
    Strings calls;
    const char* out = "";
    Codes codes = {};
    Strings pushes = {};
  };
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      calls.clear();
      pushes.clear();
      EXPECT_EQ(c.out, send(std::string(c.in) + "\n")) << c.in;
      EXPECT_EQ(c.calls, calls) << c.in;
      EXPECT_EQ(c.codes, errors()) << c.in;
      EXPECT_EQ(c.pushes, pushes) << c.in;
    }
  }
  EntryOverrides entries;
  HcupdateSink previousSink = nullptr;
};

}  // namespace
