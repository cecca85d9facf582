/*
 * Sends each link-device call either to the real system call or, when the mapped path is a Unix
 * socket, to a fake device as framed messages. linkdev_open decides this per path and records fake
 * descriptors in g_state by descriptor number; every later call checks isFake first. Reads use the
 * read side and remember the unread rest of a DATA frame. Writes and requests go through transact
 * on the side that requestSide picks. linkdev_close clears the slot and closes both sides.
 */
#include "platform/linkdev.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fsroot.h"

namespace {

// Descriptors at or above this cannot be tracked, so connectFake refuses them with EMFILE.
constexpr int kMaxFd = 1024;

// Descriptors that lead to a fake, and what is left unread of the DATA frame
// a read took only in part.
struct FakeState {
  bool fake;
  // Bytes of the current DATA frame still waiting in the socket; 0 means the next read starts with
  // a new frame header.
  uint32_t left;
  // Count flags of that frame, handed back with every piece of it.
  uint32_t flags;
  int control;  // request side of a read-write open, or -1
};
std::mutex g_mutex;
// A global, so it is zero-initialised and every slot starts as not fake.
FakeState g_state[kMaxFd];

bool isFake(int fd) {
  if (fd < 0 || fd >= kMaxFd) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state[fd].fake;
}

// Where writes and requests of a fake descriptor go.
int requestSide(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A read-only or write-only open has one connection, so that socket carries requests too.
  return g_state[fd].control >= 0 ? g_state[fd].control : fd;
}

// Opens one connection and announces it with an OPEN frame carrying the open flags and the side
// (tag 0 for reads, 1 for requests). On failure the socket is closed and errno is the failing
// call's, or EMFILE when the number is past kMaxFd.
int connectFake(const sockaddr_un& address, int flags, uint32_t tag) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  LinkdevFrame hello{};
  hello.type = LINKDEV_OPEN;
  hello.tag = tag;
  hello.value = flags;
  if (fd >= kMaxFd || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      linkdev_sendFrame(fd, &hello, nullptr) != 0) {
    int e = errno;
    close(fd);
    errno = fd >= kMaxFd ? EMFILE : e;
    return -1;
  }
  return fd;
}

bool fillAddress(const char* path, sockaddr_un* address) {
  const std::string mapped = fsroot_path(path);
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // sun_path needs room for the terminator, so a path of exactly its size is refused.
  if (mapped.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, mapped.c_str(), mapped.size() + 1);
  return true;
}

