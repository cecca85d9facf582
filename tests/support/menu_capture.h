// Runs a board menu on scripted input and captures what it prints.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/board_menu.h"

// `menu` gets the injected streams; its result lands in *rc, its text is returned.
template <class Run>
std::string menu_capture(const std::string& input, Run menu, int* rc) {
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  const BoardMenuIo io{in, out};
  *rc = menu(&io);
  fclose(out);
  fclose(in);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Occurrences of needle in text, overlapping ones counted.
inline int menu_count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}
