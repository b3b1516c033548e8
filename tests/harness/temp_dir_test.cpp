// The tests' temporary folders: fresh and private per object, under the test's own tree, and gone
// afterwards even when a test left a folder inside without permissions.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace tolvek::test {
namespace {

namespace stdfs = std::filesystem;

// Sets an environment variable (or removes it, for nullopt) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TestTempDir, EachIsAFreshPrivateFolderUnderTheTestRootRemovedWithItsContents) {
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  ASSERT_NE(root, nullptr) << "runs inside with-temp-home";
  stdfs::path first_path, second_path;
  {
    TempDir first("harness");
    TempDir second("harness");
    first_path = first.path();
    second_path = second.path();
    EXPECT_NE(first_path, second_path);
    EXPECT_EQ(first_path.parent_path(), stdfs::path(root));
    EXPECT_TRUE(first_path.filename().string().starts_with("harness."));
    ASSERT_TRUE(stdfs::is_directory(first_path));
    EXPECT_TRUE(stdfs::is_empty(first_path));
    EXPECT_EQ(stdfs::status(first_path).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    EXPECT_EQ(first / "a", first_path / "a");

    // Contents, and a folder a test has locked so that nothing can be listed or removed inside.
    stdfs::create_directories(first / "deep" / "er");
    std::ofstream(first / "deep" / "er" / "file") << "x";
    std::ofstream(first / "deep" / "locked-file") << "y";
    ASSERT_EQ(::chmod((first / "deep").c_str(), 0), 0);
  }
  EXPECT_FALSE(stdfs::exists(first_path));
  EXPECT_FALSE(stdfs::exists(second_path));
}

TEST(TestTempDir, OutsideTheTestTreeItUsesTheTemporaryDirectory) {
  const TempDir tmp("tmpdir");
  const ScopedEnv no_root("TOLVEK_TEST_ROOT", std::nullopt);
  const ScopedEnv tmpdir("TMPDIR", tmp.string());
  EXPECT_EQ(temp_root(), tmp.path());
  const TempDir inside;
  EXPECT_EQ(inside.path().parent_path(), tmp.path());
  EXPECT_TRUE(inside.path().filename().string().starts_with("tolvek-test."));
}

TEST(TestTempDir, AFolderThatCannotBeMadeFailsLoudly) {
  const TempDir tmp("unmakeable");
  const ScopedEnv root("TOLVEK_TEST_ROOT", (tmp / "absent").string());
  EXPECT_THROW(TempDir("x"), std::runtime_error);
}

}  // namespace
}  // namespace tolvek::test
