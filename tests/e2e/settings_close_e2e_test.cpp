// The real program under Xvfb and openbox: a change made in Settings just before the window manager
// closes the window is saved, because the Settings page handles the close itself (it saves, then
// destroys its window).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/app_paths.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/x11_windows.hpp"

// Xlib last: its macros (Status, None, Bool) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using tolvek::test::DesktopSession;
namespace json = boost::json;
using namespace std::chrono_literals;

// The top-level the window manager manages under that title, or 0. (The shared reader ignores the
// errors of a window that goes away while the list is read.)
unsigned long managed_window(const std::string& title) {
  auto windows = tolvek::test::managed_windows();
  if (!windows) return 0;
  for (const auto& window : *windows)
    if (window.title == title) return window.id;
  return 0;
}

// The window manager's close, as its close button does it: _NET_CLOSE_WINDOW to the root window,
// which makes the manager send WM_DELETE_WINDOW to the program.
void close_through_window_manager(Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or task bar: the user's own request
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

std::optional<json::value> stored_settings() {
  auto dir = tolvek::base::app_data_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "settings.json");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code error;
  auto parsed = json::parse(text.str(), error);
  if (error) return std::nullopt;
  return parsed;
}

std::string stored_theme() {
  auto settings = stored_settings();
  if (!settings || !settings->is_object()) return "";
  const auto* application = settings->as_object().if_contains("application");
  if (!application || !application->is_object()) return "";
  const auto* theme = application->as_object().if_contains("theme");
  return theme && theme->is_string() ? std::string(theme->as_string()) : "";
}

template <typename F>
bool eventually(F done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(SettingsClose, AChangeMadeJustBeforeTheWindowManagerClosesSettingsIsSaved) {
  auto started = DesktopSession::start();
  ASSERT_TRUE(started) << started.error();
  auto& s = **started;
  ASSERT_TRUE(s.wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_BRIDGE__?.bridge;", 60s));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);

  // The workspace opens Settings, as its menu does.
  auto opened = s.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__TOLVEK_BRIDGE__.bridge.invoke("open_settings_window").then(() => done("ok"), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(*opened, json::value("ok"));
  const std::string main_handle = s.command("GET", "/window").value_or(json::value("")).as_string().c_str();
  std::string settings_handle;
  ASSERT_TRUE(eventually([&] {
    auto handles = s.command("GET", "/window/handles");
    if (!handles || !handles->is_array()) return false;
    for (const auto& h : handles->as_array())
      if (h.is_string() && h.as_string() != main_handle) settings_handle = h.as_string().c_str();
    return !settings_handle.empty();
  }));
  ASSERT_TRUE(s.command("POST", "/window", json::object{{"handle", settings_handle}}));
  ASSERT_TRUE(s.wait_until("return location.search.includes('view=settings') && "
                           "document.querySelectorAll('.settings-application-pane .app-segmented button').length === 3;",
                           60s));
  // Shown (the page presented itself) and managed by the window manager.
  unsigned long settings_window = 0;
  ASSERT_TRUE(eventually([&] { return (settings_window = managed_window("Tolvek Settings")) != 0; }));
  ASSERT_NE(stored_theme(), "dark");

  // Dark appearance, and at once the close button.
  auto clicked = s.execute(R"JS(
    const dark = document.querySelectorAll(".settings-application-pane .app-segmented button")[2];
    dark.click();
    return true;
  )JS");
  ASSERT_TRUE(clicked) << clicked.error();
  close_through_window_manager(display, settings_window);

  EXPECT_TRUE(eventually([&] { return managed_window("Tolvek Settings") == 0; }))
      << "Settings is still open";
  EXPECT_TRUE(eventually([&] { return stored_theme() == "dark"; })) << "stored theme: " << stored_theme();
  XCloseDisplay(display);
}

}  // namespace
