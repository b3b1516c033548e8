// The workspace's frame in the settings: saved at exit, put back after a restart when it still lies
// on a monitor.
#include "app/modes/focus_mode.hpp"
#include "app/windows/window_geometry.hpp"
#include "app_windows/window_fixture.hpp"
#include "app_windows/x_client.hpp"

namespace {

using namespace tolvek;
using test::json::value;

class Geometry : public test::WindowTest {
 protected:
  // Returns the raw text, so comparisons catch any rewriting of the file, even one with equal
  // values. A missing file reads as an empty string.
  std::string settings_text() {
    std::ifstream in(settings_path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(Geometry, FrameSurvivesARestart) {
  // Declared outside the block because it is compared with the second window's position after the
  // first is gone.
  desktop::Position saved_at;
  {
    auto main = open_main();
    ASSERT_TRUE(main);
    present_and_reveal(main);
    main->set_size({900, 640});
    main->set_position({310, 170});
    // The window manager applies size and position in its own time, so the save has to wait until
    // both are in effect.
    ASSERT_TRUE(run_until([&] {
      return main->inner_size() == desktop::Size{900, 640} && main->outer_position() == desktop::Position{310, 170};
    })) << main->outer_position().x << "," << main->outer_position().y;
    saved_at = main->outer_position();
    ASSERT_TRUE(app::save_main_window_geometry(app));
    const auto stored = stored_settings();
    ASSERT_TRUE(stored);
    // Expected as floating-point values, the kind that as_double() needs further down.
    EXPECT_EQ(stored->at_pointer("/prompter/workspacePositionX"), value(310.0));
    EXPECT_EQ(stored->at_pointer("/prompter/workspacePositionY"), value(170.0));
    EXPECT_EQ(stored->at_pointer("/prompter/workspaceWidth"), value(900.0));
    EXPECT_EQ(stored->at_pointer("/prompter/workspaceHeight"), value(640.0));
    EXPECT_EQ(stored->at_pointer("/prompter/workspaceMaximized"), value(false));
    main->destroy();
    // The label "main" must be free again before the second open_main(), or the test could meet
    // the old window.
    ASSERT_TRUE(run_until([&] { return !app.window("main"); }));
  }

  // The next start reads the frame back and places the new window there.
  auto main = open_main();
  ASSERT_TRUE(main);
  main->show();
  ASSERT_TRUE(run_until([&] { return main->is_mapped(); }));
  const auto stored = stored_settings();
  ASSERT_TRUE(stored);
  // The outer result tells whether the call worked, the inner bool whether the window was placed.
  // Off-screen or incomplete positions are therefore a success holding false.
  auto placed = app::restore_window_position(*main, stored->at_pointer("/prompter/workspacePositionX").as_double(),
                                             stored->at_pointer("/prompter/workspacePositionY").as_double());
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed) << desktop::available_monitors().size() << " monitors, window " << main->outer_size().width
                       << "x" << main->outer_size().height << " at " << test::json::serialize(*stored);
  EXPECT_TRUE(run_until([&] { return main->outer_position() == saved_at; }))
      << main->outer_position().x << "," << main->outer_position().y;

  // A position on no monitor, or with one coordinate, places nothing.
  struct Case {
    std::optional<double> x, y;
  };
  // The second case starts at x = 1920 - 63 = 1857, which leaves 63 pixels before x = 1920; that
  // is too little to count as lying on the monitor.
  for (const Case& c : {Case{5000.0, 5000.0}, Case{1920.0 - 63.0, 100.0}, Case{400.0, std::nullopt},
                        Case{std::nullopt, 400.0}}) {
    auto again = app::restore_window_position(*main, c.x, c.y);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
  // Handles pending events first, so that a move requested by a refused case would show in the
  // check below.
  drain_main();
  EXPECT_EQ(main->outer_position(), saved_at);
}

TEST_F(Geometry, MinimisedFullScreenAndMaximisedWorkspacesKeepTheStoredFrame) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  main->set_size({820, 600});
  ASSERT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{820, 600}; }));
  ASSERT_TRUE(app::save_main_window_geometry(app));
  const std::string normal = settings_text();
  // Guards the comparisons below: with no file, both sides would be empty and would match without
  // proving anything.
  ASSERT_FALSE(normal.empty());
  GtkWindow* native = toplevel("Tolvek");

  gtk_window_iconify(native);
  // The save must see the window in the state under test, so each change is awaited, as is the
  // return to normal before the next one.
  ASSERT_TRUE(run_until([&] { return main->is_minimized(); }));
  ASSERT_TRUE(app::save_main_window_geometry(app));
  EXPECT_EQ(settings_text(), normal);
  gtk_window_deiconify(native);
  ASSERT_TRUE(run_until([&] { return !main->is_minimized(); }));

