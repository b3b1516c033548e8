#pragma once
// A fresh directory for one test, removed afterwards, and small file helpers, for the tests of
// anything that works on real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tolvek::base::test {

namespace stdfs = std::filesystem;

class TempDirTest : public testing::Test {
 protected:
  static void write_plain(const stdfs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read_plain(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Names in a directory, sorted.
  static std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tolvek::test::TempDir temp_;
  stdfs::path dir_ = temp_.path();
};

}  // namespace tolvek::base::test
