// Character tests shared by the program-message readers; a blank is any
// control or space byte except the newline, which ends a message.
#pragma once
#include <cstddef>
#include <string_view>

namespace scpi_chars {

inline bool isBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) < '!' && c != '\n'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace scpi_chars
