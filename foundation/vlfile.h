// Files replaced whole. The new content goes into a temporary file beside the
// old one (same folder: ".<name>.<pid>-<n>.tmp"), is flushed and synced, and
// is then renamed over the old name, and the folder synced: a kill or a power
// loss at any moment leaves the whole old file or the whole new one, never an
// empty or cut one. On any failure the old file stays as it was and the
// temporary is removed. The new file keeps the old one's mode and owner; a new
// name gets 0666 less the umask.
//
// Paths are host paths (already mapped below the file-system root).
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Replaces path by length bytes of data. 0, or -1 with errno set.
// Async-signal-safe (no allocation, no stdio): the crash handler writes its
// status with it. Paths of more than about 1000 characters fail (ENAMETOOLONG).
int vlfile_replace(const char* path, const void* data, size_t length);

// Flushes, syncs and closes a stream: 0 when every byte written to it reached
// the file, -1 otherwise. The stream is closed in both cases.
int vlfile_syncClose(FILE* file);

// Renames a complete file over `to` and syncs the folder. 0 or -1 (errno).
int vlfile_rename(const char* from, const char* to);

// The temporaries that replacements of path left when they were killed before
// their rename (never path itself, nor a name that merely looks alike):
// how many there are, or removes them and tells how many went.
int vlfile_countLeftovers(const char* path);
int vlfile_removeLeftovers(const char* path);
// The same for a numbered family of files: those of base followed by a
// number as "%d" writes it ("sav0", "sav17"; neither "sav07" nor "sav").
int vlfile_countNumberedLeftovers(const char* base);
int vlfile_removeNumberedLeftovers(const char* base);

// A replacement written through stdio:
//   VlFileReplace out(path);
//   if (!out.file()) ... error;
//   fprintf(out.file(), ...);
//   if (out.commit() != 0) ... error;   (the old file is still there)
// Leaving the scope without a successful commit removes the temporary.
class VlFileReplace {
 public:
  // mode >= 0: the new file gets exactly this mode instead of the old one's.
  explicit VlFileReplace(const char* path, int mode = -1);
  explicit VlFileReplace(const std::string& path, int mode = -1) : VlFileReplace(path.c_str(), mode) {}
  ~VlFileReplace();
  VlFileReplace(const VlFileReplace&) = delete;
  VlFileReplace& operator=(const VlFileReplace&) = delete;

  // Null when the temporary could not be made (errno tells why), and after
  // commit.
  FILE* file() const { return file_; }
  // Flushes, syncs, closes and renames into place. 0, or -1 with the old file
  // untouched and the temporary removed.
  int commit();
  // Drops the temporary now (the destructor does it too), for a caller that
  // must have it gone before its next step.
  void discard();

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
};
