// Stealth, the cloak and Focus Mode on real windows of a private display with a window manager: the
// taskbar and pager hints as other programs read them (_NET_WM_STATE through Xlib), their return
// after the window was hidden and shown, the cloak covering a window's page, app_status, and the
// Focus Mode commands resizing the workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/modes/focus_mode.hpp"
#include "app/modes/modes_commands.hpp"
#include "app/modes/stealth.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop_plugins/call_helpers.hpp"
#include "support/main_loop.hpp"
#include "support/window_pixels.hpp"

// Last: Xlib's macros (Status, Bool, None) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace tolvek;
using desktop::testing::route;
using ::testing::HasSubstr;

// Each test gets its own App and its own X connection beside the one GTK holds, so the checks read
// what the X server has and not what the toolkit believes. Window managers act on requests later,
// which is why the tests poll through run_until instead of comparing right after a call.
class StealthWindows : public ::testing::Test {
 protected:
  // gtk_init_check reports a display that cannot be opened as false, where gtk_init would end the
  // process, so the suite fails with an assertion. The thread is marked here because this same
  // thread later runs the test bodies and the main loop.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::mark_main_thread();
  }

  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(app.add_commands(table.entries()));
    // The flag is reached through a free function and not through app, so a value left by an
    // earlier test in this process would otherwise carry over.
    app::focus_mode_active().store(false);
  }

  // GoogleTest runs this even after a failed assertion in SetUp, hence the check of display. The
  // main loop has to run until no label is left, so that one test's windows are gone before the
  // next test opens windows with the same labels.
  void TearDown() override {
    for (const auto& label : app.window_labels()) app.window(label)->destroy();
    run_until([&] { return app.window_labels().empty(); });
    if (display) XCloseDisplay(display);
  }

  // Returns whether the condition was met within the limit. Passing a condition that is always
  // false turns it into a plain pause in which the main loop still runs.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return tolvek::test::run_main_loop_until(done, limit);
  }

  // Gives nullptr when the creation fails, which the callers stop on. A window that was created
  // but does not become viewable in time is still returned, with the failure recorded under its
  // label.
  std::shared_ptr<desktop::Window> open(const std::string& label, int width = 900, int height = 640) {
    config::WindowConfig config;
    config.label = label;
    config.title = "Stealth " + label;
    config.url = "index.html";
    config.width = width;
    config.height = height;
    auto window = app.create_window(config);
    EXPECT_TRUE(window) << window.error();
    if (!window) return nullptr;
    EXPECT_TRUE(run_until([&] { return mapped(**window); })) << label;
    return *window;
  }

  // IsViewable asks for more than a mapped window: its ancestors must be mapped too, which counts
  // when a window manager has put the window into a frame. An id of zero means there is no X
  // window to ask about yet.
  bool mapped(desktop::Window& window) {
    const auto id = window.x11_window();
    if (!id) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, id, &attributes)) return false;
    return attributes.map_state == IsViewable;
  }

  // The atoms of the window's _NET_WM_STATE, as a taskbar reads them.
  std::set<std::string> wm_state(desktop::Window& window) {
    std::set<std::string> out;
    const auto id = window.x11_window();
    if (!id) return out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    // The length of 64 counts 32-bit units, so up to 64 atoms are read from offset 0, and False
    // leaves the property in place. A property that is not set also returns Success, so the data
    // pointer is tested as well.
    if (XGetWindowProperty(display, id, property, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining, &data) ==
            Success &&
        data) {
      // Xlib hands out items of format 32 as an array of C longs, also where a long has 64 bits.
      // Atom is an unsigned long, so the cast steps through the array correctly; a 32-bit integer
      // type would not.
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        if (char* name = XGetAtomName(display, atoms[i])) {
          // The set takes a copy of the name before XFree releases Xlib's string.
          out.insert(name);
          XFree(name);
        }
      }
      XFree(data);
    }
    return out;
  }

  bool hidden_from_taskbar(desktop::Window& window) {
    auto state = wm_state(window);
    return state.contains("_NET_WM_STATE_SKIP_TASKBAR") && state.contains("_NET_WM_STATE_SKIP_PAGER");
  }
  // Not the opposite of hidden_from_taskbar: with just one of the two hints set, both functions
  // return false. A change applied by half therefore satisfies neither wait.
  bool on_taskbar(desktop::Window& window) {
    auto state = wm_state(window);
    return !state.contains("_NET_WM_STATE_SKIP_TASKBAR") && !state.contains("_NET_WM_STATE_SKIP_PAGER");
  }

  Display* display = nullptr;
  desktop::App app{desktop::testing::app_context()};
  desktop::CommandTable table{app::modes_commands()};
};