  gtk_window_fullscreen(native);
  ASSERT_TRUE(run_until([&] { return main->is_fullscreen(); }));
  ASSERT_TRUE(app::save_main_window_geometry(app));
  EXPECT_EQ(settings_text(), normal);
  gtk_window_unfullscreen(native);
  ASSERT_TRUE(run_until([&] { return !main->is_fullscreen(); }));

  // Maximised in Focus Mode: nothing; maximised otherwise: only the flag.
  main->maximize();
  ASSERT_TRUE(run_until([&] { return main->is_maximized(); }));
  app::focus_mode_active() = true;
  ASSERT_TRUE(app::save_main_window_geometry(app));
  EXPECT_EQ(settings_text(), normal);
  // The window stays maximised and only the mode changes, so the next save differs from the last
  // by this flag alone.
  app::focus_mode_active() = false;
  ASSERT_TRUE(app::save_main_window_geometry(app));
  const auto stored = stored_settings();
  // The text now differs by the maximised flag, so the frame is compared value by value instead.
  const auto before = test::json::parse(normal);
  EXPECT_EQ(stored->at_pointer("/prompter/workspaceMaximized"), value(true));
  for (const char* key : {"/prompter/workspaceWidth", "/prompter/workspaceHeight", "/prompter/workspacePositionX",
                          "/prompter/workspacePositionY"})
    EXPECT_EQ(stored->at_pointer(key), before.at_pointer(key)) << key;
}

TEST_F(Geometry, FocusModeFrameGoesToItsOwnSection) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  main->set_size({640, 480});
  ASSERT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{640, 480}; }));
  app::focus_mode_active() = true;
  ASSERT_TRUE(app::save_main_window_geometry(app));
  const auto stored = stored_settings();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at_pointer("/focusMode/width"), value(640.0));
  EXPECT_EQ(stored->at_pointer("/focusMode/height"), value(480.0));
  EXPECT_TRUE(stored->at_pointer("/focusMode/positionX").is_number());
  // Absent and null both mean that no workspace position was saved. Absence is tested first
  // because at_pointer() fails on a missing key.
  EXPECT_TRUE(stored->at_pointer("/prompter").as_object().if_contains("workspacePositionX") == nullptr ||
              stored->at_pointer("/prompter/workspacePositionX").is_null());
}

// Focus Mode's frame exchange on the real window: into a small frame with a lower minimum and back
// into a large one with a higher minimum, each ending at its own size, position and minimum.
TEST_F(Geometry, AFrameChangeEndsAtItsSizePositionAndMinimumBothWays) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  const auto at = [&](desktop::Size size, desktop::Position position, test::XMinSize min) {
    // All three must hold in the same poll; a size that is right only while the position is still
    // wrong does not pass.
    return run_until([&] {
      return main->inner_size() == size && main->outer_position() == position &&
             test::x_min_size(main->x11_window()) == min;
    });
  };
  // Describes the actual frame for the failure message.
  const auto frame = [&] {
    const auto size = main->inner_size();
    const auto position = main->outer_position();
    const auto min = test::x_min_size(main->x11_window());
    return fmt::format("{}x{} at {},{}, minimum {}x{}", size.width, size.height, position.x, position.y, min.width,
                       min.height);
  };
  main->set_frame({300, 200}, {560, 440}, {400, 300});
  EXPECT_TRUE(at({560, 440}, {300, 200}, {400, 300})) << frame();
  // The new minimum of 800x520 exceeds the current 560x440 both ways, so this step checks that
  // raising the minimum and growing the window still end at the requested 1280x660.
  main->set_frame({120, 90}, {1280, 660}, {800, 520});
  EXPECT_TRUE(at({1280, 660}, {120, 90}, {800, 520})) << frame();
}

// Having no window counts as success, and no settings file is created for it.
TEST_F(Geometry, WithoutAWorkspaceNothingIsSaved) {
  ASSERT_TRUE(app::save_main_window_geometry(app));
  EXPECT_FALSE(stored_settings());
}

// Saving must fail here rather than start from empty settings, which would wipe whatever the
// damaged file still holds. The raw text is compared because "[1," cannot be parsed.
TEST_F(Geometry, AnUnreadableSettingsFileIsNotReplaced) {
  auto main = open_main();
  ASSERT_TRUE(main);
  present_and_reveal(main);
  write_settings("[1,");
  auto saved = app::save_main_window_geometry(app);
  EXPECT_FALSE(saved);
  EXPECT_EQ(settings_text(), "[1,");
}

}  // namespace
