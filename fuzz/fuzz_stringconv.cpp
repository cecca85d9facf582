// Arbitrary parameter text into the number conversions: none may read or
// write outside the text or the canonical string, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "remote/scpi_stringconv.h"

namespace {

// A fresh NUL-terminated copy for each parser: they edit the text in place.
std::vector<char> copyOf(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfreq f{};
  auto t1 = copyOf(data, size);
  if (scpi_str2vl_freq(t1.data(), &f) == 0) {
    char buf[64];
    if (scpi_vl_freq2str(&f, buf, sizeof buf, nullptr) != 0) __builtin_trap();
  }
  double d = 0;
  auto t2 = copyOf(data, size);
  scpi_str2double(t2.data(), &d);
  int i = 0;
  auto t3 = copyOf(data, size);
  scpi_str2int(t3.data(), &i);
  unsigned u = 0;
  auto t4 = copyOf(data, size);
  scpi_str2uint(t4.data(), &u);
  vlpow p = 0;
  auto t5 = copyOf(data, size);
  scpi_str2vl_pow(t5.data(), &p, 0);
  return 0;
}