int sendAll(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed; it fails the whole transfer, as other errors do.
    if (r <= 0) return -1;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int recvAll(int fd, void* bytes, size_t n) {
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int dropBytes(int fd, size_t n) {
  char sink[256];
  while (n > 0) {
    // Reads through a 256-byte scratch buffer; for example, 600 bytes are taken in steps of 256,
    // 256 and 88.
    size_t step = std::min(n, sizeof sink);
    if (recvAll(fd, sink, step) < 0) return -1;
    n -= step;
  }
  return 0;
}

// Sends a request and waits for its RESULT; -1 with EIO when the fake is gone.
// The RESULT's bytes (at most outSize) land in out.
int transact(int fd, LinkdevFrame* frame, const void* payload, void* out = nullptr, size_t outSize = 0) {
  LinkdevFrame result{};
  if (linkdev_sendFrame(fd, frame, payload) < 0 || linkdev_recvFrame(fd, &result, out, outSize) < 0 ||
      result.type != LINKDEV_RESULT) {
    errno = EIO;
    return -1;
  }
  // The RESULT's arg carries an ioctl's int output back through frame; on failure errno takes the
  // fake's err.
  frame->arg = result.arg;
  if (result.value < 0) errno = result.err;
  return result.value;
}

}  // namespace

int linkdev_open(const char* path, int flags) {
  struct stat st{};
  const std::string mapped = fsroot_path(path);
  // A path that is not a socket, or that stat cannot read, goes to open(2), which sets errno
  // itself.
  if (stat(mapped.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return open(mapped.c_str(), flags);
  sockaddr_un address;
  if (!fillAddress(path, &address)) return -1;
  int fd = connectFake(address, flags, 0);
  if (fd < 0) return -1;
  int control = -1;
  // A second connection is made only for O_RDWR; if it fails, the read side is closed and errno
  // from that second connect is kept.
  if ((flags & O_ACCMODE) == O_RDWR) {
    control = connectFake(address, flags, 1);
    if (control < 0) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Resets the slot, so no bytes left over from an earlier descriptor with this number carry into
  // the new one.
  g_state[fd] = FakeState{true, 0, 0, control};
  return fd;
}

ssize_t linkdev_readFlags(int fd, void* buffer, size_t count, uint32_t* flags) {
  if (!isFake(fd)) {
    if (flags) *flags = 0;
    return read(fd, buffer, count);
  }
  // Only the reading thread touches left and flags of its descriptor.
  FakeState& s = g_state[fd];
  if (s.left == 0) {
    LinkdevFrame frame{};
    // A new frame begins: its header is read whole, and a length above the maximum fails the read
    // with EIO.
    if (recvAll(fd, &frame, sizeof frame) < 0 || frame.length > LINKDEV_MAX_PAYLOAD) {
      errno = EIO;
      return -1;
    }
    // A frame other than DATA ends this read without bytes. Its payload is skipped. A failing
    // RESULT is acknowledged with TAKEN -1 and sets the fake's errno; any other frame gives
    // EAGAIN.
    if (frame.type != LINKDEV_DATA) {
      if (dropBytes(fd, frame.length) < 0) errno = EIO;
      else if (frame.type == LINKDEV_RESULT && frame.value < 0) {
        // The fake learns that its scripted failure was taken.
        LinkdevFrame taken{};
        taken.type = LINKDEV_TAKEN;
        taken.value = -1;
        linkdev_sendFrame(fd, &taken, nullptr);
        errno = frame.err;
      } else {
        errno = EAGAIN;
      }
      return -1;
    }
    s.left = frame.length;
    s.flags = frame.flags;
  }
  // Hands out at most what is left of the frame. For example, a 100-byte frame read with count 64
  // returns 64 and leaves 36, and the next read returns those 36 without a new header.
  size_t n = std::min<size_t>(count, s.left);
  if (n > 0 && recvAll(fd, buffer, n) < 0) {
    errno = EIO;
    return -1;
  }
  s.left -= static_cast<uint32_t>(n);
  if (flags) *flags = s.flags;
  LinkdevFrame taken{};
  taken.type = LINKDEV_TAKEN;
  taken.value = static_cast<int32_t>(n);
  // Every read, including one of a frame's remainder, reports how many bytes it took.
  linkdev_sendFrame(fd, &taken, nullptr);
  return static_cast<ssize_t>(n);
}

ssize_t linkdev_read(int fd, void* buffer, size_t count) { return linkdev_readFlags(fd, buffer, count, nullptr); }

ssize_t linkdev_readCounted(int fd, void* buffer, size_t count, uint32_t countFlags) {
  // On the instrument the flag bits travel in the count word itself.
  if (!isFake(fd)) return read(fd, buffer, count | countFlags);
  uint32_t flags = 0;
  ssize_t n = linkdev_readFlags(fd, buffer, count, &flags);
  // For example, 20 bytes read from a frame with flags 0x100 return 0x114.
  return n < 0 ? n : static_cast<ssize_t>(static_cast<uint32_t>(n) | flags);
}

ssize_t linkdev_writeFlags(int fd, const void* buffer, size_t count, uint32_t flags) {
  if (!isFake(fd)) return write(fd, buffer, count | flags);
  // A payload larger than one frame fails with EINVAL instead of being split.
  if (count > LINKDEV_MAX_PAYLOAD) {
    errno = EINVAL;
    return -1;
  }
  LinkdevFrame frame{};
  frame.type = LINKDEV_WRITE;
  frame.flags = flags;
  frame.length = static_cast<uint32_t>(count);
  return transact(requestSide(fd), &frame, buffer);
}

ssize_t linkdev_write(int fd, const void* buffer, size_t count) { return linkdev_writeFlags(fd, buffer, count, 0); }

int linkdev_ioctl(int fd, unsigned long request, int* arg) {
  // A null arg passes 0 as the third argument in place of a pointer.
  if (!isFake(fd)) return arg ? ioctl(fd, request, arg) : ioctl(fd, request, 0);
  LinkdevFrame frame{};
  frame.type = LINKDEV_IOCTL;
  frame.value = static_cast<int32_t>(request);
  frame.arg = arg ? *arg : 0;
  int r = transact(requestSide(fd), &frame, nullptr);
  if (arg) *arg = frame.arg;
  return r;
}

int linkdev_ioctlValue(int fd, unsigned long request, int value) {
  if (!isFake(fd)) return ioctl(fd, request, static_cast<long>(value));
  LinkdevFrame frame{};
  frame.type = LINKDEV_IOCTL;
  frame.value = static_cast<int32_t>(request);
  frame.arg = value;
  return transact(requestSide(fd), &frame, nullptr);
}

int linkdev_ioctlBytes(int fd, unsigned long request, void* bytes, size_t size) {
  if (!isFake(fd)) return ioctl(fd, request, bytes);
  if (size > LINKDEV_MAX_PAYLOAD) {
    errno = EINVAL;
    return -1;
  }
  LinkdevFrame frame{};
  frame.type = LINKDEV_IOCTL;
  frame.value = static_cast<int32_t>(request);
  frame.length = static_cast<uint32_t>(size);
  // The same buffer is sent and then filled from the RESULT's payload, up to size bytes.
  return transact(requestSide(fd), &frame, bytes, bytes, size);
}

int linkdev_close(int fd) {
  int control = -1;
  // Descriptors out of range skip the table and go straight to close.
  if (fd >= 0 && fd < kMaxFd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    control = g_state[fd].fake ? g_state[fd].control : -1;
    // The slot is cleared before the sockets close, so a later open that reuses the number starts
    // fresh.
    g_state[fd] = FakeState{false, 0, 0, -1};
  }
  if (control >= 0) close(control);
  return close(fd);
}

int linkdev_listen(const char* path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) return -1;
  // Removes a socket file left from an earlier run so that bind can succeed; the result is
  // ignored.
  unlink(address.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int linkdev_recvFrame(int fd, LinkdevFrame* frame, void* payload, size_t size) {
  if (recvAll(fd, frame, sizeof *frame) < 0 || frame->length > LINKDEV_MAX_PAYLOAD) return -1;
  // Keeps the first size bytes and drops the rest; for example, a 10-byte payload with size 4
  // fills 4 bytes and drops 6.
  size_t keep = std::min<size_t>(size, frame->length);
  if (keep > 0 && recvAll(fd, payload, keep) < 0) return -1;
  return dropBytes(fd, frame->length - keep);
}

int linkdev_sendFrame(int fd, const LinkdevFrame* frame, const void* payload) {
  // One buffer, one send: a frame is never interleaved with another thread's.
  std::string bytes(reinterpret_cast<const char*>(frame), sizeof *frame);
  if (payload && frame->length > 0) bytes.append(static_cast<const char*>(payload), frame->length);
  return sendAll(fd, bytes.data(), bytes.size());
}
