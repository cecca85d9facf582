// Line-based file transfer over the socket link, run by the executor for a
// command of that link.
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/device_config.h"
#include "foundation/printd.h"
#include "foundation/scpi_errors.h"
#include "foundation/vlfile.h"
#include "foundation/vlstuff.h"
#include "platform/fsroot.h"
#include "remote/vlsocket.h"
#include "remote/vlsocket_io.h"

namespace {

constexpr int kChunk = 128;
// A file receive gives up after this much silence: the executor holds the
// device-access lock meanwhile.
constexpr int kReceiveStallSeconds = 10;
constexpr char kEndLine[] = "/\n";

int transferSlot(const Vlsocket* v) {
  const int slot = vlsocketLoad(v->activeSlot);
  return slot >= 0 ? slot : 0;
}

}  // namespace

int Vlsocket_rcmSendFile(Vlsocket* v, const char* path) {
  const int fd = v->clients[transferSlot(v)];
  if (fd < 0) return -1;
  FILE* f = std::fopen(fsroot_path(path).c_str(), "rb");
  if (f) {
    char buf[kChunk];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      const int next = std::getc(f);
      if (next == EOF) {
        if (buf[n - 1] == '\n') --n;
      } else {
        std::ungetc(next, f);
      }
      vlsocketSendAll(fd, buf, n);
    }
    std::fclose(f);
  }
  vlsocketSendAll(fd, kEndLine, 2);
  return 0;
}

int Vlsocket_rcmReceiveFile(Vlsocket* v, const char* path) {
  const int fd = v->clients[transferSlot(v)];
  if (fd < 0) return -1;
  int rc = 0;
  bool stored = false;
  {
    VlWriteGuard writable;
    // The file is replaced only once the transfer has ended. The peer's chunks
    // are still taken and acknowledged when it cannot be written (or there is
    // no path), so that the tool and the link stay in step, but the caller
    // learns that nothing was stored.
    std::optional<VlFileReplace> out;
    if (path) out.emplace(fsroot_path(path), 0644);
    stored = out && out->file() != nullptr;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      int maxFd = -1;
      const int lsock = vlsocketLoad(v->listenSocket);
      vlsocketAddFd(fd, &set, &maxFd);
      vlsocketAddFd(lsock, &set, &maxFd);
      timeval tv = vlsocketScaled(kReceiveStallSeconds);
      const int r = ::select(maxFd + 1, &set, nullptr, nullptr, &tv);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        printd("Vlsocket_rcmReceiveFile(): no data for %d s, giving up\n", kReceiveStallSeconds);
        rc = kScpiTimeOut;
        break;
      }
      if (r < 0 || vlsocketIsIn(lsock, &set) || !vlsocketIsIn(fd, &set)) break;
      char chunk[kChunk];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        vlsocketSendAll(fd, kEndLine, 2);
        break;
      }
      const char* slash = static_cast<const char*>(std::memchr(chunk, '/', static_cast<size_t>(n)));
      const ssize_t count = slash ? slash - chunk : n;
      if (stored && count > 0 && std::fwrite(chunk, 1, static_cast<size_t>(count), out->file()) != size_t(count))
        stored = false;
      vlsocketSendAll(fd, kEndLine, 2);
      if (slash) break;
    }
    // A transfer that timed out keeps the old file.
    if (stored && rc == 0) stored = std::fputc('\n', out->file()) != EOF && out->commit() == 0;
  }
  if (device_config_getMses()) {
    std::puts("file written");
    std::fflush(stdout);
  }
  if (rc == 0 && !stored) {
    printd("Vlsocket_rcmReceiveFile(): %s not written\n", path ? path : "(no file)");
    rc = kScpiExecutionError;
  }
  return rc;
}
