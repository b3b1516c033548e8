// The window-event and page-load hooks, the settings tasks of the main thread, the heartbeat and the
// run-loop events: what they do, and that a failure is logged without stopping anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup/app_hooks.hpp"
#include "app/startup/run_events.hpp"

namespace {

using tolvek::Status;
using tolvek::fail;
using namespace tolvek::app;

// The handler's return value is half of each check: true means it dealt with the close itself,
// false means the window goes on to close normally. The counter in hide_main supplies the other
// half, showing whether the workspace was really hidden.
TEST(WindowEvents, ClosingTheWorkspaceHidesItAndOtherWindowsCloseNormally) {
  int hidden = 0;
  WindowEventOperations ops;
  ops.hide_main = [&]() -> Status {
    ++hidden;
    return {};
  };
  EXPECT_TRUE(handle_app_window_event("main", WindowEvent::close_requested, false, ops));
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(handle_app_window_event("settings", WindowEvent::close_requested, false, ops));
  EXPECT_FALSE(handle_app_window_event("about", WindowEvent::close_requested, false, ops));
  // Still 1 after three close requests, so neither "settings" nor "about" reached hide_main.
  EXPECT_EQ(hidden, 1);

  // Only this callback is swapped; the handler gets the same operations object again. True is
  // still expected below, so a failed hide must not turn into a normal close of the workspace.
  ops.hide_main = []() -> Status { return fail("gone"); };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(handle_app_window_event("main", WindowEvent::close_requested, false, ops));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not hide Tolvek: gone"), std::string::npos);
}

// Each row pairs one result of reading the settings with one system theme. The handler is expected
// to return false in all of them, whether it repainted, did nothing or logged an error.
TEST(WindowEvents, ASystemThemeChangeRepaintsOnlyWhenTheSavedThemeFollowsTheSystem) {
  struct Case {
    const char* name;
    // Takes three shapes: a loaded state, an empty optional for a missing file, and a failure for
    // a file that cannot be read. Only the failure is expected to be logged.
    tolvek::Result<std::optional<tolvek::records::SettingsState>> settings;
    // The theme the system has just changed to, not the saved one. In the "saved dark" row it is
    // false, and still no repaint is expected.
    bool dark;
    // Holds the argument of each expected repaint, so one comparison checks both count and value:
    // {true} is a single dark repaint, {} is none.
    std::vector<bool> expected_refreshes;
    // Null skips the check of the log; it does not demand that standard error stays empty.
    const char* logged;
  };
  auto with_theme = [](const char* theme) {
    tolvek::records::SettingsState s;
    s.application.theme = theme;
    return tolvek::Result<std::optional<tolvek::records::SettingsState>>(s);
  };
  const Case cases[] = {
      {"system, now dark", with_theme("system"), true, {true}, nullptr},
      {"system, now light", with_theme("system"), false, {false}, nullptr},
      {"saved light", with_theme("light"), true, {}, nullptr},
      {"saved dark", with_theme("dark"), false, {}, nullptr},
      {"no settings file", std::optional<tolvek::records::SettingsState>{}, true, {}, nullptr},
      {"unreadable file", fail("bad json"), true, {}, "Could not load Tolvek theme settings: bad json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that repaints from one row cannot leak into the next.
    std::vector<bool> refreshes;
    WindowEventOperations ops;
    ops.read_settings = [&] { return c.settings; };
    ops.refresh_auxiliary_backgrounds = [&](bool dark) -> Status {
      refreshes.push_back(dark);
      return {};
    };
    // The capture has to begin before the call and is ended by GetCapturedStderr, because
    // GoogleTest allows only one capture of standard error at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handle_app_window_event("main", WindowEvent::theme_changed, c.dark, ops));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refreshes, c.expected_refreshes);
    if (c.logged) {
      EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    }
    // Another window's theme change is not the workspace's business.
    refreshes.clear();
    // The list was just emptied, so the first row's earlier true cannot be mistaken for a repaint
    // caused by "settings".
    handle_app_window_event("settings", WindowEvent::theme_changed, c.dark, ops);
    EXPECT_TRUE(refreshes.empty());
  }
}

// The flag chooses the step: false records the start, true the finish. Four calls leave two steps,
// because those for "settings" and "about" add nothing.
TEST(PageLoad, OnlyTheWorkspacePageRecordsItsLoadSteps) {
  std::vector<std::string> steps;
  auto record = [&](const char* step) { steps.emplace_back(step); };
  record_workspace_page_load("main", false, record);
  record_workspace_page_load("settings", false, record);
  record_workspace_page_load("main", true, record);
  record_workspace_page_load("about", true, record);
  EXPECT_EQ(steps, (std::vector<std::string>{"workspace_page_load_started", "workspace_page_load_finished"}));
}

// Stands in for the real window operations: each recorded call adds its name to one list, so a
// test can compare the whole sequence, including steps that must be absent.
struct AppearanceJournal {
  std::vector<std::string> calls;
  // Name of the one operation that should fail. Empty matches no operation, so by default they all
  // succeed.
  std::string failing;
  bool main_window = true;
  // Stays unset until a profile is applied, which lets a test tell "never applied" from "applied
  // with default values".
  std::optional<WorkspaceProfile> profile;

  Status outcome(const std::string& op) {
    // Recorded before the failure check, so a failing operation still shows up in the list as
    // attempted.
    calls.push_back(op);
    if (op == failing) return fail(op + " broke");
    return {};
  }
  // The callbacks capture this, so the journal must outlive the operations it returns. The tests
  // keep it in a local variable for the length of the call.
  WindowAppearanceOperations ops() {
    WindowAppearanceOperations o;
    o.apply_stealth = [this](const tolvek::records::ApplicationSettings&) { return outcome("stealth"); };
    o.refresh_auxiliary_backgrounds = [this](bool dark) { return outcome(dark ? "refresh dark" : "refresh light"); };
    // A pure question, so it is left out of the list; its answer shows up as "refresh dark" or
    // "refresh light".
    o.window_theme_is_dark = [](std::string_view theme) { return theme == "dark"; };
    o.has_main_window = [this] { return main_window; };
    o.apply_workspace_profile = [this](const WorkspaceProfile& p) {
      profile = p;
      return outcome("profile");
    };
    return o;
  }
};

// The last argument decides whether the theme step runs at all: with the same "dark" settings,
// true gives stealth and a dark refresh, false gives stealth alone.
TEST(SettingsTasks, SavedSettingsApplyStealthThenTheThemeAndStopAtTheFirstFailure) {
  tolvek::records::ApplicationSettings application;
  application.theme = "dark";
  {
    AppearanceJournal j;
    apply_saved_settings_on_main_thread(j.ops(), application, true);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"stealth", "refresh dark"}));
  }
  {
    AppearanceJournal j;
    apply_saved_settings_on_main_thread(j.ops(), application, false);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"stealth"}));
  }
  {
    AppearanceJournal j;
    j.failing = "stealth";
    testing::internal::CaptureStderr();
    apply_saved_settings_on_main_thread(j.ops(), application, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not apply saved Tolvek settings: stealth broke"),
              std::string::npos);
    // The theme step was asked for here too, so its absence shows that the stealth failure ended
    // the sequence.
    EXPECT_EQ(j.calls, (std::vector<std::string>{"stealth"}));
  }
}