TEST_F(StealthWindows, HintsFollowTheSettingOnEveryWindowAndSurviveHideAndShow) {
  auto main = open("main");
  auto settings = open("settings", 634, 620);
  ASSERT_TRUE(main && settings);
  // Both windows must first be seen without the hints, so that the hints found later come from the
  // call below.
  ASSERT_TRUE(run_until([&] { return on_taskbar(*main) && on_taskbar(*settings); }));

  records::ApplicationSettings on;
  on.stealth_mode = true;
  auto applied = app::apply_stealth_to_windows(app, on);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(run_until([&] { return hidden_from_taskbar(*main) && hidden_from_taskbar(*settings); }))
      << "main: " << wm_state(*main).size() << " atoms";

  // A hidden and shown window gets its hints again.
  main->hide();
  // Without waiting for the unmapping, the check after show() could be met by the window as it was
  // before hide().
  ASSERT_TRUE(run_until([&] { return !mapped(*main); }));
  main->show();
  ASSERT_TRUE(run_until([&] { return mapped(*main); }));
  // A window manager drops _NET_WM_STATE when a window is withdrawn. No apply call stands between
  // hide and show, so the hints must be set again by the window itself.
  EXPECT_TRUE(run_until([&] { return hidden_from_taskbar(*main); }));

  records::ApplicationSettings off;
  off.stealth_mode = false;
  ASSERT_TRUE(app::apply_stealth_to_windows(app, off));
  EXPECT_TRUE(run_until([&] { return on_taskbar(*main) && on_taskbar(*settings); }));
}

// The setting works on taskbar and pager hints. With it switched on, the status must still answer
// false for contentProtected and captureShowsBlankWindow, so that nobody takes a hidden taskbar
// entry for protection from screen capture.
TEST_F(StealthWindows, AppStatusNeverClaimsCaptureProtection) {
  auto main = open("main");
  ASSERT_TRUE(main);
  records::ApplicationSettings on;
  on.stealth_mode = true;
  ASSERT_TRUE(app::apply_stealth_to_windows(app, on));
  auto status = route(app, "app_status", "main");
  EXPECT_TRUE(status.ok);
  auto value = boost::json::parse(status.json);
  EXPECT_EQ(value.at("platform"), "linux");
  EXPECT_EQ(value.at("contentProtected"), false);
  EXPECT_EQ(value.at("focusable"), true);
  EXPECT_EQ(value.at("windowsBackdrop"), false);
  EXPECT_EQ(value.at("captureShowsBlankWindow"), false);
}

TEST_F(StealthWindows, ACloakedWindowCoversItsPageUntilUncloaked) {
  auto window = open("about", 320, 270);
  ASSERT_TRUE(window);
  GdkScreen* screen = gdk_screen_get_default();
  if (gdk_screen_is_composited(screen)) GTEST_SKIP() << "a compositor cloaks by opacity";
  // The colouring is repeated at each check until the page's colour is seen, so the first attempt
  // may come before the page is ready. From here on the pixels tell cover and page apart.
  ASSERT_TRUE(run_until([&] {
    test::colour_cover_and_page(*window);
    return test::shows_page(*window);
  }));

  ASSERT_TRUE(app::set_window_cloaked(*window, true));
  ASSERT_TRUE(run_until([&] { return test::shows_cover(*window); }));
  EXPECT_TRUE(mapped(*window));  // kept on the display, so that its page keeps painting
  // Visible and cloaked are separate states: a covered window reports true for both.
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_cloaked());
  window->show();  // a show while cloaked keeps the cover
  window->set_focus();
  // A condition that is never true makes this a pause of one second. It gives the show and the
  // focus time to take effect, so a cover lifted late would still be noticed.
  run_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(test::shows_cover(*window));

  ASSERT_TRUE(app::set_window_cloaked(*window, false));
  EXPECT_TRUE(run_until([&] { return test::shows_page(*window); })) << test::describe_shown(*window);

  // Hidden while cloaked: uncloaking does not show it, and a later show shows the page.
  ASSERT_TRUE(app::set_window_cloaked(*window, true));
  window->hide();
  ASSERT_TRUE(app::set_window_cloaked(*window, false));
  // Checked at once, the window would pass as unmapped even if the uncloaking were about to show
  // it.
  run_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(mapped(*window));
  EXPECT_FALSE(window->is_visible());
  window->show();
  EXPECT_TRUE(run_until([&] { return test::shows_page(*window); })) << test::describe_shown(*window);
}

