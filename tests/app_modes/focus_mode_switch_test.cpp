// The Focus Mode switch against a scripted window: what it refuses before touching anything, the
// frame it answers and saves, the rollback of a failed frame change, the process-wide flags, and the
// theme, appearance and fade operations.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/modes/focus_mode.hpp"
#include "app/modes/focus_mode_window.hpp"
#include "base/app_paths.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"

namespace {

using namespace tolvek;
using namespace tolvek::app;
using records::WindowGeometry;

// A window manager in a box: the frame it holds, one 1920 x 1080 monitor, and failures on request.
class ScriptedWindow : public FocusWindow {
 public:
  std::string name = "main";
  bool fullscreen = false;
  bool maximized = false;
  double scale = 1;
  ScreenRect outer{200, 100, 1284, 832};  // 2 px borders, a 30 px title bar
  // Total of both sides: 2 + 2 px across and 30 + 2 px down, so the default frame has an inner
  // size of 1280 x 800. inner_size() subtracts it, and the outer sizes expected in the tests add
  // it back.
  PixelSize border{4, 32};
  std::vector<ScreenRect> screens{{0, 0, 1920, 1080}};
  std::deque<Status> place_outcomes;  // consumed by place(); success when empty
  std::vector<FramePlan> placed;
  std::vector<PixelSize> min_sizes;
  int maximize_calls = 0, unmaximize_calls = 0;

  const std::string& label() const override { return name; }
  Result<bool> is_fullscreen() override { return fullscreen; }
  Result<bool> is_maximized() override { return maximized; }
  Status maximize() override {
    ++maximize_calls;
    // Only the flag changes. outer keeps its numbers, so a maximised window still reports the
    // frame it had.
    maximized = true;
    return {};
  }
  Status unmaximize() override {
    ++unmaximize_calls;
    maximized = false;
    return {};
  }
  Result<double> scale_factor() override { return scale; }
  Result<PixelSize> inner_size() override { return PixelSize{outer.width - border.width, outer.height - border.height}; }
  Result<PixelSize> outer_size() override { return PixelSize{outer.width, outer.height}; }
  // Only the corner is filled in; the zero size fields carry nothing, and the size comes from
  // outer_size().
  Result<ScreenRect> outer_position() override { return ScreenRect{outer.x, outer.y, 0, 0}; }
  Result<std::vector<ScreenRect>> monitors() override { return screens; }
  // front() needs at least one screen, so a test that empties the list has to override this and
  // primary_monitor().
  std::optional<ScreenRect> current_monitor() override { return screens.front(); }
  std::optional<ScreenRect> primary_monitor() override { return screens.front(); }
  // A scripted failure returns before anything is recorded, so placed and min_sizes hold
  // successful calls only and stay equally long. A success also moves outer, so the next switch on
  // the same window starts from the frame the last one set.
  Status place(const FramePlan& plan, PixelSize min_size) override {
    if (!place_outcomes.empty()) {
      Status outcome = place_outcomes.front();
      place_outcomes.pop_front();
      if (!outcome) return outcome;
    }
    placed.push_back(plan);
    min_sizes.push_back(min_size);
    outer = plan.outer;
    return {};
  }
};

// One call of the persist hook. focus_active tells whether the frame belongs to Focus Mode or to
// the workspace, and maximized is the state handed over with it.
struct SavedFrame {
  WindowGeometry frame;
  bool focus_active;
  bool maximized;
};

// The three flags are process-wide and outlive a test, so SetUp puts them into a known state. Dark
// starts as true so that a change to false can be seen. The saver's persist hook is replaced by
// one that records into saved, so a test can check each frame handed over without reading a file.
class FocusModeSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    focus_mode_active().store(false);
    focus_mode_blur().store(false);
    focus_mode_dark().store(true);
    auto saver = std::make_shared<FocusFrameSaver>();
    saver->persist = [this](desktop::App&, const WindowGeometry& frame, bool focus_active, bool maximized) {
      saved.push_back({frame, focus_active, maximized});
    };
    app.manage(saver);
  }

  void write_settings(std::string_view text) {
    auto dir = base::app_data_dir();
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller goes on. Opening it truncates an earlier file.
    std::ofstream(*dir / "settings.json") << text;
  }

  desktop::App app{config::build_generated_context(config::embedded_assets())};
  ScriptedWindow window;
  std::vector<SavedFrame> saved;
};

