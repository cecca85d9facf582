// Files replaced whole, tried the hard way: a child process rewrites a file
// through its module's writer over and over, alternating two contents, until
// it is killed (SIGKILL) at a random moment; after each kill every file of
// the case must hold one of its contents whole.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// One file of a case: its host path and what each of the two writes leaves.
struct KillFile {
  std::string path;
  std::string first;   // after write(0)
  std::string second;  // after write(1)
};

struct KillCase {
  std::string name;
  std::vector<KillFile> files;
  // Writes version 0 or 1 through the module's writer; false on a failure.
  std::function<bool(int version)> write;
};

// Runs the case: version 0 is written in this process first, and a child's
// three rewrites (1, 0, 1) must leave version 1. Then `kills` children each
// rewrite (1, 0, 1, ...) until they are killed, at a random moment after
// their first rewrite within about the time three rewrites take. The
// children leave with _exit, past the test framework. Fails with the file and
// what it held when a file was found cut, empty or missing, and when a child
// ended before its kill.
::testing::AssertionResult survivesKills(const KillCase& c, int kills = 20);

// The temporary folder on a RAM file system (/dev/shm) where there is one, for
// the life of the object; construct it before the test's TempRoot. A sync
// there costs nothing, and what a kill can leave does not depend on syncs:
// those only matter for a power loss.
class KillTmpdir {
 public:
  KillTmpdir();
  ~KillTmpdir();
  KillTmpdir(const KillTmpdir&) = delete;
  KillTmpdir& operator=(const KillTmpdir&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};
