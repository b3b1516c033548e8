// The shell's settings updates and the store's lock, with a real App; and a save at command level on
// the fault-injecting file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/fs_faulty.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"
#include "store/settings/settings_shell_updates.hpp"
#include "store_settings/command_fixture.hpp"

namespace tolvek::store {
namespace {

using records::SettingsState;
using records::WindowGeometry;
using test::Answer;
using test::SettingsCommandTest;
namespace bj = boost::json;

using test::read_text;

// Writes through std::ofstream and not through the store, so preparing a file raises no revision,
// emits no event and takes none of the calls a fault-injecting file system counts. The stream is a
// temporary: it is closed at the end of the statement, and the text is in the file when the
// function returns.
void write_state(const std::filesystem::path& path, const SettingsState& state) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << records::settings_sections_to_json(state);
}

using test::stored;

using ShellUpdateTest = SettingsCommandTest;

// Toggles twice from an empty folder. The first call flips the unset flag to true and gives
// revision 1, the second reads that file back, flips it to false and gives revision 2.
TEST_F(ShellUpdateTest, StealthToggleWithoutAFileStartsFromTheDefaults) {
  auto on = settings_toggle_stealth_mode(app_);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(*on);
  // Comparing the whole state, and not only the flag, shows that the first write put the defaults
  // into the file along with the toggled value.
  SettingsState expected = build_default_settings();
  expected.application.stealth_mode = true;
  EXPECT_EQ(stored(path_), expected);
  auto off = settings_toggle_stealth_mode(app_);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_EQ(store_->revision(), 2u);
  EXPECT_EQ(stealth_applied_, (std::vector<bool>{true, false}));
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "settings-changed");
  EXPECT_EQ(events[0].revision, 1u);
  EXPECT_EQ(events[0].payload.at("application").at("stealthMode"), bj::value(true));
}

