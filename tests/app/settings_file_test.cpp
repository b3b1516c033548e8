// The settings file as start-up uses it: a missing file gets the defaults, an unreadable one is kept
// byte for byte beside them, and a file that cannot be read at all stops start-up without writes.
#include <gtest/gtest.h>


#include "app/startup/setup_stages.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fs_faulty.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using tolvek::store::load_settings_file;
using tolvek::store::read_settings_file;
using tolvek::store::save_settings_file;

// Runs the settings load, read and save against a real directory that is made anew for each test,
// and judges them by what is left on disk as well as by what they answer. A test first shapes
// settings.json as absent, malformed, valid or a directory, then loads it. Afterwards it compares
// the answer with the built-in defaults or the settings it saved, and the directory with the file
// names it expects. The disk is reached through the POSIX file system, except in the failed-write
// test, which passes one with a rename fault planted.
tolvek::records::SettingsState default_settings() { return tolvek::store::build_default_settings(); }

class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes running side by side out of
    // each other's files.
    dir_ = fs::temp_directory_path() / ("settings-file-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an interrupted run could bear this name; its
    // files would upset the exact listings below.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Gives bare names, sorted because directory iteration has no fixed order. Dot files are listed
  // too, so a temporary file left behind would show.
  std::vector<fs::path> names() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_, path_;
};

TEST_F(SettingsFile, AMissingFileIsCreatedWithTheDefaultsOfTheCurrentLayout) {
  auto loaded = load_settings_file(tolvek::base::posix_file_system(), path_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->preserved_copy);
  EXPECT_EQ(loaded->settings, default_settings());
  EXPECT_EQ(loaded->settings.prompter.workspace_layout_version, 3);
  // Reads the file again from disk, since the load's answer alone would not prove that the
  // defaults were written.
  auto reread = read_settings_file(tolvek::base::posix_file_system(), path_);
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ(**reread, default_settings());
  EXPECT_EQ(names(), (std::vector<fs::path>{"settings.json"}));
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptByteForByteAndReplacedByTheDefaults) {
  // Broken syntax, well-formed JSON without any settings, and bytes that are not UTF-8. The last
  // needs its explicit length of 10: built from the bare literal, the string would end at the zero
  // byte after two characters.
  for (const std::string& bad : {std::string("{ not json"), std::string("{}"), std::string("\xff\xfe\x00garbage", 10)}) {
    SCOPED_TRACE(bad);
    // Each round starts from an empty directory, otherwise the copies of earlier rounds would
    // break the count of two at the end.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    write(bad);
    auto loaded = load_settings_file(tolvek::base::posix_file_system(), path_);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->preserved_copy);
    const std::string copy_name = loaded->preserved_copy->filename().string();
    EXPECT_EQ(loaded->preserved_copy->parent_path(), dir_);
    EXPECT_TRUE(copy_name.starts_with("settings-invalid-")) << copy_name;
    EXPECT_TRUE(copy_name.ends_with(".json")) << copy_name;
    // Only the length of the varying part is pinned: 17 characters of prefix, 6 that differ and 5
    // of extension make 28.
    EXPECT_EQ(copy_name.size(), std::string("settings-invalid-XXXXXX.json").size());
    EXPECT_EQ(slurp(*loaded->preserved_copy), bad);
    EXPECT_EQ(loaded->settings, default_settings());
    auto reread = read_settings_file(tolvek::base::posix_file_system(), path_);
    ASSERT_TRUE(reread && *reread) << (reread ? "" : reread.error());
    // The new settings.json and the preserved copy, with no temporary file beside them.
    EXPECT_EQ(names().size(), 2u);
  }
}

TEST_F(SettingsFile, AValidFileIsUsedAsItIsAndNotRewritten) {
  auto settings = default_settings();
  // An old layout makes the load change its answer, so an unchanged file below shows that
  // answering and writing are separate.
  settings.prompter.workspace_layout_version = 1;
  settings.application.theme = "dark";
  ASSERT_TRUE(save_settings_file(tolvek::base::posix_file_system(), path_, settings));
  const std::string before = slurp(path_);
  auto loaded = load_settings_file(tolvek::base::posix_file_system(), path_);
  ASSERT_TRUE(loaded);
  // The older layout is brought forward in what the load answers; the file waits for the set-up stage.
  auto expected = settings;
  tolvek::app::migrate_workspace_layout(expected.prompter);
  EXPECT_EQ(loaded->settings, expected);
  EXPECT_TRUE(loaded->layout_migrated);
  EXPECT_FALSE(loaded->preserved_copy);
  EXPECT_EQ(slurp(path_), before);
}

TEST_F(SettingsFile, AFileThatCannotBeReadStopsTheLoadAndNothingIsWritten) {
  // The path exists but yields no content, so the load can take it neither for a missing file nor
  // for a malformed one to be preserved.
  fs::create_directory(path_);  // a directory where the file belongs
  auto loaded = load_settings_file(tolvek::base::posix_file_system(), path_);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(names(), (std::vector<fs::path>{"settings.json"}));
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsFile, AFailedWriteLeavesThePreviousFileWholeAndNoTemporaryBehind) {
  write("{ not json");
  tolvek::base::FaultyFileSystem faulty;
  // The malformed content makes the load write defaults, and the failing rename keeps them from
  // taking the place of the old file.
  faulty.fail_always(tolvek::base::FsOp::rename, EIO);
  auto loaded = load_settings_file(faulty, path_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(slurp(path_), "{ not json");
  // The preserved copy stays; the temporary file of the failed write does not.
  auto left = names();
  // The untouched settings.json and the preserved copy of it.
  EXPECT_EQ(left.size(), 2u);
  for (const auto& name : left) EXPECT_FALSE(name.string().starts_with(".tmp")) << name;
}

}  // namespace