TEST_F(FocusModeSwitch, RefusesBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::string label;
    bool fullscreen;
    WindowGeometry geometry;
    std::string error;
  };
  // Each row breaks one rule and keeps the others. 399.9 is just under the minimum width of 400,
  // and the third row gives an x position without a y.
  const Case cases[] = {
      {"other window", "settings", false, {560, 440, {}, {}}, "Focus Mode belongs to the main window"},
      {"too small", "main", false, {399.9, 440, {}, {}}, "invalid Focus Mode window geometry"},
      {"one position", "main", false, {560, 440, 5.0, {}}, "invalid Focus Mode window geometry"},
      {"full screen", "main", true, {560, 440, {}, {}}, "Exit full screen before changing Focus Mode"},
  };
  for (const auto& c : cases) {
    ScriptedWindow w;
    w.name = c.label;
    w.fullscreen = c.fullscreen;
    // Starting maximised makes an unmaximize() call that comes before the checks visible in the
    // counter.
    w.maximized = true;
    auto result = set_focus_mode(app, w, true, c.geometry, false);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(w.placed.empty()) << c.name;
    EXPECT_EQ(w.unmaximize_calls, 0) << c.name;
    EXPECT_TRUE(w.min_sizes.empty()) << c.name;
  }
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(focus_mode_active().load());
}

TEST_F(FocusModeSwitch, EnteringAnswersAndSavesTheWorkspaceFrame) {
  window.maximized = true;
  auto before = set_focus_mode(app, window, true, {560, 440, {}, {}}, true);
  ASSERT_TRUE(before) << before.error();
  // The inner size is 1284 - 4 by 832 - 32 and the position is that of the outer frame. At scale 1
  // no conversion changes the numbers.
  EXPECT_EQ(*before, (WindowGeometry{1280, 800, 200.0, 100.0}));
  EXPECT_EQ(window.unmaximize_calls, 1);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].frame, *before);
  EXPECT_FALSE(saved[0].focus_active);  // the workspace frame
  // True although the window is no longer maximised by now: the state is read before unmaximize()
  // clears it.
  EXPECT_TRUE(saved[0].maximized);
  ASSERT_EQ(window.placed.size(), 1u);
  // No position was asked for, so the new frame is centred on the old one. With borders it
  // measures 560 + 4 by 440 + 32, which gives offsets of (1284 - 564) / 2 = 360 and (832 - 472) /
  // 2 = 180.
  EXPECT_EQ(window.placed[0], (FramePlan{{200 + 360, 100 + 180, 564, 472}, {560, 440}}));
  ASSERT_FALSE(window.min_sizes.empty());
  EXPECT_EQ(window.min_sizes.front(), (PixelSize{400, 300}));
  EXPECT_TRUE(focus_mode_active().load());
  EXPECT_TRUE(focus_mode_blur().load());  // no backdrop on X11, but the flag follows the request

  // Entering again: the Focus Mode frame is the frame before, saved into the Focus Mode section.
  auto again = set_focus_mode(app, window, true, {600, 450, 10.0, 20.0}, false);
  ASSERT_TRUE(again) << again.error();
  // The frame set by the first call, at 200 + 360 and 100 + 180. The 600 x 450 just requested is
  // the new frame, not the answer.
  EXPECT_EQ(*again, (WindowGeometry{560, 440, 560.0, 280.0}));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[1].focus_active);
  // The first entry already unmaximised the window, so there is nothing left to remember here.
  EXPECT_FALSE(saved[1].maximized);
  EXPECT_FALSE(focus_mode_blur().load());
}

TEST_F(FocusModeSwitch, LeavingEnlargesTheFrameAndMaximisesAgainWhenStored) {
  write_settings(R"({"application":{},"prompter":{"workspaceMaximized":true},"shortcuts":{}})");
  // A real entry comes first, so the flag is on and the frame before leaving is known.
  ASSERT_TRUE(set_focus_mode(app, window, true, {560, 440, 100.0, 100.0}, false));
  auto before = set_focus_mode(app, window, false, {600, 400, 100.0, 100.0}, true);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, (WindowGeometry{560, 440, 100.0, 100.0}));
  // The requested 600 x 400 is raised to the workspace minimum of 800 x 520, and the borders make
  // that 804 x 552. The position stays at 100, 100.
  EXPECT_EQ(window.placed.back(), (FramePlan{{100, 100, 804, 552}, {800, 520}}));
  EXPECT_EQ(window.min_sizes.back(), (PixelSize{800, 520}));
  // The call comes from workspaceMaximized in the settings; the window itself was not maximised
  // when it entered Focus Mode.
  EXPECT_EQ(window.maximize_calls, 1);
  EXPECT_FALSE(focus_mode_active().load());
  EXPECT_TRUE(focus_mode_blur().load());
}

