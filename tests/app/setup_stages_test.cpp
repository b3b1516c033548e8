// The set-up stages: their order, which failures stop start-up and which are only reported, the
// workspace layout migration and the restored-settings notice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/startup/setup_stages.hpp"

namespace {

using tolvek::Status;
using tolvek::fail;
using tolvek::app::LoadedSettings;
using tolvek::app::SetupOperations;
using tolvek::app::WorkspaceProfile;
using tolvek::records::PrompterSettings;
using tolvek::records::SettingsState;

// Records every step and operation in one journal; `failing` names the operation that fails.
struct Fixture {
  // Shared by all the callbacks, so the order of entries across stages and operations can be
  // compared as one list.
  std::vector<std::string> journal;
  // Compared with the whole operation name, variant included: "cloaked_show" does not fail a
  // maximised show, which is journalled as "cloaked_show maximized".
  std::string failing;
  SettingsState settings;
  std::optional<std::filesystem::path> preserved;
  std::string rejection_reason;
  bool layout_migrated = false;
  std::optional<WorkspaceProfile> profile;
  // Stays empty until a save is asked for, which lets a test tell "not saved" from "saved
  // unchanged".
  std::optional<SettingsState> saved;
  bool main_window = true;

  // Journals the operation before deciding its result, so a failed one still appears, and is the
  // last entry when set-up stops there. The error text is the name plus " failed", as in "save
  // failed".
  Status outcome(const std::string& op) {
    journal.push_back(op);
    if (op == failing) return fail(op + " failed");
    return {};
  }