TEST(SettingsTasks, ResetSettingsGiveTheWorkspaceTheResetSizeUnpinnedAndCentred) {
  tolvek::records::ApplicationSettings application;
  tolvek::records::PrompterSettings prompter;
  prompter.workspace_width = 1280;
  prompter.workspace_height = 660;
  // Pinned and both positions are set on purpose, so the checks below prove that the reset drops
  // them while keeping 1280 by 660.
  prompter.workspace_pinned = true;
  prompter.workspace_position_x = 40;
  prompter.workspace_position_y = 50;
  {
    AppearanceJournal j;
    apply_reset_settings_on_main_thread(j.ops(), application, prompter, true);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"stealth", "refresh light", "profile"}));
    // Must be fatal, since the lines after it dereference the optional.
    ASSERT_TRUE(j.profile);
    EXPECT_FALSE(j.profile->pinned);
    EXPECT_FALSE(j.profile->focus);
    EXPECT_EQ(j.profile->width, 1280);
    EXPECT_EQ(j.profile->height, 660);
    EXPECT_FALSE(j.profile->position_x);
    EXPECT_FALSE(j.profile->position_y);
  }
  {
    AppearanceJournal j;
    // With no main window and no theme change asked for, both later steps fall away and only
    // stealth is left.
    j.main_window = false;
    apply_reset_settings_on_main_thread(j.ops(), application, prompter, false);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"stealth"}));
  }
  {
    AppearanceJournal j;
    j.failing = "profile";
    testing::internal::CaptureStderr();
    apply_reset_settings_on_main_thread(j.ops(), application, prompter, false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not apply reset Tolvek settings: profile broke"),
              std::string::npos);
  }
}

TEST(Heartbeat, TheMainThreadStampsTheSlotUnlessItIsPoisoned) {
  HeartbeatSlot slot;
  mark_main_thread_alive(slot);
  ASSERT_TRUE(slot.last_alive);
  const auto first = *slot.last_alive;
  mark_main_thread_alive(slot);
  // Not strictly greater, because two stamps taken close together may be equal.
  EXPECT_GE(*slot.last_alive, first);
  slot.poisoned = true;
  // Without this reset the earlier stamp would still be there, and the last check could not show
  // that a poisoned slot is left alone.
  slot.last_alive.reset();
  mark_main_thread_alive(slot);
  EXPECT_FALSE(slot.last_alive);
}

TEST(RunEvents, ReadyIsRecordedAndExitStepsRunInOrderEvenWhenTheGeometryCannotBeSaved) {
  std::vector<std::string> calls;
  RunEventOperations ops;
  ops.record_step = [&](const char* step) { calls.emplace_back(step); };
  ops.save_main_window_geometry = [&]() -> Status {
    calls.emplace_back("geometry");
    return fail("disk full");
  };
  ops.shutdown_speech_workers = [&] { calls.emplace_back("speech"); };
  ops.end_crash_session = [&] { calls.emplace_back("session"); };
  ops.flush_crash_reports = [&] { calls.emplace_back("flush"); };
  handle_run_event(RunEvent::ready, ops);
  testing::internal::CaptureStderr();
  handle_run_event(RunEvent::exit_requested, ops);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not save window geometry before exit: disk full"),
            std::string::npos);
  handle_run_event(RunEvent::exit, ops);
  // One list spans all three events, so it checks the order across them: the failed geometry save
  // comes first and the remaining exit steps still follow.
  EXPECT_EQ(calls, (std::vector<std::string>{"ready", "geometry", "speech", "session", "flush"}));
}

}  // namespace
