#pragma once
// A fresh folder for one test, removed with everything in it when the object goes. It lies under
// $TOLVEK_TEST_ROOT (the private tree with-temp-home gives each test program) when that is set, and
// under the temporary directory otherwise.

#include <filesystem>
#include <string_view>

namespace tolvek::test {

class TempDir {
 public:
  // The folder's name is `prefix` and a random suffix. Throws std::runtime_error when it cannot be
  // made (a test fixture's constructor or SetUp then fails the test).
  explicit TempDir(std::string_view prefix = "tolvek-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The folder TempDir makes its folders in.
std::filesystem::path temp_root();

}  // namespace tolvek::test
