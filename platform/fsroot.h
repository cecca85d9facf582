// The instrument's file-system root. Every absolute path of the instrument
// (/velmora/..., /media/ram/..., /root/..., /dev/usbtmc, /bin/write_vl ...) is
// mapped here below the root named by TAVO_ROOT, so the daemon runs and is
// tested as a normal user. On the instrument the root is "/" and paths pass
// through unchanged.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The root, without a trailing slash ("" for "/"). Read from TAVO_ROOT on first use.
const std::string& fsroot_get();
// Replaces the root (tests); "" or "/" restores the identity mapping.
void fsroot_set(std::string_view root);
// Maps an absolute instrument path below the root; relative paths pass unchanged.
std::string fsroot_path(std::string_view path);
// C-style form for fixed buffers: writes the mapped path into buf (cut to n-1)
// and returns buf.
char* fsroot_path_buf(const char* path, char* buf, std::size_t n);
// Whether a program should lock its memory: on the instrument, yes; below a
// simulated root it runs as a plain process, and under the address sanitizer
// the shadow memory cannot be locked.
bool fsroot_lockMemoryWanted();
