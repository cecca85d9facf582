#include "foundation/vlfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Room for a temporary's path in the async-signal-safe replace.
constexpr size_t kPathRoom = 1024;
// Of the old name, the temporary's name keeps this much, so that it stays
// within the file system's name length.
constexpr size_t kNameKept = 200;
constexpr char kSuffix[] = ".tmp";

// Unique among the replacements running in this process; with the process id,
// among every live one.
std::atomic<unsigned> g_sequence{0};

struct Split {
  size_t dirLength;  // up to and with the last '/', 0 for a bare name
  const char* name;
  size_t nameLength;  // as kept in the temporary's name
};

Split split(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  size_t kept = std::strlen(name);
  if (kept > kNameKept) kept = kNameKept;
  return {size_t(name - path), name, kept};
}

// Appends text; false when it does not fit (with its terminator).
bool append(char* out, size_t room, size_t* at, const char* text, size_t length) {
  if (*at + length >= room) return false;
  std::memcpy(out + *at, text, length);
  *at += length;
  out[*at] = '\0';
  return true;
}

bool appendNumber(char* out, size_t room, size_t* at, unsigned long value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return append(out, room, at, digits + sizeof digits - n, n);
}

// "<dir>/.<name>.<pid>-<n>.tmp" into out; false when it does not fit.
bool tempName(const char* path, char* out, size_t room) {
  const Split s = split(path);
  size_t at = 0;
  out[0] = '\0';
  return s.nameLength > 0 && append(out, room, &at, path, s.dirLength) && append(out, room, &at, ".", 1) &&
         append(out, room, &at, s.name, s.nameLength) && append(out, room, &at, ".", 1) &&
         appendNumber(out, room, &at, static_cast<unsigned long>(getpid())) && append(out, room, &at, "-", 1) &&
         appendNumber(out, room, &at, g_sequence.fetch_add(1, std::memory_order_relaxed)) &&
         append(out, room, &at, kSuffix, sizeof kSuffix - 1);
}

// The temporary, with the old file's mode and owner (or `mode` when it is not
// negative). -1 with errno set.
int openTemp(const char* path, const char* temp, int mode) {
  // A temporary of an earlier process of the same pid may lie there still:
  // ours is made anew, never opened through a name someone else holds.
  ::unlink(temp);
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat old {};
  const bool hasOld = ::stat(path, &old) == 0 && S_ISREG(old.st_mode);
  bool ok = true;
  if (mode >= 0) {
    ok = ::fchmod(fd, mode_t(mode)) == 0;
  } else if (hasOld) {
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  }
  // Keeping the owner needs the right to give files away: best effort.
  if (ok && hasOld && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  if (!ok) {
    const int e = errno;
    ::close(fd);
    ::unlink(temp);
    errno = e;
    return -1;
  }
  return fd;
}

// The rename is only lasting once the folder is synced. Its failure cannot
// undo the rename, so it is not reported.
void syncFolderOf(const char* path) {
  const Split s = split(path);
  char dir[kPathRoom];
  size_t at = 0;
  if (s.dirLength == 0) {
    append(dir, sizeof dir, &at, ".", 1);
  } else if (!append(dir, sizeof dir, &at, path, s.dirLength)) {
    return;
  }
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int renameAndSync(const char* from, const char* to) {
  if (::rename(from, to) != 0) return -1;
  syncFolderOf(to);
  return 0;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= size_t(n);
  }
  return true;
}

// A failed step: the temporary goes, the caller's errno stays.
int failed(const char* temp) {
  const int e = errno;
  ::unlink(temp);
  errno = e;
  return -1;
}

}  // namespace

int vlfile_replace(const char* path, const void* data, size_t length) {
  if (!path || (!data && length > 0)) {
    errno = EINVAL;
    return -1;
  }
  char temp[kPathRoom];
  if (!tempName(path, temp, sizeof temp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = openTemp(path, temp, -1);
  if (fd < 0) return -1;
  bool ok = writeAll(fd, static_cast<const char*>(data), length) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    errno = e;
    return failed(temp);
  }
  return renameAndSync(temp, path) == 0 ? 0 : failed(temp);
}

int vlfile_syncClose(FILE* file) {
  if (!file) {
    errno = EINVAL;
    return -1;
  }
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  ok = ok && ::fsync(fileno(file)) == 0;
  const int e = errno;
  if (std::fclose(file) != 0) return -1;
  errno = e;
  return ok ? 0 : -1;
}

int vlfile_rename(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  return renameAndSync(from, to);
}

namespace {

// "<digits>-<digits>", what a temporary's name holds between the kept name
// and the suffix.
bool isPidAndSequence(const std::string& middle) {
  const size_t dash = middle.find('-');
  return middle.find_first_not_of("0123456789-") == std::string::npos && dash != 0 && dash != std::string::npos &&
         dash + 1 != middle.size() && middle.find('-', dash + 1) == std::string::npos;
}

// A number as "%d" writes a non-negative one: digits, no leading zero.
bool isNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
         (text[0] != '0' || text.size() == 1);
}

// The temporaries beside path of its replacements, or with numbered those of
// every file named path's name followed by a number.
int leftovers(const char* path, bool numbered, bool remove) {
  if (!path) return 0;
  const Split s = split(path);
  if (s.nameLength == 0) return 0;
  const std::string dir = s.dirLength ? std::string(path, s.dirLength) : std::string("./");
  const std::string prefix = "." + std::string(s.name, s.nameLength);
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int found = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - kSuffixLength, std::string::npos, kSuffix) != 0) continue;
    // Between them only the number of the family's file, then ".<pid>-<n>":
    // a name of a client's that merely looks alike stays.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kSuffixLength);
    const size_t dot = middle.find('.');
    if (dot == std::string::npos || (numbered ? !isNumber(middle.substr(0, dot)) : dot != 0)) continue;
    if (!isPidAndSequence(middle.substr(dot + 1))) continue;
    if (!remove || ::unlink((dir + name).c_str()) == 0) ++found;
  }
  ::closedir(d);
  return found;
}

}  // namespace

int vlfile_countLeftovers(const char* path) { return leftovers(path, false, false); }

int vlfile_removeLeftovers(const char* path) { return leftovers(path, false, true); }

int vlfile_countNumberedLeftovers(const char* base) { return leftovers(base, true, false); }

int vlfile_removeNumberedLeftovers(const char* base) { return leftovers(base, true, true); }

VlFileReplace::VlFileReplace(const char* path, int mode) {
  if (!path) {
    errno = EINVAL;
    return;
  }
  path_ = path;
  temp_.assign(path_.size() + 64, '\0');
  if (!tempName(path, temp_.data(), temp_.size())) {
    errno = ENAMETOOLONG;
    return;
  }
  temp_.resize(std::strlen(temp_.c_str()));
  const int fd = openTemp(path, temp_.c_str(), mode);
  if (fd < 0) return;
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    const int e = errno;
    ::close(fd);
    failed(temp_.c_str());
    errno = e;
  }
}

VlFileReplace::~VlFileReplace() { discard(); }

void VlFileReplace::discard() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  failed(temp_.c_str());
}

int VlFileReplace::commit() {
  if (!file_) {
    errno = EBADF;
    return -1;
  }
  FILE* f = file_;
  file_ = nullptr;
  if (vlfile_syncClose(f) != 0) return failed(temp_.c_str());
  return renameAndSync(temp_.c_str(), path_.c_str()) == 0 ? 0 : failed(temp_.c_str());
}
