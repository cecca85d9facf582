// Standard client programs run against a tavod under test: the Python with
// the VISA packages and the shell tools, their output read back.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

inline bool canConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The pyenv python3 on PATH has no pyvisa; Debian's has.
inline std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline bool havePyvisa() {
  return std::system((python() + " -c 'import pyvisa, pyvisa_py' >/dev/null 2>&1").c_str()) == 0;
}

// A project file, found through the source folder that CMake knows (a compiler
// cache may shorten __FILE__ to a path relative to the build folder).
inline std::string fromSource(const std::string& relative) { return std::string(TAVO_SOURCE_DIR) + "/" + relative; }

// A script beside the daemon tests.
inline std::string besideTests(const char* name) { return fromSource(std::string("tests/daemon/") + name); }

// Standard output of the command; standard error goes to errPath.
inline std::string run(const std::string& command, const std::string& errPath, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>" + errPath).c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}