TEST_F(FocusModeSwitch, LeavingDoesNotMaximiseWithoutTheStoredFlagOrWithUnreadableSettings) {
  for (const char* settings : {R"({"application":{},"prompter":{},"shortcuts":{}})", "{ not json"}) {
    ScriptedWindow w;
    // A successful leave clears the flag, so each pass has to set it again.
    focus_mode_active().store(true);
    write_settings(settings);
    // Unreadable settings cost only the maximising; leaving still succeeds.
    ASSERT_TRUE(set_focus_mode(app, w, false, {800, 520, {}, {}}, false)) << settings;
    EXPECT_EQ(w.maximize_calls, 0) << settings;
  }
}

TEST_F(FocusModeSwitch, AFailedFrameChangeIsRolledBackAndLeavesTheFlags) {
  // One failure for two place() calls: the move fails, then the restore finds the queue empty and
  // succeeds.
  window.place_outcomes = {fail("move refused")};
  auto result = set_focus_mode(app, window, true, {560, 440, 900.0, 400.0}, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "move refused");
  // The restore put back the frame the window had, with the normal minimum size.
  ASSERT_EQ(window.placed.size(), 1u);
  EXPECT_EQ(window.placed[0], (FramePlan{{200, 100, 1284, 832}, {1280, 800}}));
  EXPECT_EQ(window.min_sizes.back(), (PixelSize{800, 520}));
  EXPECT_FALSE(focus_mode_active().load());
  // Blur was requested, but the flags change only after the frame change has succeeded.
  EXPECT_FALSE(focus_mode_blur().load());
  EXPECT_EQ(saved.size(), 1u);  // the frame saved before the change stays saved

  ScriptedWindow both;
  // The second failure hits the restore, and the answer then joins both messages.
  both.place_outcomes = {fail("move refused"), fail("window gone")};
  result = set_focus_mode(app, both, true, {560, 440, {}, {}}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "move refused; could not restore window: window gone");
  EXPECT_FALSE(focus_mode_active().load());
}

TEST_F(FocusModeSwitch, AFrameWithoutMonitorsFailsAndIsRolledBack) {
  // Working out a frame needs a monitor, so the change and the restore both fail before place() is
  // reached. That is why the same message appears twice and placed stays empty.
  struct NoMonitors final : ScriptedWindow {
    std::optional<ScreenRect> current_monitor() override { return std::nullopt; }
    std::optional<ScreenRect> primary_monitor() override { return std::nullopt; }
  } lonely;
  lonely.screens.clear();
  auto result = set_focus_mode(app, lonely, true, {560, 440, {}, {}}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No monitor available for Focus Mode; could not restore window: "
                            "No monitor available for Focus Mode");
  EXPECT_TRUE(lonely.placed.empty());
  EXPECT_FALSE(focus_mode_active().load());
}

TEST_F(FocusModeSwitch, ThemeAppearanceAndFade) {
  // Theme: main only; the flag follows every call.
  EXPECT_EQ(set_focus_mode_theme(app, "about", false).error(), "Focus Mode belongs to the main window");
  // The refused call asked for false, so a flag that is still true shows that nothing was stored.
  EXPECT_TRUE(focus_mode_dark().load());
  EXPECT_TRUE(set_focus_mode_theme(app, "main", false));
  EXPECT_FALSE(focus_mode_dark().load());
  EXPECT_TRUE(set_focus_mode_theme(app, "main", false));

  // Appearance outside Focus Mode stores nothing, not even the flag.
  EXPECT_TRUE(set_focus_mode_appearance(window, true));
  EXPECT_FALSE(focus_mode_blur().load());
  // Set by hand: the appearance call looks at this flag and needs no earlier switch.
  focus_mode_active().store(true);
  EXPECT_TRUE(set_focus_mode_appearance(window, true));
  EXPECT_TRUE(focus_mode_blur().load());
  ScriptedWindow other;
  other.name = "settings";
  EXPECT_EQ(set_focus_mode_appearance(other, false).error(), "Focus Mode belongs to the main window");
  // Refused even with Focus Mode on, and the request for false left the flag as it was.
  EXPECT_TRUE(focus_mode_blur().load());

  // Fade: false for the workspace, refused elsewhere.
  EXPECT_EQ(fade_main_window("main", 250, true), Result<bool>(false));
  // The label decides: both fade directions get the same refusal.
  EXPECT_EQ(fade_main_window("settings", 0, false).error(), "Focus Mode belongs to the main window");
  EXPECT_EQ(fade_main_window("about", 0, true).error(), "Focus Mode belongs to the main window");
}

}  // namespace
