// The settings commands through the real dispatcher, with a real App and settings.json in the test's
// own data directory.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <thread>

#include "diagnostics/crash_reporter.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"
#include "store_settings/command_fixture.hpp"

namespace tolvek::store {
namespace {

using records::SettingsState;
using test::Answer;
using test::SettingsCommandTest;
namespace bj = boost::json;

using test::read_text;
using test::stored;

// Creates the directory first because the fixture removed it and ofstream does not create
// directories.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bj::value patch(const char* json) { return bj::object{{"patch", bj::parse(json)}}; }

TEST_F(SettingsCommandTest, LoadWritesDefaultsWhenTheFileIsMissingAndSendsNoEvent) {
  auto first = snapshot_of(call("load_settings_state"));
  EXPECT_EQ(first.at("revision").to_number<std::int64_t>(), 0);
  // The file holds the sections without a revision; the answer is the same record with revision 0,
  // so writing the defaults does not count as a save.
  EXPECT_EQ(read_text(path_), records::settings_sections_to_json(build_default_settings()));
  EXPECT_EQ(bj::value(first),
            bj::parse(records::settings_state_to_json(records::settings_snapshot(build_default_settings(), 0))));
  EXPECT_TRUE(take_events().empty());

  // A stored record that fails validation is refused and left alone.
  SettingsState bad = build_default_settings();
  bad.focus_mode.transparency = 95;
  write_text(path_, records::settings_sections_to_json(bad));
  EXPECT_EQ(error_of(call("load_settings_state")), "invalid Focus Mode transparency");
  EXPECT_EQ(read_text(path_), records::settings_sections_to_json(bad));
}

struct PatchCase {
  const char* name;
  const char* patch;
  const char* error;  // nullptr: stored
  // Applied to fresh defaults to get the record that must be stored. It is null in the refused
  // rows, which never reach the call.
  std::function<void(SettingsState&)> expected_change;
  std::optional<bool> task_theme_changed;  // a main-thread task with that flag, or none
};

// Each row starts from stored defaults. An empty patch is still a save, with a new revision and an
// event. A theme change posts a task with the flag true, a stealth change one with false, and the
// other accepted rows none. Layout version 1 widens the default 1280 by 256 + 304 to 1840, and the
// version must end up at the default again, because the whole record is compared.
TEST_F(SettingsCommandTest, SavePatchTable) {
  const PatchCase cases[] = {
      {"empty patch", "{}", nullptr, [](SettingsState&) {}, std::nullopt},
      {"language only", R"({"application":{"language":"de"}})", nullptr,
       [](SettingsState& s) { s.application.language = "de"; }, std::nullopt},
      {"theme", R"({"application":{"theme":"dark"}})", nullptr, [](SettingsState& s) { s.application.theme = "dark"; },
       true},
      {"stealth on", R"({"application":{"stealthMode":true}})", nullptr,
       [](SettingsState& s) { s.application.stealth_mode = true; }, false},
      {"position null", R"({"focusMode":{"positionX":null}})", nullptr, [](SettingsState&) {}, std::nullopt},
      {"both positions", R"({"focusMode":{"positionX":10,"positionY":-20}})", nullptr,
       [](SettingsState& s) {
         s.focus_mode.position_x = 10;
         s.focus_mode.position_y = -20;
       },
       std::nullopt},
      {"shortcut cleared", R"({"shortcuts":{"pinTolvek":null}})", nullptr,
       [](SettingsState& s) { s.shortcuts["pinTolvek"] = std::nullopt; }, std::nullopt},
      {"stealth null", R"({"application":{"stealthMode":null}})", "invalid Tolvek settings", nullptr, std::nullopt},
      {"revision section", R"({"revision":{"x":1}})", "Unknown settings section", nullptr, std::nullopt},
      {"other section", R"({"FocusMode":{"blur":true}})", "Unknown settings section", nullptr, std::nullopt},
      {"legacy key", R"({"application":{"showInDock":true}})", "Unknown setting", nullptr, std::nullopt},
      {"unknown action", R"({"shortcuts":{"newAction":"Ctrl+K"}})", "Unknown setting", nullptr, std::nullopt},
      {"one position", R"({"focusMode":{"positionX":10}})", "invalid Focus Mode window geometry", nullptr,
       std::nullopt},
      {"transparency out of range", R"({"focusMode":{"transparency":95}})", "invalid Focus Mode transparency", nullptr,
       std::nullopt},
      // Version 0 is a legacy value of stored files, never one a page may set.
      {"layout version 0", R"({"prompter":{"workspaceLayoutVersion":0}})", "invalid Tolvek settings", nullptr,
       std::nullopt},
      {"layout version 4", R"({"prompter":{"workspaceLayoutVersion":4}})", "invalid Tolvek settings", nullptr,
       std::nullopt},
      {"layout version 1 is migrated", R"({"prompter":{"workspaceLayoutVersion":1}})", nullptr,
       [](SettingsState& s) { s.prompter.workspace_width += 256 + 304; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the file the load writes defaults again, so a row does not see the patch of the row
    // before.
    std::filesystem::remove(path_);
    ASSERT_TRUE(call("load_settings_state").ok);
    drain_main_tasks();
    take_events();
    const std::string before = read_text(path_);
    // The store lives through the whole table and its revision keeps rising, so rows compare with
    // this value, not with a fixed number.
    const std::uint64_t revision = store_->revision();

    Answer answer = call("save_settings_state", patch(c.patch));
    const auto tasks = drain_main_tasks();
    const auto events = take_events();
    // A refusal must leave no trace: same bytes, same revision, no event and no task.
    if (c.error != nullptr) {
      EXPECT_EQ(error_of(answer), c.error);
      EXPECT_EQ(read_text(path_), before);
      EXPECT_EQ(store_->revision(), revision);
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(tasks.empty());
      continue;
    }
    auto snapshot = snapshot_of(answer);
    SettingsState expected = build_default_settings();
    c.expected_change(expected);
    EXPECT_EQ(stored(path_), expected);
    EXPECT_EQ(snapshot.at("revision").to_number<std::uint64_t>(), revision + 1);
    // Answer, event and file must describe one record; the answer is compared as text, so member
    // order counts.
    EXPECT_EQ(answer.json, records::settings_state_to_json(records::settings_snapshot(expected, revision + 1)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "settings-changed");
    EXPECT_EQ(events[0].payload, bj::parse(answer.json));
    // Tests whether a flag is given, not its value: the stealth row holds false and still expects
    // one task.
    if (c.task_theme_changed) {
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0].kind, "saved");
      EXPECT_EQ(tasks[0].theme_changed, *c.task_theme_changed);
      EXPECT_EQ(tasks[0].revision, revision + 1);
    } else {
      EXPECT_TRUE(tasks.empty());
    }
  }
}

// The crash reporter's upload switch follows the stored choice: a save that switches it off turns it
// off at once, a refused save changes nothing, and a reset turns it back on.
TEST_F(SettingsCommandTest, NativeCrashUploadFollowsTheSetting) {
  ASSERT_TRUE(call("load_settings_state").ok);
  // Set to true first, so that the false read below is the work of the save.
  diagnostics::set_native_crash_upload(true);
  ASSERT_TRUE(call("save_settings_state", patch(R"({"application":{"nativeCrashUpload":false}})")).ok);
  EXPECT_FALSE(stored(path_).application.native_crash_upload);
  EXPECT_FALSE(diagnostics::native_crash_upload());
  // The upload value alone would be valid; the null stealthMode makes the whole patch fail, so no
  // part of it may take effect.
  EXPECT_FALSE(call("save_settings_state", patch(R"({"application":{"nativeCrashUpload":true,"stealthMode":null}})")).ok);
  EXPECT_FALSE(diagnostics::native_crash_upload());
  ASSERT_TRUE(call("reset_settings_state").ok);
  EXPECT_TRUE(stored(path_).application.native_crash_upload);
  EXPECT_TRUE(diagnostics::native_crash_upload());
  drain_main_tasks();
  take_events();
}

TEST_F(SettingsCommandTest, PatchArgumentIsCheckedBeforeAnythingRuns) {
  for (const char* payload : {R"({})", R"({"patch":5})", R"({"patch":{"focusMode":3}})", R"({"patch":[]})"}) {
    SCOPED_TRACE(payload);
    Answer a = call("save_settings_state", bj::parse(payload));
    EXPECT_TRUE(error_of(a).starts_with("invalid args `patch` for command `save_settings_state`")) << a.json;
    // An accepted save on a missing file would create it, so its absence shows that the argument
    // was refused before any write.
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
  // A value of the wrong type is the record reader's message.
  Answer wrong = call("save_settings_state", patch(R"({"focusMode":{"transparency":"high"}})"));
  EXPECT_FALSE(error_of(wrong).empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Moving from version 1 adds 256 for an open workspace sidebar and 304 for an open context
// sidebar: 1280 + 256 + 304 = 1840. Moving from version 2 changes the version and keeps the width,
// and version 3 stays as it is. An empty patch is enough to trigger the move.
TEST_F(SettingsCommandTest, SavesMoveOlderLayoutsToTheThird) {
  struct Case {
    int version;
    double width;
    int stored_version;
  };
  for (const Case& c : {Case{1, 1840, 3}, Case{2, 1280, 3}, Case{3, 1280, 3}}) {
    SettingsState state = build_default_settings();
    state.prompter.workspace_layout_version = static_cast<std::uint8_t>(c.version);
    write_text(path_, records::settings_sections_to_json(state));
    ASSERT_TRUE(call("save_settings_state", patch("{}")).ok);
    const SettingsState after = stored(path_);
    EXPECT_EQ(after.prompter.workspace_width, c.width) << c.version;
    EXPECT_EQ(after.prompter.workspace_layout_version, c.stored_version);
  }
  // Closed sidebars add nothing.
  SettingsState closed = build_default_settings();
  closed.prompter.workspace_layout_version = 1;
  // With this sidebar closed its 256 is not added, so 1280 becomes 1584.
  closed.prompter.workspace_sidebar_open = false;
  write_text(path_, records::settings_sections_to_json(closed));
  ASSERT_TRUE(call("save_settings_state", patch(R"({"prompter":{"workspaceContextSidebarOpen":true}})")).ok);
  EXPECT_EQ(stored(path_).prompter.workspace_width, 1280 + 304);
}

TEST_F(SettingsCommandTest, SaveOnAMissingFilePatchesTheDefaults) {
  ASSERT_TRUE(call("save_settings_state", patch(R"({"application":{"language":"fr"}})")).ok);
  SettingsState expected = build_default_settings();
  expected.application.language = "fr";
  EXPECT_EQ(stored(path_), expected);
}

// A reset stores defaults, clears Focus Mode, turns launch at login off and sends settings-reset
// before settings-changed. Both events carry the same snapshot, so one reset raises the revision
// by one, not two.
TEST_F(SettingsCommandTest, ResetStoresDefaultsAndAnnouncesItTwice) {
  SettingsState custom = build_default_settings();
  custom.application.theme = "light";
  custom.application.language = "ja";
  write_text(path_, records::settings_sections_to_json(custom));
  // The file was written without the store, which leaves the revision at 0; this save makes it 1,
  // and so the reset gives 2.
  ASSERT_TRUE(call("save_settings_state", patch("{}")).ok);  // revision 1
  drain_main_tasks();
  take_events();

  auto snapshot = snapshot_of(call("reset_settings_state"));
  EXPECT_EQ(snapshot.at("revision").to_number<std::uint64_t>(), 2u);
  EXPECT_EQ(stored(path_), build_default_settings());
  EXPECT_FALSE(focus_mode_active_);
  EXPECT_FALSE(launch_at_login_);
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "settings-reset");
  EXPECT_EQ(events[1].name, "settings-changed");
  EXPECT_EQ(events[0].revision, 2u);
  EXPECT_EQ(events[0].payload, events[1].payload);
  auto tasks = drain_main_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].kind, "reset");
  EXPECT_TRUE(tasks[0].theme_changed);  // "light" before

  // From the default theme the task still comes, without the theme.
  ASSERT_TRUE(call("reset_settings_state").ok);
  tasks = drain_main_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_FALSE(tasks[0].theme_changed);
}

TEST_F(SettingsCommandTest, SaveAndResetDoTheirFileWorkOnTheBlockingPool) {
  ASSERT_TRUE(call("save_settings_state", patch(R"({"application":{"language":"fr"}})")).ok);
  ASSERT_TRUE(call("reset_settings_state").ok);
  // The emitter notes the name of the thread it runs on, which is how the test sees where the work
  // is done. One event from the save and two from the reset make three.
  const auto events = take_events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event.thread, "tolvek-blocking") << event.name;
}

// Turning off launch at login comes before the write, the events and the clearing of Focus Mode,
// so when it fails the reset ends with the file, the revision and the flag unchanged.
TEST_F(SettingsCommandTest, ResetStopsWhenLaunchAtLoginCannotBeTurnedOff) {
  SettingsState custom = build_default_settings();
  custom.application.language = "ko";
  const std::string text = records::settings_sections_to_json(custom);
  write_text(path_, text);
  launch_error_ = "autostart entry is read-only";
  EXPECT_EQ(error_of(call("reset_settings_state")), "autostart entry is read-only");
  EXPECT_EQ(read_text(path_), text);
  EXPECT_EQ(store_->revision(), 0u);
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(focus_mode_active_);
}

// Reset reads the stored file before it touches launch at login, so a file it cannot parse stops
// it with the flag still true. None of the commands replaces the broken text with defaults, which
// would lose what the file still holds.
TEST_F(SettingsCommandTest, UnparsableFileFailsEveryCommandAndStaysInPlace) {
  write_text(path_, "{\"focusMode\": ");
  for (const char* name : {"load_settings_state", "save_settings_state", "reset_settings_state"}) {
    SCOPED_TRACE(name);
    // Save needs a valid patch here; without one it would be refused for its argument instead of
    // for the file.
    Answer a = std::string(name) == "save_settings_state" ? call(name, patch("{}")) : call(name);
    EXPECT_NE(error_of(a).find("line 1 column"), std::string::npos) << a.json;
    EXPECT_EQ(read_text(path_), "{\"focusMode\": ");
  }
  EXPECT_TRUE(launch_at_login_);
  EXPECT_EQ(store_->revision(), 0u);
}

// The write and the new revision come before the event. A failed send therefore reaches the caller
// as an error although the settings are stored, so an error from a save does not prove that
// nothing changed.
TEST_F(SettingsCommandTest, AnEventThatCannotBeSentAfterTheWriteLeavesTheFileWritten) {
  ASSERT_TRUE(call("load_settings_state").ok);
  emit_error_ = "no windows to tell";
  EXPECT_EQ(error_of(call("save_settings_state", patch(R"({"application":{"language":"it"}})"))),
            "no windows to tell");
  EXPECT_EQ(stored(path_).application.language, "it");
  EXPECT_EQ(store_->revision(), 1u);
}

TEST_F(SettingsCommandTest, DateTimePreferencesAnswerBothMembers) {
  Answer a = call("system_date_time_preferences");
  ASSERT_TRUE(a.ok) << a.json;
  auto object = bj::parse(a.json).as_object();
  // The values depend on the environment of the machine, so the test checks just the two names and
  // their order, which a parsed Boost.JSON object keeps.
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.begin()->key(), "locale");
  EXPECT_EQ((object.begin() + 1)->key(), "hour12");
}

}  // namespace
}  // namespace tolvek::store
