/*
 * Builds a throwaway instrument root. The constructor makes a unique folder with mkdtemp, creates
 * the standard subfolders and installs the folder with fsroot_set. The destructor uninstalls it
 * before removing the tree. path, write, read and exists map an absolute instrument path onto that
 * folder.
 */
#include "tests/support/tempfs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fsroot.h"

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  std::string tmpl = (fs::temp_directory_path() / "tavo-root-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  EXPECT_NE(d, nullptr);
  dir_ = tmpl;
  for (const char* sub : {"velmora/dev/conf", "velmora/cust", "velmora/temp", "media/ram", "root", "dev", "bin",
                          "sim", "lock", "etc/network"})
    fs::create_directories(fs::path(dir_) / sub);
  fsroot_set(dir_);
}

TempRoot::~TempRoot() {
  fsroot_set("");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Plain concatenation adds no separator, so abs must start with '/'. For example,
// "/velmora/dev/sn" becomes dir_ + "/velmora/dev/sn".
std::string TempRoot::path(const std::string& abs) const { return dir_ + abs; }

void TempRoot::write(const std::string& abs, const std::string& content) const {
  fs::create_directories(fs::path(path(abs)).parent_path());
  std::ofstream(path(abs), std::ios::binary) << content;
}

std::string TempRoot::read(const std::string& abs) const {
  std::ifstream in(path(abs), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempRoot::exists(const std::string& abs) const { return fs::exists(path(abs)); }
