// A fresh instrument file-system root below a temporary folder, installed as
// the process's root for the life of the fixture.
#pragma once
#include <gtest/gtest.h>

#include <string>

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  const std::string& dir() const { return dir_; }
  // Path below the root of an instrument path ("/velmora/dev/sn").
  std::string path(const std::string& abs) const;
  void write(const std::string& abs, const std::string& content) const;
  std::string read(const std::string& abs) const;
  bool exists(const std::string& abs) const;

 private:
  std::string dir_;
};

class RootTest : public ::testing::Test {
 protected:
  TempRoot root;
};
