// Settings and About: created off the main thread, hidden until their page presents, sized, owned
// and themed as the settings say.
#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/window_presentation.hpp"
#include "app_windows/window_fixture.hpp"
#include "support/window_pixels.hpp"

#include <thread>

// Xlib last: its macros (Status, None, Bool) would clash with the names above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool

namespace {

using namespace tolvek;
using test::json::value;

class AuxiliaryWindows : public test::WindowTest {
 protected:
  // The minimum size the window manager is told about.
  static std::optional<desktop::Size> minimum_size(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(gdk_x11_display_get_xdisplay(gdk_display_get_default()), gdk_x11_window_get_xid(gdk),
                           &hints, &supplied) ||
        !(hints.flags & PMinSize))
      return std::nullopt;
    return desktop::Size{hints.min_width, hints.min_height};
  }

  // The window functions the window asks its manager to offer (the Motif hints that window managers
  // such as xfwm4, mutter and KWin follow; openbox keeps its buttons whatever they say).
  enum : unsigned long { resize = 2, move = 4, minimise = 8, maximise = 16, close = 32 };
  static std::optional<unsigned long> window_functions(desktop::Window& window) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window.x11_window(), hints, 0, 5, False, hints, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
      return std::nullopt;
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    std::optional<unsigned long> functions;
    if (count >= 2 && (values[0] & 1)) functions = values[1];
    XFree(data);
    return functions;
  }
};

TEST_F(AuxiliaryWindows, SettingsIsOwnedByTheWorkspaceAndShowsItsPageOnlyWhenItReveals) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_TRUE(settings->page_uri().ends_with("/index.html?view=settings")) << settings->page_uri();
  GtkWindow* native = toplevel("Tolvek Settings");
  ASSERT_TRUE(native);
  EXPECT_EQ(gtk_window_get_transient_for(native), toplevel("Tolvek"));
  EXPECT_TRUE(gtk_window_get_resizable(native));
  EXPECT_FALSE(settings->is_visible());
  EXPECT_FALSE(settings->is_mapped());
  test::colour_cover_and_page(*settings);

  EXPECT_EQ(page_call("settings", "present_auxiliary_window").at("status"), value(200));
  drain_main();
  EXPECT_TRUE(settings->is_visible());
  // Mapped at once, its page covered until the reveal step (or the fallback, on a machine so slow
  // that it comes first).
  EXPECT_TRUE(run_until([&] { return test::shows_cover(*settings) || !settings->is_cloaked(); }));
  EXPECT_EQ(page_call("settings", "reveal_auxiliary_window").at("status"), value(200));
  ASSERT_TRUE(run_until([&] { return test::shows_page(*settings); }));
  EXPECT_EQ(settings->inner_size(), (desktop::Size{634, 620}));
  EXPECT_EQ(minimum_size(native), (desktop::Size{560, 520}));
  // Resizable and minimisable, with a close button but no maximise.
  EXPECT_EQ(window_functions(*settings), resize | move | minimise | close);

  // Asked again at the account tab: the open window hears about it and is not reloaded.
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, true); }));
  EXPECT_EQ(count_events("settings", "settings-account-requested", value(nullptr)), 1u);
  EXPECT_TRUE(settings->page_uri().ends_with("/index.html?view=settings"));
  EXPECT_EQ(app.window("settings"), settings);
  // Asked at the default tab: only brought forward.
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  EXPECT_EQ(count_events("settings", "settings-account-requested", value(nullptr)), 1u);
}

TEST_F(AuxiliaryWindows, SettingsOpensAtTheAccountTabWhenAsked) {
  auto main = open_main();
  ASSERT_TRUE(main);
  EXPECT_EQ(page_call("main", "open_account_settings_window"), (value{{"status", 200}, {"body", nullptr}}));
  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_TRUE(settings->page_uri().ends_with("/index.html?view=settings&tab=account")) << settings->page_uri();
}