TEST_F(StealthWindows, ANewWindowIsCloakedUntilTheFallbackAndFollowsTheStoredStealth) {
  auto data = app.app_data_dir();
  ASSERT_TRUE(data);
  std::filesystem::create_directories(*data);
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the settings are read. apply_new_window_stealth is given no settings and has to take the state
  // from this file.
  std::ofstream(*data / "settings.json") << R"({"application":{"stealthMode":true},"prompter":{},"shortcuts":{}})";
  auto window = open("settings", 634, 620);
  ASSERT_TRUE(window);
  ASSERT_TRUE(app::apply_new_window_stealth(app, *window));
  EXPECT_TRUE(run_until([&] { return hidden_from_taskbar(*window); }));

  // The hints have been checked by now, so a composited screen skips just the part that looks at
  // pixels.
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor cloaks by opacity";
  ASSERT_TRUE(run_until([&] {
    test::colour_cover_and_page(*window);
    return test::shows_page(*window);
  }));
  // Taken before the cloak is asked for, so the time measured below cannot come out shorter than
  // the fallback's real delay.
  const auto start = std::chrono::steady_clock::now();
  app::cloak_with_reveal_fallback(app, window);
  // Ends at the sight of the cover or 2.5 seconds after the start, so a cover missed between two
  // checks does not hold the test for the whole minute.
  EXPECT_TRUE(run_until([&] {
    return test::shows_cover(*window) || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500);
  }));
  // Nobody reveals the page: the fallback uncloaks it, not before its delay.
  EXPECT_TRUE(run_until([&] { return !window->is_cloaked() && test::shows_page(*window); }))
      << test::describe_shown(*window);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(app::kRevealFallbackMs));
  EXPECT_FALSE(window->is_cloaked());
  EXPECT_TRUE(hidden_from_taskbar(*window));
}

TEST_F(StealthWindows, FocusModeCommandsResizeTheWorkspaceOnly) {
  auto main = open("main", 1000, 700);
  auto settings = open("settings", 634, 620);
  ASSERT_TRUE(main && settings);
  // The command answers with the size it finds, so the window must have reached 1000 x 700 before
  // Focus Mode is entered.
  ASSERT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{1000, 700}; }));

  boost::json::value enter = boost::json::parse(
      R"({"active":true,"blur":true,"geometry":{"width":560,"height":440,"transparency":30,"darkMode":true,"blur":true}})");
  auto entered = route(app, "set_workspace_focus_mode", "main", enter);
  ASSERT_TRUE(entered.ok) << entered.json;
  auto before = boost::json::parse(entered.json);
  // The answer is the geometry from before the change, 1000 x 700, and not the requested 560 x
  // 440. Boost.JSON does not hold a double equal to an integer, so the sizes must arrive as
  // floating-point numbers.
  EXPECT_EQ(before.at("width"), 1000.0);
  EXPECT_EQ(before.at("height"), 700.0);
  EXPECT_TRUE(before.at("positionX").is_number());
  EXPECT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{560, 440}; }))
      << main->inner_size().width << "x" << main->inner_size().height;
  // Asked from the other window the answer is still true: the state belongs to the app and not to
  // the calling window.
  EXPECT_EQ(route(app, "get_workspace_focus_mode", "settings").json, "true");

  auto refused = route(app, "set_workspace_focus_mode", "settings", enter);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Focus Mode belongs to the main window\"");
  EXPECT_EQ(settings->inner_size(), (desktop::Size{634, 620}));

  // Leaving requires the geometry too, and enlarges 600 x 400 to 800 x 520.
  auto no_geometry = route(app, "set_workspace_focus_mode", "main", boost::json::parse(R"({"active":false,"blur":false})"));
  EXPECT_FALSE(no_geometry.ok);
  EXPECT_THAT(no_geometry.json, HasSubstr("geometry"));
  auto left = route(app, "set_workspace_focus_mode", "main",
                    boost::json::parse(R"({"active":false,"blur":false,"geometry":{"width":600,"height":400}})"));
  ASSERT_TRUE(left.ok) << left.json;
  // Again the size before the change: 560 from Focus Mode, neither the 600 sent nor the 800 that
  // results.
  EXPECT_EQ(boost::json::parse(left.json).at("width"), 560.0);
  EXPECT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{800, 520}; }))
      << main->inner_size().width << "x" << main->inner_size().height;
  EXPECT_EQ(route(app, "get_workspace_focus_mode", "main").json, "false");

  // Theme, appearance and fade act for the workspace only.
  EXPECT_EQ(route(app, "set_workspace_focus_theme", "main", boost::json::parse(R"({"dark":false})")).json, "null");
  EXPECT_EQ(route(app, "set_workspace_focus_theme", "settings", boost::json::parse(R"({"dark":true})")).json,
            "\"Focus Mode belongs to the main window\"");
  EXPECT_EQ(route(app, "set_workspace_focus_appearance", "main", boost::json::parse(R"({"blur":true})")).json, "null");
  struct Fade {
    const char* window;
    const char* args;
    bool ok;
    std::string answer;
  };
  // The duration must fit 32 unsigned bits: 4294967295 is taken, while 4294967296 and -1 are
  // refused. The case with two bad arguments is answered with `visible`, so that one is checked
  // first. The settings case has valid arguments, which leaves the window as the reason for its
  // refusal.
  const Fade fades[] = {
      {"main", R"({"visible":true,"durationMs":0})", true, "false"},
      {"main", R"({"visible":false,"durationMs":4294967295})", true, "false"},
      {"main", R"({"visible":true,"durationMs":4294967296})", false, "invalid args `durationMs`"},
      {"main", R"({"visible":true,"durationMs":-1})", false, "invalid args `durationMs`"},
      {"main", R"({"durationMs":"x"})", false, "invalid args `visible`"},
      {"settings", R"({"visible":true,"durationMs":0})", false, "Focus Mode belongs to the main window"},
  };
  for (const auto& f : fades) {
    auto answer = route(app, "fade_workspace_window", f.window, boost::json::parse(f.args));
    EXPECT_EQ(answer.ok, f.ok) << f.args;
    EXPECT_THAT(answer.json, HasSubstr(f.answer)) << f.args;
  }
}