// The toggle writes the file before it applies the mode to the windows. A refusal by the windows
// therefore leaves the flag true on disk, while the revision stays 0 and no event goes out.
TEST_F(ShellUpdateTest, StealthThatCannotBeAppliedKeepsTheFileButNotTheRevision) {
  stealth_error_ = "a window refused";
  auto r = settings_toggle_stealth_mode(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a window refused");
  EXPECT_EQ(stored(path_).application.stealth_mode, std::optional<bool>(true));
  EXPECT_EQ(store_->revision(), 0u);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(ShellUpdateTest, PinToggleNeedsTheMainWindow) {
  write_state(path_, build_default_settings());
  // Kept as raw text, because a rewrite with equal values but different formatting would pass a
  // comparison of parsed states.
  const std::string before = read_text(path_);
  auto r = settings_toggle_workspace_pin(app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not find Tolvek's main window");
  EXPECT_EQ(read_text(path_), before);
  EXPECT_EQ(store_->revision(), 0u);
  EXPECT_TRUE(take_events().empty());
}

// Runs the cases in order against one store. The expected state and revision build up from case to
// case, and a refused case must leave both as they were.
TEST_F(ShellUpdateTest, GeometrySavesAreValidatedAndSilent) {
  struct Case {
    const char* name;
    WindowGeometry frame;
    bool focus_mode;
    // The exact error expected, or null when the save must be accepted.
    const char* error;
  };
  // The frames give width, height, x and y. The third case has a size but only one coordinate,
  // which is refused: a position needs both.
  const Case cases[] = {
      {"workspace too narrow", {500, 700, 10, 10}, false, "invalid Tolvek settings"},
      {"focus too narrow", {350, 400, 10, 10}, true, "invalid Focus Mode window geometry"},
      {"focus with x only", {560, 440, 10, std::nullopt}, true, "invalid Focus Mode window geometry"},
      {"workspace frame", {1400, 900, -5, 30}, false, nullptr},
      {"focus frame", {600, 500, 1, 2}, true, nullptr},
  };
  write_state(path_, build_default_settings());
  SettingsState expected = build_default_settings();
  std::uint64_t revision = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame goes to the Focus Mode fields or to the workspace fields depending on focus_mode,
    // so the branches below update one group and expect the other to stay.
    Status r = settings_save_workspace_geometry(app_, c.frame, c.focus_mode, false);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      ++revision;
      if (c.focus_mode) {
        expected.focus_mode.width = c.frame.width;
        expected.focus_mode.height = c.frame.height;
        expected.focus_mode.position_x = c.frame.position_x;
        expected.focus_mode.position_y = c.frame.position_y;
      } else {
        expected.prompter.workspace_width = c.frame.width;
        expected.prompter.workspace_height = c.frame.height;
        expected.prompter.workspace_position_x = c.frame.position_x;
        expected.prompter.workspace_position_y = c.frame.position_y;
      }
    }
    EXPECT_EQ(stored(path_), expected);
    EXPECT_EQ(store_->revision(), revision);
  }
  // Maximized: the flag only; the frame stays.
  ASSERT_TRUE(settings_update_from_window(app_));
  expected.prompter.workspace_maximized = true;
  EXPECT_EQ(stored(path_), expected);
  EXPECT_TRUE(take_events().empty());
  // The next load shows the frame with the silent revisions.
  auto loaded = snapshot_of(call("load_settings_state"));
  // The two accepted cases give revision 2 and the update from the window adds one, so the load
  // reports 3 although no event announced these changes.
  EXPECT_EQ(loaded.at("revision").to_number<std::uint64_t>(), revision + 1);
  EXPECT_EQ(loaded.at("prompter").at("workspaceWidth").to_number<double>(), 1400);
}

TEST_F(ShellUpdateTest, PlainReadTakesNoLockAndWritesNothing) {
  auto none = settings_store_read_or_default(app_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The lock stays held to the end of the test, across the second read.
  auto lock = store_->lock();  // a change in progress does not block the plain read
  write_state(path_, build_default_settings());
  auto some = settings_store_read_or_default(app_);
  // There are two layers to check: the result itself, then the optional inside it, which is empty
  // when there is no settings file.
  ASSERT_TRUE(some && *some);
  EXPECT_EQ(**some, build_default_settings());
}

// An operation that ends abnormally inside the lock leaves it failed; the next one recovers instead
// of refusing every later save.
TEST_F(ShellUpdateTest, LockRecoversAfterAnAbnormalEnd) {
  // The exception leaves from inside the toggle, after the file was written and while the lock is
  // held.
  hooks_->apply_stealth_to_windows = [](desktop::App&, const records::ApplicationSettings&) -> Status {
    throw std::runtime_error("window layer broke");
  };
  EXPECT_THROW((void)settings_toggle_stealth_mode(app_), std::runtime_error);
  EXPECT_TRUE(store_->failed());
  // With the hook removed the next toggle has nothing that throws and can complete.
  hooks_->apply_stealth_to_windows = nullptr;
  auto again = settings_toggle_stealth_mode(app_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);  // the first toggle's write had happened: read afresh
  EXPECT_FALSE(store_->failed());
  // An empty patch changes no field, but it takes the command's whole path and so shows that the
  // lock serves commands again too.
  ASSERT_TRUE(call("save_settings_state", bj::object{{"patch", bj::object{}}}).ok);
}

// The exception becomes the command's error answer and does not reach the caller. Revision 2 at
// the end counts both saves: the first had already raised it when its emitter threw.
TEST_F(ShellUpdateTest, SaveCommandAnExceptionInsideIsAnErrorAndTheLockRecovers) {
  hooks_->apply_saved_settings_on_main_thread = nullptr;
  store_->set_emitter([](desktop::App&, std::string_view, const bj::value&) -> Status {
    throw std::runtime_error("emitter broke");
  });
  auto a = call("save_settings_state", bj::object{{"patch", bj::object{}}});
  EXPECT_EQ(error_of(a), "task failed: emitter broke");
  store_->set_emitter(nullptr);
  EXPECT_TRUE(call("save_settings_state", bj::object{{"patch", bj::object{}}}).ok);
  EXPECT_EQ(store_->revision(), 2u);
}

// The store's own file system fails every operation of a save command in turn.
class FaultySaveTest : public SettingsCommandTest {
 protected:
  // The base class takes the file system in its constructor, before members of this class exist. A
  // static member is already constructed by then, but it is shared between tests, so faults have
  // to be cleared.
  FaultySaveTest() : SettingsCommandTest(faulty_) {}
  static inline base::FaultyFileSystem faulty_{};
};

// A save without faults first counts the calls of each operation. Then the save is repeated once
// for each of those calls with that call failing: an operation called three times gives three
// rounds, with nth 1, 2 and 3.
TEST_F(FaultySaveTest, EveryOperationOfASaveCommandFailingInTurn) {
  SettingsState old_state = build_default_settings();
  SettingsState new_state = build_default_settings();
  new_state.application.theme = "dark";
  const std::string old_text = records::settings_sections_to_json(old_state);
  const std::string new_text = records::settings_sections_to_json(new_state);
  const bj::value payload = bj::object{{"patch", bj::parse(R"({"application":{"theme":"dark"}})")}};

  write_state(path_, old_state);
  faulty_.clear();
  std::array<std::size_t, base::kFsOpCount> before{}, counts{};
  // Counts are taken as differences around the save, so that calls made before it are not
  // included.
  for (std::size_t op = 0; op < base::kFsOpCount; ++op) before[op] = faulty_.count(static_cast<base::FsOp>(op));
  ASSERT_TRUE(call("save_settings_state", payload).ok);
  for (std::size_t op = 0; op < base::kFsOpCount; ++op)
    counts[op] = faulty_.count(static_cast<base::FsOp>(op)) - before[op];

  std::uint64_t revision = store_->revision();
  for (std::size_t op = 0; op < base::kFsOpCount; ++op) {
    for (std::size_t nth = 1; nth <= counts[op]; ++nth) {
      SCOPED_TRACE(testing::Message() << "op " << op << " call " << nth);
      // Each round starts from the old text, because an earlier round may have left the new one.
      write_state(path_, old_state);
      // Drops events left by the setup or by the round before, so that the check for no events
      // below concerns this save alone.
      take_events();
      drain_main_tasks();
      faulty_.clear();
      faulty_.fail_nth(static_cast<base::FsOp>(op), nth, EIO);
      Answer a = call("save_settings_state", payload);
      // Disarms the fault before the checks, in case the save ended without reaching it.
      faulty_.clear();
      const std::string now = read_text(path_);
      // The file holds one complete text or the other. A failed save may leave either, depending
      // on whether the failing call came before or after the replacement.
      EXPECT_TRUE(now == old_text || now == new_text);
      // The save may succeed in spite of a failed call. It then counts as a full save, with the
      // new text and a raised revision.
      if (a.ok) {
        EXPECT_EQ(now, new_text);
        ++revision;
      } else {
        EXPECT_EQ(error_of(a), "Input/output error (os error 5)");
        EXPECT_TRUE(take_events().empty());
      }
      EXPECT_EQ(store_->revision(), revision);
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(path_.parent_path()))
        names.push_back(e.path().filename().string());
      // The settings file must be alone in its folder, so a temporary file left behind by a failed
      // save fails the round.
      EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    }
  }
}

}  // namespace
}  // namespace tolvek::store