TEST_F(AuxiliaryWindows, SettingsWithoutTheWorkspaceFailsAndCreatesNothing) {
  auto opened = off_main([&] { return app::request_settings_window(app, false); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not find Tolvek's main window");
  EXPECT_TRUE(app.window_labels().empty());
}

TEST_F(AuxiliaryWindows, TwoRequestsOpenOneAboutWhichUncoversItselfWithoutAReveal) {
  auto first = std::async(std::launch::async, [&] { return app::show_about_window(app); });
  auto second = std::async(std::launch::async, [&] { return app::show_about_window(app); });
  ASSERT_TRUE(run_until([&] {
    return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"about"});
  auto about = app.window("about");
  GtkWindow* native = toplevel("About Tolvek");
  ASSERT_TRUE(native);
  EXPECT_EQ(gtk_window_get_transient_for(native), nullptr);
  EXPECT_FALSE(gtk_window_get_resizable(native));
  // The second request showed the existing window before its page presented.
  ASSERT_TRUE(page_ready("about"));
  test::colour_cover_and_page(*about);

  EXPECT_EQ(page_call("about", "present_auxiliary_window").at("status"), value(200));
  const auto presented = std::chrono::steady_clock::now();
  drain_main();
  // Covered meanwhile (unless this machine is so slow that the fallback has already come).
  EXPECT_TRUE(run_until([&] {
    return test::shows_cover(*about) || std::chrono::steady_clock::now() - presented > std::chrono::milliseconds(2500);
  }));
  // No reveal step: the cloak gives way after 3 seconds.
  ASSERT_TRUE(run_until([&] { return test::shows_page(*about); }));
  EXPECT_GE(std::chrono::steady_clock::now() - presented, std::chrono::milliseconds(2900));
  EXPECT_EQ(about->inner_size(), (desktop::Size{320, 270}));
  // Only a close button: neither minimise nor maximise.
  EXPECT_EQ(window_functions(*about), move | close);
}

TEST_F(AuxiliaryWindows, UnreadableSettingsKeepAboutClosed) {
  write_settings("{ not json");
  auto opened = off_main([&] { return app::show_about_window(app); });
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  EXPECT_TRUE(app.window_labels().empty());
}

TEST_F(AuxiliaryWindows, ThemeDecidesThePalette) {
  // No main window: anything but "light" is dark.
  EXPECT_TRUE(app::window_theme_is_dark(app, "system"));
  EXPECT_TRUE(app::window_theme_is_dark(app, "dark"));
  EXPECT_FALSE(app::window_theme_is_dark(app, "light"));
  auto main = open_main();
  ASSERT_TRUE(main);
  // With a main window, "system" and unknown values follow its theme.
  main->set_theme(desktop::Theme::light);
  EXPECT_FALSE(app::window_theme_is_dark(app, "system"));
  EXPECT_FALSE(app::window_theme_is_dark(app, "solarized"));
  main->set_theme(desktop::Theme::dark);
  EXPECT_TRUE(app::window_theme_is_dark(app, "system"));
  EXPECT_FALSE(app::window_theme_is_dark(app, "light"));
  EXPECT_EQ(app::dark_palette, (app::Palette{30, 30, 30, 255}));
  EXPECT_EQ(app::light_palette, (app::Palette{255, 255, 255, 255}));
}

}  // namespace

// Settings made ahead of a request boots its page hidden: its present step only marks it ready, and
// the request shows that same page without loading it again.
TEST_F(AuxiliaryWindows, SettingsMadeAheadStaysHiddenUntilARequestShowsItsBootedPage) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app); }));
  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_EQ(gtk_window_get_transient_for(toplevel("Tolvek Settings")), toplevel("Tolvek"));
  EXPECT_TRUE(app::settings_held_for_request(app, *settings));
  // Asked for again while it waits: the same window.
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app); }));
  EXPECT_EQ(app.window("settings"), settings);

  EXPECT_EQ(page_call("settings", "present_auxiliary_window").at("status"), value(200));
  drain_main();
  EXPECT_FALSE(settings->is_visible());

  const std::string page = settings->page_uri();
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, false); }));
  EXPECT_TRUE(run_until([&] { return settings->is_mapped(); }));
  EXPECT_FALSE(app::settings_held_for_request(app, *settings));
  EXPECT_EQ(settings->page_uri(), page);
  EXPECT_EQ(app.window("settings"), settings);
  // Covered until its page reveals itself.
  EXPECT_EQ(page_call("settings", "reveal_auxiliary_window").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return !settings->is_cloaked(); }));
  EXPECT_EQ(count_events("settings", "settings-account-requested", value(nullptr)), 0u);
}

// A request that comes while the page made ahead still boots: the page's present shows it, and a
// request for the account tab is told again then, for a page that subscribed only meanwhile.
TEST_F(AuxiliaryWindows, SettingsTakenBeforeItsPageIsReadyShowsAtItsPresent) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app); }));
  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(page_ready("settings"));
  ASSERT_TRUE(off_main([&] { return app::request_settings_window(app, true); }));
  EXPECT_FALSE(settings->is_visible());
  EXPECT_EQ(count_events("settings", "settings-account-requested", value(nullptr)), 1u);

  EXPECT_EQ(page_call("settings", "present_auxiliary_window").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return settings->is_mapped(); }));
  EXPECT_EQ(count_events("settings", "settings-account-requested", value(nullptr)), 2u);
  // Once shown, it is an open window like any other: no longer dropped when unused.
  EXPECT_FALSE(app::settings_held_for_request(app, *settings));
}

TEST_F(AuxiliaryWindows, SettingsMadeAheadThatNoRequestTakesIsDestroyed) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app, std::chrono::milliseconds(300)); }));
  ASSERT_TRUE(app.window("settings"));
  EXPECT_TRUE(run_until([&] { return !app.window("settings"); }));
  // The next approach makes a new one.
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app); }));
  auto again = app.window("settings");
  ASSERT_TRUE(again);
  EXPECT_TRUE(app::settings_held_for_request(app, *again));
}

// A request that comes while an unused Settings is being dropped (its holding ended, its window not
// yet destroyed on the main thread) still ends with a Settings window shown.
TEST_F(AuxiliaryWindows, SettingsRequestedWhileTheUnusedOneIsDroppedOpensANewOne) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(off_main([&] { return app::prepare_settings_window(app); }));
  auto unused = app.window("settings");
  ASSERT_TRUE(unused);
  ASSERT_TRUE(app::renew_prepared_settings(app, *unused, std::chrono::milliseconds(100)));

  // The main loop stands still, so the destruction the drop asks for cannot run yet.
  const auto until = [](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    return done();
  };
  ASSERT_TRUE(until([&] { return !app::settings_held_for_request(app, *unused); }));
  // A drop that keeps the window lock until the window is unregistered makes the request wait for the
  // main loop; one that does not lets the request answer before the window goes.
  const bool drop_holds_lock = !app::auxiliary_window_lock().try_lock();
  if (!drop_holds_lock) app::auxiliary_window_lock().unlock();
  auto request = std::async(std::launch::async, [&] { return app::request_settings_window(app, false); });
  const auto answered = [&] { return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  if (!drop_holds_lock) {
    ASSERT_TRUE(until(answered));
  }
  ASSERT_TRUE(run_until(answered));
  ASSERT_TRUE(request.get());
  drain_main();

  auto settings = app.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings, unused);
  ASSERT_TRUE(page_ready("settings"));
  EXPECT_EQ(page_call("settings", "present_auxiliary_window").at("status"), value(200));
  EXPECT_TRUE(run_until([&] { return settings->is_mapped(); }));
}
