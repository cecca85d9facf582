/*
 * Maps RTDM descriptors to registered devices. One Table holds name-to-device and
 * descriptor-to-OpenFile maps under one mutex. rt_dev_open looks up the device, opens the lock
 * file whose descriptor becomes the handle, lets the device open, and only then records the entry.
 * Reads, writes and ioctls take the entry as a shared_ptr and call the device outside the lock, so
 * rt_dev_close can remove an entry while those calls keep its context alive.
 */
#include "platform/rtdm.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fsroot.h"
#include "platform/rtapi.h"

namespace {

struct OpenFile {
  RtdmDevice* dev = nullptr;
  std::string name;
  std::unique_ptr<RtdmContext> ctx;
};

struct Table {
  std::mutex m;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, RtdmDevice*, std::less<>> devices;
  std::map<int, std::shared_ptr<OpenFile>> files;
};

Table& table() {
  // A function-local static, built on first use.
  static Table t;
  return t;
}

bool valid_name(const char* name) {
  if (!name || !*name) return false;
  std::string_view n(name);
  // So that /lock/<name> names a file directly inside /lock.
  return n.find('/') == std::string_view::npos && n != "." && n != "..";
}

std::shared_ptr<OpenFile> lookup(int fd) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.files.find(fd);
  return it == t.files.end() ? nullptr : it->second;
}

}  // namespace

int rtdm_register(const char* name, RtdmDevice* dev) {
  if (!valid_name(name) || !dev) return -EINVAL;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  t.devices[name] = dev;
  return 0;
}

int rtdm_unregister(const char* name) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  auto it = name ? t.devices.find(std::string_view(name)) : t.devices.end();
  if (it == t.devices.end()) return -ENODEV;
  t.devices.erase(it);
  return 0;
}

std::string rtdm_lock_path(const char* name) { return fsroot_path(std::string("/lock/") + name); }

int rtdm_open_count(const char* name) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  int n = 0;
  // Counts by name, so opens made before the name was unregistered or registered again still
  // count.
  for (auto& [fd, f] : t.files) n += f->name == name;
  return n;
}

int rt_dev_open(const char* path, int oflag, ...) {
  if (!valid_name(path)) return -ENODEV;
  RtdmDevice* dev = nullptr;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.devices.find(std::string_view(path));
    if (it == t.devices.end()) return -ENODEV;
    dev = it->second;
  }
  ::mkdir(fsroot_path("/lock").c_str(), 0755);
  int fd = ::open(rtdm_lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  if (fd == 0) {  // callers treat a descriptor <= 0 as failure
    // Copies descriptor 0 to the lowest free number from 1, then closes 0.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    int err = errno;
    ::close(fd);
    if (moved < 0) return -err;
    fd = moved;
  }
  auto f = std::make_shared<OpenFile>();
  f->dev = dev;
  f->name = path;
  // The device sees the open only after the lock file is open; if it refuses, that descriptor is
  // closed and the device's result is returned.
  int r = dev->open(oflag, f->ctx);
  if (r < 0) {
    ::close(fd);
    return r;
  }
  Table& t = table();
  std::lock_guard<std::mutex> g(t.m);
  t.files[fd] = std::move(f);
  return fd;
}

ssize_t rt_dev_read(int fd, void* buf, size_t nbyte) {
  auto f = lookup(fd);
  return f ? f->dev->read(f->ctx.get(), buf, nbyte) : -EBADF;
}

ssize_t rt_dev_write(int fd, const void* buf, size_t nbyte) {
  auto f = lookup(fd);
  return f ? f->dev->write(f->ctx.get(), buf, nbyte) : -EBADF;
}

int rt_dev_ioctl(int fd, int request, ...) {
  va_list ap;
  va_start(ap, request);
  // Exactly one variadic argument is read, whether the caller passed a pointer or a value.
  uintptr_t arg = va_arg(ap, uintptr_t);
  va_end(ap);
  auto f = lookup(fd);
  return f ? f->dev->ioctl(f->ctx.get(), request, arg) : -EBADF;
}

int rt_dev_close(int fd) {
  std::shared_ptr<OpenFile> f;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.files.find(fd);
    if (it == t.files.end()) return -EBADF;
    f = std::move(it->second);
    t.files.erase(it);
  }
  // Called outside the lock; calls still running hold their own shared_ptr, so the context
  // outlives this close.
  f->dev->close(f->ctx.get());
  ::close(fd);  // drops the descriptor's flock
  return 0;
}
