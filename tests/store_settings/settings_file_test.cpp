// settings.json on a real temporary directory: the ordinary read, the start-up load that sets an
// invalid file aside, and the writer under injected faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/fs_faulty.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"
#include "store_settings/temp_dir.hpp"

namespace tolvek::store {
namespace {

using base::FaultyFileSystem;
using base::FsOp;
using records::SettingsState;
namespace stdfs = std::filesystem;

// Exercises the three ways to settings.json: load_settings_file() at start-up, which writes
// defaults for a missing file and copies an invalid one aside; read_settings_file(), which only
// reports; and save_settings_file(). A test usually puts raw text in place with store(), makes one
// call, then checks both the result and what is left on disk, including the names in the
// directory. Expected file contents come from text_of(), the same serialiser the record is written
// with, and are compared byte for byte. Failures of the disk are produced by FaultyFileSystem,
// which makes the nth call of a chosen operation fail with a given errno.
class SettingsFileTest : public test::TempDirTest {
 protected:
  // Within this fixture only store() creates the app directory, so a test that does not call it
  // also covers a missing parent directory.
  stdfs::path path() const { return dir_ / "app" / "settings.json"; }
  // Bypasses save_settings_file(), which validates, so that broken or out-of-range text can be put
  // in place.
  void store(const std::string& text) {
    stdfs::create_directories(path().parent_path());
    write_plain(path(), text);
  }
  // Returns bare file names; a caller has to join them to the parent directory before using them
  // as paths.
  std::vector<std::string> preserved_copies() const {
    std::vector<std::string> out;
    for (const auto& name : names_in(path().parent_path()))
      if (name.starts_with("settings-invalid-")) out.push_back(name);
    return out;
  }
  static std::string text_of(const SettingsState& state) { return records::settings_sections_to_json(state); }
};

TEST_F(SettingsFileTest, FirstStartWritesTheDefaults) {
  auto loaded = load_settings_file(path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->settings, build_default_settings());
  EXPECT_FALSE(loaded->preserved_copy);
  const std::string text = read_plain(path());
  EXPECT_EQ(text, text_of(build_default_settings()));
  // Pins the layout itself, two-space indentation with focusMode first: the comparison with
  // text_of() would follow any change of the serialiser.
  EXPECT_TRUE(text.starts_with("{\n  \"focusMode\": {\n    \""));
  // No other name may remain, neither a temporary file of the writer nor a preserved copy.
  EXPECT_EQ(names_in(path().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, InvalidFilesAreCopiedAsideAndReplaced) {
  SettingsState out_of_range = build_default_settings();
  out_of_range.focus_mode.transparency = 95;
  const std::string cases[] = {
      "{}",                                          // lacks the required sections
      text_of(out_of_range),                         // parses, fails validation
      text_of(build_default_settings()) + "\n x",   // trailing text
      "not json at all",
  };
  std::size_t expected_copies = 0;
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 20));
    // Overwrites the defaults that the previous turn's load put in place, while the copies from
    // earlier turns stay and are counted.
    store(content);
    auto loaded = load_settings_file(path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->settings, build_default_settings());
    ASSERT_TRUE(loaded->preserved_copy);
    EXPECT_EQ(loaded->preserved_copy->parent_path(), path().parent_path());
    const std::string name = loaded->preserved_copy->filename().string();
    // Only the length is compared because the six characters in the middle vary: 17 for the
    // prefix, 6 for them and 5 for ".json" make 28.
    EXPECT_EQ(name.size(), std::string("settings-invalid-XXXXXX.json").size());
    EXPECT_EQ(read_plain(*loaded->preserved_copy), content);
    EXPECT_EQ(read_plain(path()), text_of(build_default_settings()));
    EXPECT_EQ(preserved_copies().size(), ++expected_copies);  // every start-up adds its own copy
  }
}

// Every legacy form is brought forward before the file is judged: layout versions 0 and 1 are
// migrated (not set aside), version 2 only gets the new version number, and a layout that the
// migration itself carries out of range is refused with the validator's reason.
TEST_F(SettingsFileTest, OlderLayoutsAreMigratedBeforeValidation) {
  // kept selects which half of the checks applies; loaded_width is read only for rows that are
  // kept.
  struct Case {
    const char* name;
    std::uint8_t version;
    double height, width, sidebar_width;
    bool sidebar_open, context_open;
    bool kept;  // loaded rather than set aside
    double loaded_width;
  };
  // Versions 0 and 1 gain the width of each open panel: 900 with only the 256 sidebar open becomes
  // 1156, and with no panel open it stays 900. The old 780 by 520 frame with its 240 sidebar is
  // first replaced by 720 and 256, then grows by 256 and 304 to 1280. 5600 plus the sidebar alone
  // is 5856, beyond the limit of 5740, so that row is refused.
  const Case cases[] = {
      {"version 0, one panel", 0, 700, 900, 256, true, false, true, 1156},
      {"version 0, legacy frame and width", 0, 520, 780, 240, true, true, true, 720 + 256 + 304},
      {"version 1, no panels", 1, 700, 900, 256, false, false, true, 900},
      {"version 2", 2, 700, 900, 256, true, true, true, 900},
      {"version 3", 3, 700, 900, 256, true, true, true, 900},
      {"version 1 grown past the widest frame", 1, 700, 5600, 256, true, true, false, 0},
      {"version 4", 4, 700, 900, 256, true, true, false, 0},
  };
  stdfs::create_directories(path().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears copies left by earlier rows, so that the check for no copies speaks about this row
    // alone.
    for (const auto& copy : preserved_copies()) stdfs::remove(path().parent_path() / copy);
    SettingsState legacy = build_default_settings();
    legacy.prompter.workspace_layout_version = c.version;
    legacy.prompter.workspace_height = c.height;
    legacy.prompter.workspace_width = c.width;
    legacy.prompter.workspace_sidebar_width = c.sidebar_width;
    legacy.prompter.workspace_sidebar_open = c.sidebar_open;
    legacy.prompter.workspace_context_sidebar_open = c.context_open;
    // The serialiser does not validate, which is what lets a version 4 record reach the disk.
    const std::string stored = text_of(legacy);
    store(stored);
    auto loaded = load_settings_file(path());
    ASSERT_TRUE(loaded) << loaded.error();
    if (c.kept) {
      EXPECT_FALSE(loaded->preserved_copy);
      EXPECT_TRUE(preserved_copies().empty());
      EXPECT_EQ(loaded->settings.prompter.workspace_width, c.loaded_width);
      EXPECT_EQ(loaded->settings.prompter.workspace_layout_version, 3);
      // Also true for version 2, where the width stays 900 and only the version number changes.
      EXPECT_EQ(loaded->layout_migrated, c.version < 3);
      EXPECT_EQ(read_plain(path()), stored);  // the set-up stage writes it back, not the load
    } else {
      ASSERT_TRUE(loaded->preserved_copy);
      EXPECT_EQ(read_plain(*loaded->preserved_copy), stored);
      EXPECT_EQ(loaded->rejection_reason, "invalid Tolvek settings");
      // The flag describes the settings handed back. These are the defaults here, so it stays
      // false even for the row whose migration ran and went out of range.
      EXPECT_FALSE(loaded->layout_migrated);
      EXPECT_EQ(loaded->settings, build_default_settings());
    }
  }
}

TEST_F(SettingsFileTest, ARefusedFileCarriesTheReason) {
  store("{\"focusMode\": ");
  auto broken = load_settings_file(path());
  ASSERT_TRUE(broken) << broken.error();
  ASSERT_TRUE(broken->preserved_copy);
  // Only the position is matched, so the parser may word the rest of its message freely.
  EXPECT_NE(broken->rejection_reason.find("line 1 column"), std::string::npos) << broken->rejection_reason;

  SettingsState out_of_range = build_default_settings();
  out_of_range.focus_mode.transparency = 95;
  store(text_of(out_of_range));
  auto invalid = load_settings_file(path());
  ASSERT_TRUE(invalid) << invalid.error();
  EXPECT_EQ(invalid->rejection_reason, "invalid Focus Mode transparency");

  // Replaces the defaults that the previous load wrote, and shows that an accepted file leaves the
  // reason empty.
  store(text_of(build_default_settings()));
  auto fine = load_settings_file(path());
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_TRUE(fine->rejection_reason.empty());
}

TEST_F(SettingsFileTest, ValidFileLoadsRepairedWithoutWritingBack) {
  SettingsState legacy = build_default_settings();
  legacy.shortcuts["toggleFocusMode"] = "Alt+CommandOrControl+F";
  const std::string stored = text_of(legacy) + " \n\t\r\n";  // trailing white space is fine
  store(stored);
  auto loaded = load_settings_file(path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->preserved_copy);
  EXPECT_EQ(loaded->settings.shortcuts.at("toggleFocusMode"), "Alt+Super+O");
  // The repaired shortcut exists only in memory. The comparison includes the trailing white space,
  // so even rewriting the same record would show up.
  EXPECT_EQ(read_plain(path()), stored);
}

TEST_F(SettingsFileTest, UnreadableFileStopsTheLoadAndWritesNothing) {
  // A directory can be opened for reading, but reading from it gives EISDIR. That is a failure to
  // read and not invalid content, so nothing may be set aside or replaced.
  stdfs::create_directories(path());  // a directory in the file's place
  auto loaded = load_settings_file(path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(path().parent_path()), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(stdfs::is_directory(path()));
}

// Two levels of result: the outer one tells whether the read worked, and the inner optional is
// empty when there is no file. Absence is therefore a success.
TEST_F(SettingsFileTest, OrdinaryReadOutcomes) {
  auto absent = read_settings_file(path());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  store("{}");
  auto broken = read_settings_file(path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("line 1 column"), std::string::npos) << broken.error();
  // Unlike the start-up load, the ordinary read leaves a broken file as it is and makes no copy.
  EXPECT_EQ(read_plain(path()), "{}");

  SettingsState out_of_range = build_default_settings();
  out_of_range.focus_mode.transparency = 95;
  out_of_range.shortcuts["toggleWindow"] = "Alt+Super+W";
  store(text_of(out_of_range));
  auto invalid = read_settings_file(path());
  ASSERT_TRUE(invalid);
  ASSERT_TRUE(*invalid);
  EXPECT_EQ((*invalid)->focus_mode.transparency, 95);                  // handed over, not validated
  EXPECT_EQ((*invalid)->shortcuts.at("toggleWindow"), "Alt+Super+A");  // but repaired
}

// A metadata failure other than "no such file" must not read as a missing file: the callers would
// then write the defaults over settings.json.
TEST_F(SettingsFileTest, MetadataFailureIsAnErrorNotAMissingFile) {
  // The file is present and valid, so the injected stat failure is the only thing that can make
  // the read fail.
  store(text_of(build_default_settings()));
  FaultyFileSystem fs;
  fs.fail_nth(FsOp::stat, 1, EACCES);
  auto read = read_settings_file(fs, path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Permission denied (os error 13)");
}

TEST_F(SettingsFileTest, SaveRefusesInvalidRecordsAndBadPaths) {
  // Not even JSON, so finding it unchanged afterwards proves that the record was refused before
  // the file was touched.
  store("previous");
  SettingsState bad = build_default_settings();
  bad.prompter.workspace_width = 10;
  auto refused = save_settings_file(base::posix_file_system(), path(), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid Tolvek settings");
  EXPECT_EQ(read_plain(path()), "previous");

  // std::filesystem gives "/" as its own parent, so a test for an empty parent path would not
  // catch this case.
  auto no_parent = save_settings_file(base::posix_file_system(), "/", build_default_settings());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "Settings path has no parent directory");

  // Neither x nor y exists yet; the save has to create the whole chain of directories.
  const auto nested = dir_ / "x" / "y" / "settings.json";
  ASSERT_TRUE(save_settings_file(base::posix_file_system(), nested, build_default_settings()));
  EXPECT_EQ(read_plain(nested), text_of(build_default_settings()));
}

// Every file operation of a save fails in turn: settings.json always holds the old or the new record
// whole, the failure is reported, and nothing is left beside it.
TEST_F(SettingsFileTest, EveryOperationOfASaveFailingInTurn) {
  SettingsState old_state = build_default_settings();
  SettingsState new_state = build_default_settings();
  new_state.application.theme = "dark";
  new_state.shortcuts["pinTolvek"] = std::nullopt;
  const std::string old_text = text_of(old_state), new_text = text_of(new_state);

  store(old_text);
  // With no fault set it works normally and counts the calls. This first save starts from the same
  // old file as the later ones, so its counts give the failure points to try.
  FaultyFileSystem counter;
  ASSERT_TRUE(save_settings_file(counter, path(), new_state));
  std::size_t total = 0;
  for (std::size_t op = 0; op < base::kFsOpCount; ++op) {
    const std::size_t calls = counter.count(static_cast<FsOp>(op));
    total += calls;
    // nth counts from 1, as fail_nth() does; an operation the save never uses has a count of 0 and
    // is skipped.
    for (std::size_t nth = 1; nth <= calls; ++nth) {
      for (int code : {EIO, ENOSPC, EACCES}) {
        SCOPED_TRACE(testing::Message() << "op " << op << " call " << nth << " errno " << code);
        // Puts the old record back, because an earlier turn may have ended with the new one in
        // place.
        store(old_text);
        FaultyFileSystem fs;
        fs.fail_nth(static_cast<FsOp>(op), nth, code);
        Status saved = save_settings_file(fs, path(), new_state);
        const std::string now = read_plain(path());
        EXPECT_TRUE(now == old_text || now == new_text);
        // A save may succeed despite the fault, but then the new record must be on disk. Otherwise
        // the error must be the plain text of the injected code; a rename refused with EACCES is
        // exempt from that comparison, though not from the checks on the files.
        if (saved) {
          EXPECT_EQ(now, new_text);
        } else if (code != EACCES || static_cast<FsOp>(op) != FsOp::rename) {
          EXPECT_EQ(saved.error(), base::os_error_text(code));
        }
        EXPECT_EQ(names_in(path().parent_path()), std::vector<std::string>{"settings.json"});
        // Reads through the real file system, so the record left behind is also shown to parse.
        auto back = read_settings_file(path());
        ASSERT_TRUE(back) << back.error();
      }
    }
  }
  EXPECT_GE(total, 6u);  // stat, open, write, sync, close, rename, directory flush at least
}

TEST_F(SettingsFileTest, FailedPreservationLeavesTheInvalidFileInPlace) {
  store("{}");
  // Either fault hits while the copy is being made. The load must then stop before writing the
  // defaults, since the original would be the only whole version left, and must remove its
  // unfinished copy.
  for (FsOp op : {FsOp::write, FsOp::sync}) {
    FaultyFileSystem fs;
    fs.fail_nth(op, 1, ENOSPC);
    auto loaded = load_settings_file(fs, path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_plain(path()), "{}");
    EXPECT_TRUE(preserved_copies().empty());
  }
}

}  // namespace
}  // namespace tolvek::store