  // The callbacks hold a pointer to this fixture, so it must outlive the returned set. A test may
  // replace single callbacks in its copy; a replacement leaves no journal entry unless it writes
  // one itself.
  SetupOperations ops() {
    SetupOperations o;
    o.record_step = [this](const char* step) { journal.push_back(std::string("step ") + step); };
    o.start_watchdog = [this] { journal.push_back("watchdog"); };
    o.setup_platform_store = [this] { return outcome("platform_store"); };
    o.handle_deep_link = [this] { return outcome("deep_link"); };
    o.start_platform_initialization = [this] { journal.push_back("platform_start"); };
    o.init_performance_log = [this] { return outcome("performance_log"); };
    o.settings_path = [this]() -> tolvek::Result<std::filesystem::path> {
      if (auto s = outcome("settings_path"); !s) return fail(s.error());
      return std::filesystem::path("/data/settings.json");
    };
    o.load_settings = [this](const std::filesystem::path&) -> tolvek::Result<LoadedSettings> {
      if (auto s = outcome("load"); !s) return fail(s.error());
      // The fields are read when the load runs, not when ops() is called.
      return LoadedSettings{settings, preserved, rejection_reason, layout_migrated};
    };
    o.save_settings = [this](const SettingsState& s) {
      // Kept before the outcome is decided, so the settings offered to a failing save can be seen
      // as well.
      saved = s;
      return outcome("save");
    };
    // Not journalled: asking about the window leaves no trace in the expected lists.
    o.has_main_window = [this] { return main_window; };
    o.ensure_main_window_or_exit = [this] { journal.push_back("ensure_main_window"); };
    o.apply_stealth = [this](const tolvek::records::ApplicationSettings&) { return outcome("stealth"); };
    o.apply_workspace_profile = [this](const WorkspaceProfile& p) {
      profile = p;
      return outcome("profile");
    };
    // The flag becomes part of the entry, so the journal shows which state the stage asked for.
    o.show_workspace_cloaked = [this](bool maximized) {
      return outcome(maximized ? "cloaked_show maximized" : "cloaked_show");
    };
    o.mark_workspace_revealed = [this] { journal.push_back("revealed"); };
    o.maximize_workspace = [this] { return outcome("maximize"); };
    o.show_workspace = [this] { return outcome("show"); };
    o.report_appearance_failure = [this](const char* step, const std::string& error) {
      journal.push_back(std::string("report ") + step + ": " + error);
    };
    o.build_menu_bar = [this] { return outcome("menu_bar"); };
    o.start_taskbar_theme_watcher = [this] { journal.push_back("theme_watcher"); };
    o.notify_settings_restored = [this](const std::filesystem::path& p, const std::string& reason) {
      journal.push_back("notice " + p.string() + " (" + reason + ")");
    };
    return o;
  }
};

// Version 3 is the current layout, so these settings give the run nothing to migrate or write
// back.
SettingsState current_settings() {
  SettingsState s;
  s.prompter.workspace_layout_version = 3;
  return s;
}

// The journal of a run with current settings, a window that is not maximised, no preserved copy
// and no failure. Each step is recorded before its operations, so a failure can be traced to its
// stage. Entries for the settings write, the fallback show and the notice are absent, as they
// depend on conditions this run lacks.
const std::vector<std::string> full_run = {
    "step setup_watchdog",
    "watchdog",
    "step setup_platform_store",
    "platform_store",
    "step setup_platform_initialize",
    "deep_link",
    "platform_start",
    "step setup_performance_telemetry",
    "performance_log",
    "step setup_settings_load",
    "settings_path",
    "load",
    "ensure_main_window",
    "step setup_application_settings",
    "stealth",
    "step setup_workspace_profile",
    "profile",
    "step setup_workspace_cloaked_show",
    "cloaked_show",
    "step setup_tray",
    "menu_bar",
    "theme_watcher",
    "step setup_finished",
};

TEST(SetupStages, CurrentSettingsRunEveryStageInOrderWithoutRewritingTheFile) {
  Fixture f;
  f.settings = current_settings();
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  EXPECT_EQ(f.journal, full_run);
  EXPECT_FALSE(f.saved);
}

TEST(SetupStages, OlderLayoutIsWrittenBackRightAfterTheLoad) {
  Fixture f;
  f.settings.prompter.workspace_layout_version = 2;
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  std::vector<std::string> expected = full_run;
  // Matches the operation "load", not the longer "step setup_settings_load". The insertion goes
  // before the given position, hence the one added.
  auto after_load = std::find(expected.begin(), expected.end(), "load") + 1;
  expected.insert(after_load, {"step setup_settings_write", "save"});
  EXPECT_EQ(f.journal, expected);
  ASSERT_TRUE(f.saved);
  EXPECT_EQ(f.saved->prompter.workspace_layout_version, 3);
}

// A fatal failure ends set-up with the operation's own text; the stage that failed is the last one
// recorded.
// The load brings an old layout forward before it validates; the stage still writes the file back.
TEST(SetupStages, ALayoutMigratedByTheLoadIsWrittenBack) {
  Fixture f;
  // The settings already carry version 3, so the load's flag is the sole reason left for writing
  // the file.
  f.settings = current_settings();
  f.layout_migrated = true;
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  std::vector<std::string> expected = full_run;
  expected.insert(std::find(expected.begin(), expected.end(), "load") + 1, {"step setup_settings_write", "save"});
  EXPECT_EQ(f.journal, expected);
}

TEST(SetupStages, FatalFailuresStopAtTheirStage) {
  struct Case {
    std::string failing;
    std::string last_step;
  };
  const Case cases[] = {
      {"platform_store", "step setup_platform_store"},
      {"deep_link", "step setup_platform_initialize"},
      {"performance_log", "step setup_performance_telemetry"},
      {"settings_path", "step setup_settings_load"},
      {"load", "step setup_settings_load"},
      {"save", "step setup_settings_write"},
      {"menu_bar", "step setup_tray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Fixture f;
    f.failing = c.failing;
    // An old layout brings the settings write into the run; without it the "save" case would never
    // reach its failing operation.
    f.settings.prompter.workspace_layout_version = 1;
    auto result = tolvek::app::run_setup_stages(f.ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failing + " failed");
    std::string last_step;
    for (const auto& line : f.journal)
      if (line.starts_with("step ")) last_step = line;
    EXPECT_EQ(last_step, c.last_step);
    // Nothing follows the failed operation, not even the rest of its own stage: after "deep_link"
    // fails, "platform_start" is not journalled.
    EXPECT_EQ(f.journal.back(), c.failing);
  }
}

TEST(SetupStages, AMissingMainWindowIsFatalBeforeTheWindowsAreTouched) {
  Fixture f;
  f.settings = current_settings();
  f.main_window = false;
  auto result = tolvek::app::run_setup_stages(f.ops());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the prompter window must be configured");
  // The window is looked for right after the load, so neither "ensure_main_window" nor a later
  // stage has left an entry.
  EXPECT_EQ(f.journal.back(), "load");
}

TEST(SetupStages, AppearanceFailuresAreReportedUnderTheirStepAndSetUpGoesOn) {
  for (std::string failing : {"stealth", "profile"}) {
    SCOPED_TRACE(failing);
    Fixture f;
    f.settings = current_settings();
    f.failing = failing;
    ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
    // Reports carry the step name without the "setup_" prefix the journal's step entries have. A
    // failing "profile" is thus expected as "report workspace_profile: profile failed".
    const std::string step = failing == "stealth" ? "application_settings" : "workspace_profile";
    auto report = std::find(f.journal.begin(), f.journal.end(), "report " + step + ": " + failing + " failed");
    EXPECT_NE(report, f.journal.end());
    EXPECT_EQ(f.journal.back(), "step setup_finished");
  }
}

TEST(SetupStages, AFailedCloakShowsTheWorkspaceAtOnceAndMaximisesItWhenSaved) {
  Fixture f;
  f.settings = current_settings();
  f.settings.prompter.workspace_maximized = true;
  // Fails the maximised variant alone, so the test also proves that the saved maximised state
  // reaches the cloaked show.
  f.failing = "cloaked_show maximized";
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  auto at = std::find(f.journal.begin(), f.journal.end(), "cloaked_show maximized");
  ASSERT_NE(at, f.journal.end());
  // Takes the four entries after the failure. The tray stage and the end of set-up add more behind
  // them, so the range stays inside the journal of a run that succeeds.
  std::vector<std::string> after(at + 1, at + 5);
  EXPECT_EQ(after, (std::vector<std::string>{"report workspace_cloak: cloaked_show maximized failed", "revealed",
                                             "maximize", "show"}));
}

TEST(SetupStages, AFailedMaximiseIsReportedAndAFailedShowIsFatal) {
  {
    Fixture f;
    f.settings = current_settings();
    f.settings.prompter.workspace_maximized = true;
    // The replaced callbacks return fixed errors and journal nothing, while the reporter still
    // writes to the fixture's journal.
    SetupOperations ops = f.ops();
    ops.show_workspace_cloaked = [](bool) -> Status { return fail("no cloak"); };
    ops.maximize_workspace = [] () -> Status { return fail("no maximise"); };
    // The run succeeds although cloak and maximise both failed: the plain show still works, and
    // that is enough to go on.
    ASSERT_TRUE(tolvek::app::run_setup_stages(ops));
    EXPECT_NE(std::find(f.journal.begin(), f.journal.end(), "report workspace_maximize: no maximise"), f.journal.end());
  }
  {
    Fixture f;
    f.settings = current_settings();
    SetupOperations ops = f.ops();
    ops.show_workspace_cloaked = [](bool) -> Status { return fail("no cloak"); };
    ops.show_workspace = []() -> Status { return fail("cannot show"); };
    auto result = tolvek::app::run_setup_stages(ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot show");
    // With the cloak and the plain show both failed the window cannot be shown at all, so set-up
    // ends before the tray stage.
    EXPECT_EQ(std::count(f.journal.begin(), f.journal.end(), "step setup_tray"), 0);
  }
}

TEST(SetupStages, TheProfileUsesTheMigratedFrameWithoutAFocusRequest) {
  Fixture f;
  // Version 1 with the 520 by 780 frame is migrated before the profile is built. The frame becomes
  // 660 by 720, the open panels grow from 240 to 256 and from 288 to 304, and their widths are
  // added: 720 + 256 + 304 = 1280.
  f.settings.prompter.workspace_layout_version = 1;
  f.settings.prompter.workspace_height = 520;
  f.settings.prompter.workspace_width = 780;
  f.settings.prompter.workspace_sidebar_open = true;
  f.settings.prompter.workspace_sidebar_width = 240;
  f.settings.prompter.workspace_context_sidebar_open = true;
  f.settings.prompter.workspace_context_width = 288;
  f.settings.prompter.workspace_pinned = true;
  f.settings.prompter.workspace_position_x = 10;
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  ASSERT_TRUE(f.profile);
  EXPECT_TRUE(f.profile->pinned);
  EXPECT_EQ(f.profile->width, 1280);
  EXPECT_EQ(f.profile->height, 660);
  EXPECT_FALSE(f.profile->focus);
  EXPECT_EQ(f.profile->position_x, 10);
  // The two coordinates are passed on separately: a saved x without a y gives a profile with just
  // the x.
  EXPECT_EQ(f.profile->position_y, std::nullopt);
  ASSERT_TRUE(f.saved);
  // The written file holds the same migrated width as the profile, so the next start does not add
  // the panels again.
  EXPECT_EQ(f.saved->prompter.workspace_width, 1280);
}

TEST(SetupStages, ThePreservedCopyIsAnnouncedAfterTheTrayAndBeforeTheEnd) {
  Fixture f;
  f.settings = current_settings();
  f.preserved = "/data/settings-invalid-Ab3dE9.json";
  f.rejection_reason = "invalid Tolvek settings";
  ASSERT_TRUE(tolvek::app::run_setup_stages(f.ops()));
  // The size is unsigned, so subtracting 2 from a shorter journal would wrap round to a huge
  // index; the assertion stops the test first.
  ASSERT_GE(f.journal.size(), 2u);
  EXPECT_EQ(f.journal[f.journal.size() - 2], "notice /data/settings-invalid-Ab3dE9.json (invalid Tolvek settings)");
  EXPECT_EQ(tolvek::app::settings_rejection_reason_line("invalid Tolvek settings"),
            "Settings were refused because: invalid Tolvek settings");
  EXPECT_EQ(tolvek::app::settings_restored_message(*f.preserved),
            "Tolvek restored default settings because the saved settings could not be read. Your notes are "
            "unchanged. The original settings were preserved at:\n/data/settings-invalid-Ab3dE9.json");
}

// Filled by position in the case table below, with height before width: {1, 520, 780, ...} is 520
// high and 780 wide.
struct Layout {
  std::uint8_t version;
  double height, width;
  bool sidebar_open;
  double sidebar_width;
  bool context_open;
  double context_width;
};

// Fields that Layout does not name keep their defaults on both sides of the comparison, so a
// migration that touched one of them would fail the test.
PrompterSettings prompter_of(const Layout& l) {
  PrompterSettings p;
  p.workspace_layout_version = l.version;
  p.workspace_height = l.height;
  p.workspace_width = l.width;
  p.workspace_sidebar_open = l.sidebar_open;
  p.workspace_sidebar_width = l.sidebar_width;
  p.workspace_context_sidebar_open = l.context_open;
  p.workspace_context_width = l.context_width;
  return p;
}

TEST(WorkspaceLayoutMigration, OlderLayoutsReachTheCurrentOne) {
  struct Case {
    const char* name;
    Layout before;
    // The migration's return value: true when it changed the settings, even if just the version
    // number.
    bool rewritten;
    Layout after;
  };
  // Below version 2 the listed old frames become 660 by 720, and the width of each open panel is
  // then added. Version 0 at 700 by 900 is no listed frame and has one open panel of 256, giving
  // 900 + 256 = 1156. Panel widths are renewed on an exact match only: 240.5 and 287 stay, and the
  // total is 720 + 240.5 + 287 = 1247.5. Version 2 gets the new number alone.
  const Case cases[] = {
      {"legacy frame, both panels, old widths", {1, 520, 780, true, 240, true, 288}, true,
       {3, 660, 1280, true, 256, true, 304}},
      {"same with version 2: only the version", {2, 520, 780, true, 240, true, 288}, true,
       {3, 520, 780, true, 240, true, 288}},
      {"version 0, other frame, one panel", {0, 700, 900, true, 256, false, 304}, true,
       {3, 700, 1156, true, 256, false, 304}},
      {"version 3 stays", {3, 520, 780, true, 240, true, 288}, false, {3, 520, 780, true, 240, true, 288}},
      {"higher version stays", {7, 520, 780, true, 240, true, 288}, false, {7, 520, 780, true, 240, true, 288}},
      {"720 x 1280", {1, 720, 1280, false, 256, false, 304}, true, {3, 660, 720, false, 256, false, 304}},
      {"548 x 824", {1, 548, 824, false, 256, false, 304}, true, {3, 660, 720, false, 256, false, 304}},
      {"648 x 1152", {1, 648, 1152, false, 256, false, 304}, true, {3, 660, 720, false, 256, false, 304}},
      {"810 x 1440", {1, 810, 1440, false, 256, false, 304}, true, {3, 660, 720, false, 256, false, 304}},
      {"a frame must match both numbers", {1, 520, 1280, false, 256, false, 304}, true,
       {3, 520, 1280, false, 256, false, 304}},
      {"near-miss widths are kept", {1, 660, 720, true, 240.5, true, 287}, true,
       {3, 660, 720 + 240.5 + 287, true, 240.5, true, 287}},
      {"closed panels' widths are still renewed", {1, 660, 720, false, 240, false, 288}, true,
       {3, 660, 720, false, 256, false, 304}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrompterSettings p = prompter_of(c.before);
    // The settings are changed in place, so the answer and the result are checked separately. For
    // version 7 the answer is false and the number is not lowered to 3.
    EXPECT_EQ(tolvek::app::migrate_workspace_layout(p), c.rewritten);
    EXPECT_EQ(p, prompter_of(c.after));
  }
}

}  // namespace