TEST_F(StealthWindows, TheWorkspaceProfileGivesTheNormalFormAndTheStoredStealthState) {
  auto data = app.app_data_dir();
  ASSERT_TRUE(data);
  std::filesystem::create_directories(*data);
  std::ofstream(*data / "settings.json") << R"({"application":{"stealthMode":true},"prompter":{},"shortcuts":{}})";
  auto main = open("main", 640, 480);
  auto about = open("about", 320, 270);
  ASSERT_TRUE(main && about);

  EXPECT_EQ(app::apply_workspace_window_profile(app, *about, false, 900, 700, false, {}, {}).error(),
            "workspace geometry belongs to the main window");
  EXPECT_EQ(about->inner_size(), (desktop::Size{320, 270}));

  // Too small, and a saved corner far off every monitor: enlarged to the minimum and centred.
  ASSERT_TRUE(app::apply_workspace_window_profile(app, *main, true, 700.4, 300, false, 90000.0, 90000.0));
  EXPECT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{800, 520}; }))
      << main->inner_size().width << "x" << main->inner_size().height;
  EXPECT_TRUE(run_until([&] {
    auto state = wm_state(*main);
    return state.contains("_NET_WM_STATE_ABOVE") && state.contains("_NET_WM_STATE_SKIP_TASKBAR");
  }));
  const auto corner = main->outer_position();
  // The exact centre depends on the monitor, so the bound of 2000 shows just that the saved 90000
  // was given up.
  EXPECT_LT(corner.x, 2000);
  EXPECT_LT(corner.y, 2000);

  // A size of its own, unpinned; Stealth now off in the settings.
  std::ofstream(*data / "settings.json") << R"({"application":{"stealthMode":false},"prompter":{},"shortcuts":{}})";
  // The settings are read again at this call: the taskbar hint goes because the file changed, the
  // pin because the argument did.
  ASSERT_TRUE(app::apply_workspace_window_profile(app, *main, false, 1000, 640, true, {}, {}));
  EXPECT_TRUE(run_until([&] { return main->inner_size() == desktop::Size{1000, 640}; }));
  EXPECT_TRUE(run_until([&] {
    auto state = wm_state(*main);
    return !state.contains("_NET_WM_STATE_ABOVE") && !state.contains("_NET_WM_STATE_SKIP_TASKBAR");
  }));

  // An unreadable settings file ends the profile with the read error.
  std::ofstream(*data / "settings.json") << "{ not json";
  EXPECT_FALSE(app::apply_workspace_window_profile(app, *main, false, 1000, 640, false, {}, {}));
}

}  // namespace
