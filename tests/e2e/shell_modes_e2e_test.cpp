// The real program under Xvfb and openbox: Focus Mode turns the workspace into its small dark window
// and back into the same frame, the Stealth toggle takes a click while its notice shows, and a global
// shortcut changed in Settings works at once from the keyboard, while one another program holds is
// reported in the workspace and in Settings. The pictures are kept in the build tree's
// test-output/shell_modes_e2e/ for a person to look at.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/x11_windows.hpp"

// Xlib last: its macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace tolvek::test;
using namespace std::chrono_literals;
namespace json = boost::json;

constexpr auto kWait = 60s;  // generous: a loaded 2-core machine starts web processes slowly
constexpr Rgb kWhite{255, 255, 255};

std::string output_path(const std::string& name) {
  const std::string dir = TOLVEK_SHELL_MODES_E2E_OUTPUT;
  std::error_code ignored;  // a failure shows when the picture is written
  std::filesystem::create_directories(dir, ignored);
  return dir + "/" + name + ".png";
}

void keep(const Pixels& pixels, const std::string& name) {
  auto written = write_png(pixels, output_path(name));
  if (!written) ADD_FAILURE() << written.error();
}

template <typename F>
bool eventually(F done, std::chrono::seconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

Box box_of(DesktopSession& s, const std::string& selector) {
  auto value = s.execute(R"JS(
    const e = document.querySelector(arguments[0]);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round);
  )JS", json::array{json::value(selector)});
  if (!value || !value->is_array() || value->as_array().size() != 4) {
    ADD_FAILURE() << "no element " << selector << " on the page";
    return {};
  }
  const auto& a = value->as_array();
  return {static_cast<int>(a[0].to_number<double>()), static_cast<int>(a[1].to_number<double>()),
          static_cast<int>(a[2].to_number<double>()), static_cast<int>(a[3].to_number<double>())};
}

// A screenshot once the window has settled (two frames in a row alike: no animation running).
Pixels settled_screenshot(DesktopSession& s) {
  auto shot = s.settled_screenshot(kWait);
  if (!shot) {
    ADD_FAILURE() << shot.error();
    return {};
  }
  if (!shot->settled) ADD_FAILURE() << "the window kept changing";
  return std::move(shot->pixels);
}

void click(DesktopSession& s, const std::string& selector) {
  auto element = s.find_element(selector);
  ASSERT_TRUE(element) << selector << ": " << element.error();
  auto clicked = s.click(*element);
  ASSERT_TRUE(clicked) << selector << ": " << clicked.error();
}

std::unique_ptr<DesktopSession> start_workspace() {
  auto session = DesktopSession::start();
  if (!session) {
    ADD_FAILURE() << session.error();
    return nullptr;
  }
  auto& s = **session;
  // The workspace has rendered, read its Focus Mode from the core and registered its shortcuts.
  auto ready = s.wait_until(
      "return !!document.querySelector('.workspace-launcher-actions') && document.fonts.status === 'loaded' && "
      "!!document.querySelector('.workspace-focus-toggle:not([disabled])') && innerWidth === 1280;",
      kWait);
  if (!ready) ADD_FAILURE() << ready.error();
  return std::move(*session);
}

// The managed window of the workspace, once its client area has the given size.
ScreenWindow workspace_window_sized(int width, int height) {
  ScreenWindow found;
  const bool sized = eventually([&] {
    auto windows = managed_windows();
    if (!windows) return false;
    for (const auto& window : *windows) {
      if (window.title != "Tolvek" || !window.viewable) continue;
      found = window;
      return window.width == width && window.height == height;
    }
    return false;
  });
  EXPECT_TRUE(sized) << "the workspace is " << found.width << "x" << found.height << ", not " << width << "x" << height;
  return found;
}

TEST(ShellModes, FocusModeOnAndOffKeepsTheWorkspaceFrame) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  const ScreenWindow before = workspace_window_sized(1280, 660);
  const Pixels light = settled_screenshot(*s);
  keep(light, "workspace-before-focus");
  const Box primary = box_of(*s, ".prompter-primary");
  EXPECT_GT(share_of_colour(light, primary, kWhite, 2), 0.8) << "the workspace is not in its light theme";

  click(*s, ".workspace-focus-toggle");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.prompter-shell.is-focus-mode:not(.is-focus-transitioning)');", kWait));
  // The Focus Mode window has its own size, and the page its dark theme.
  const ScreenWindow focus = workspace_window_sized(560, 440);
  EXPECT_TRUE(focus.viewable);
  ASSERT_TRUE(s->wait_until("return innerWidth === 560 && document.documentElement.classList.contains('dark');", kWait));
  const Pixels dark = settled_screenshot(*s);
  keep(dark, "workspace-in-focus");
  ASSERT_EQ(dark.width, 560);
  const Box note{20, 60, dark.width - 20, dark.height - 60};
  EXPECT_LT(share_of_colour(dark, note, kWhite, 40), 0.05) << "Focus Mode does not show its dark surface";
  // Only the title and the Focus Mode controls are left in the toolbar.
  auto toolbar = s->execute("return [!!document.querySelector('.workspace-sidebar-toggle'), "
                            "!!document.querySelector('.workspace-focus-settings')];");
  ASSERT_TRUE(toolbar) << toolbar.error();
  EXPECT_EQ(*toolbar, json::value(json::array{false, true}));

  click(*s, ".workspace-focus-toggle");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.prompter-shell:not(.is-focus-mode):not(.is-focus-transitioning)');", kWait));
  const ScreenWindow after = workspace_window_sized(1280, 660);
  EXPECT_NEAR(after.x, before.x, 2) << "the workspace came back elsewhere";
  EXPECT_NEAR(after.y, before.y, 2) << "the workspace came back elsewhere";
  ASSERT_TRUE(s->wait_until("return innerWidth === 1280 && !document.documentElement.classList.contains('dark');", kWait));
  const Pixels back = settled_screenshot(*s);
  keep(back, "workspace-after-focus");
  EXPECT_GT(share_of_colour(back, box_of(*s, ".prompter-primary"), kWhite, 2), 0.8) << "the light theme did not come back";
}

// Clicks at the element's centre as a user does: the pointer moved there on the screen and pressed,
// through the window manager and the toolkit, whatever the page has laid over the element.
void click_on_screen(DesktopSession& s, const ScreenWindow& window, const std::string& selector) {
  const Box b = box_of(s, selector);
  const int x = window.x + (b.left + b.right) / 2;
  const int y = window.y + (b.top + b.bottom) / 2;
  ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", x, y).c_str()), 0);
}

// Turning Stealth on shows its notice for a few seconds; a click on the toggle meanwhile, at the
// place where the user sees it, asks whether to turn Stealth off.
TEST(ShellModes, TheStealthToggleTakesAClickRightAfterTurningStealthOn) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  const ScreenWindow window = workspace_window_sized(1280, 660);
  click_on_screen(*s, window, ".workspace-stealth-toggle");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.workspace-stealth-toggle.is-active') && "
                            "[...document.querySelectorAll('.workspace-mode-toast')].some((t) => t.textContent.includes('Stealth on'));",
                            kWait))
      << "Stealth did not turn on";
  click_on_screen(*s, window, ".workspace-stealth-toggle");
  auto asked = s->wait_until("return [...document.querySelectorAll('[role=\"alertdialog\"]')]"
                             ".some((d) => d.textContent.includes('Turn off Stealth?'));",
                             kWait);
  if (!asked) keep(settled_screenshot(*s), "stealth-second-click");
  ASSERT_TRUE(asked) << "the click right after turning Stealth on did not reach the toggle";
}

// Focus Mode's dark theme is the workspace's own: Settings, on the theme that follows the system (a
// light desktop here), opens light while the workspace stays dark, and closing it leaves the
// workspace as it was.
TEST(ShellModes, SettingsOpenedInFocusModeFollowsTheSystemNotTheWorkspace) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  auto main_handle = s->window_handle();
  ASSERT_TRUE(main_handle) << main_handle.error();
  const std::string system_dark = "return matchMedia('(prefers-color-scheme: dark)').matches;";
  auto before = s->execute(system_dark);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(*before, json::value(false)) << "the test's desktop is not light";

  click(*s, ".workspace-focus-toggle");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.prompter-shell.is-focus-mode:not(.is-focus-transitioning)') && "
                            "document.documentElement.classList.contains('dark');",
                            kWait));
  auto opened = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__TOLVEK_BRIDGE__.bridge.invoke("open_settings_window").then(() => done("ok"), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(*opened, json::value("ok"));
  ASSERT_TRUE(s->switch_to_window_labelled("settings", kWait));
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.settings-application-pane');", kWait));
  auto settings = s->execute("return [matchMedia('(prefers-color-scheme: dark)').matches, "
                             "document.documentElement.getAttribute('data-theme')];");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, json::value(json::array{false, "light"})) << "Settings took the workspace's Focus Mode theme";
  const Pixels shot = settled_screenshot(*s);
  keep(shot, "settings-during-focus");
  EXPECT_GT(share_of_colour(shot, box_of(*s, ".settings-application-pane"), kWhite, 40), 0.5) << "Settings is not light";

  ASSERT_TRUE(s->switch_to_window(*main_handle));
  auto workspace = s->execute("return document.documentElement.classList.contains('dark');");
  ASSERT_TRUE(workspace) << workspace.error();
  EXPECT_EQ(*workspace, json::value(true)) << "the workspace left its Focus Mode theme";
}

// The X key-grab masks of the Control+Shift combinations below, with the lock variants that the
// program's own grab also takes.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct ForeignGrab {
  Display* display = nullptr;
  int keycode = 0;
  explicit ForeignGrab(KeySym key) : display(XOpenDisplay(nullptr)) {
    if (!display) return;
    keycode = XKeysymToKeycode(display, key);
    for (unsigned variant : kLockVariants)
      XGrabKey(display, keycode, ControlMask | ShiftMask | variant, DefaultRootWindow(display), False, GrabModeAsync,
               GrabModeAsync);
    XSync(display, False);
  }
  ~ForeignGrab() {
    if (display) XCloseDisplay(display);
  }
};

// Records a shortcut in the current (Settings) window: the recorder of the action, then the keys.
void record_shortcut(DesktopSession& s, const std::string& action, const std::string& key) {
  click(s, fmt::format(".shortcut-row[data-action='{}'] .shortcut-recorder-button", action));
  ASSERT_TRUE(s.wait_until(
      fmt::format("return !!document.querySelector(\".shortcut-row[data-action='{}'] .is-recording\");", action), kWait));
  const std::string control = "\xEE\x80\x89";  // WebDriver's Control key (U+E009)
  const std::string shift = "\xEE\x80\x88";    // Shift (U+E008)
  json::array keys;
  for (const auto& [type, value] : std::vector<std::pair<const char*, std::string>>{
           {"keyDown", control}, {"keyDown", shift}, {"keyDown", key}, {"keyUp", key}, {"keyUp", shift}, {"keyUp", control}})
    keys.push_back(json::object{{"type", type}, {"value", value}});
  auto done = s.perform_actions(json::array{json::object{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}});
  ASSERT_TRUE(done) << done.error();
}

// What the workspace published and holds since the test began to watch, for a failure's message.
std::string runs(DesktopSession& s) {
  auto value = s.execute("return JSON.stringify(window.__shortcutRuns ?? null);");
  return value ? json::serialize(*value) : value.error();
}
std::string held(DesktopSession& s) {
  auto value = s.execute("return JSON.stringify(window.__heldShortcuts ?? null);");
  return value ? json::serialize(*value) : value.error();
}

void press_keys(const std::string& combination) {
  ASSERT_EQ(std::system(fmt::format("xdotool key --clearmodifiers {}", combination).c_str()), 0);
}

TEST(ShellModes, AShortcutChangedInSettingsWorksAtOnceAndATakenOneIsReported) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  const std::string main_handle = s->window_handle().value_or("");
  // Each registration status the workspace publishes (after a run, and when Settings asks for the
  // last one), and the combinations it holds as its calls to the core complete: a status alone does
  // not say whether the run for the newest shortcuts has ended.
  auto listening = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__shortcutRuns = [];
    window.__heldShortcuts = [];
    const bridge = window.__TOLVEK_BRIDGE__.bridge;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (command, args, ...rest) => {
      const call = invoke(command, args, ...rest);
      if (command === "plugin:global-shortcut|unregister_all") call.then(() => { window.__heldShortcuts = []; }, () => {});
      if (command === "plugin:global-shortcut|register")
        call.then(() => window.__heldShortcuts.push(...args.shortcuts.map((a) => a.toLowerCase())), () => {});
      return call;
    };
    window.__TOLVEK_BRIDGE__.bridge
      .listen("shortcut-registration-status", (event) => window.__shortcutRuns.push(event.payload))
      .then(() => done(true), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(listening) << listening.error();
  ASSERT_EQ(*listening, json::value(true));

  auto opened = s->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__TOLVEK_BRIDGE__.bridge.invoke("open_settings_window").then(() => done("ok"), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(s->switch_to_window_labelled("settings", kWait));
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.settings-application-pane');", kWait));
  auto tab = s->execute(R"JS(
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === "Shortcuts");
    tab?.click();
    return !!tab;
  )JS");
  ASSERT_TRUE(tab && *tab == json::value(true));
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.shortcut-row');", kWait));

  // Pin on Control+Shift+Y: the workspace re-registers, and the key pins the window at once.
  record_shortcut(*s, "pinTolvek", "y");
  ASSERT_TRUE(s->wait_until("return document.querySelector(\".shortcut-row[data-action='pinTolvek'] "
                            ".shortcut-recorder-button\").textContent === 'Ctrl+Shift+Y';",
                            kWait));
  ASSERT_TRUE(s->switch_to_window(main_handle));
  ASSERT_TRUE(s->wait_until("return window.__heldShortcuts.some((a) => a.endsWith('shift+y'));", kWait))
      << "the workspace never held the new shortcut; it holds " << held(*s);
  ASSERT_TRUE(s->wait_until("return window.__shortcutRuns.length > 0 && window.__shortcutRuns.at(-1).length === 0;", kWait))
      << "registration runs: " << runs(*s);
  press_keys("ctrl+shift+y");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('[data-notice-kind=\"pin\"]');", kWait))
      << "the new shortcut did not pin the window";

  // Another program holds Control+Shift+J; given to the window toggle, it is reported.
  ForeignGrab held(XK_j);
  ASSERT_TRUE(held.display);
  ASSERT_TRUE(s->switch_to_window_labelled("settings", kWait));
  record_shortcut(*s, "toggleWindow", "j");
  ASSERT_TRUE(s->wait_until("return [...document.querySelectorAll(\".shortcut-row[data-action='toggleWindow'] [role='alert']\")]"
                            ".some((e) => e.textContent === 'Already in use. Choose another shortcut.');",
                            kWait))
      << "Settings does not show the taken shortcut";
  keep(settled_screenshot(*s), "settings-taken-shortcut");

  ASSERT_TRUE(s->switch_to_window(main_handle));
  ASSERT_TRUE(s->wait_until("const n = document.querySelector('[data-notice-kind=\"shortcuts\"]'); return !!n && "
                            "n.textContent.includes('Shortcuts unavailable: Ctrl+Shift+J. Choose other combinations in Settings.');",
                            kWait))
      << "the workspace does not report the taken shortcut";
  const Pixels shot = settled_screenshot(*s);
  keep(shot, "workspace-taken-shortcut");
  const Box toast = box_of(*s, ".workspace-mode-toast");
  EXPECT_GT(toast.right - toast.left, 200);
  EXPECT_GT(share_unlike(shot, toast, dominant_colour(shot, toast), 60), 0.03) << "the notice shows no text";
  // The pin shortcut still works beside the failure.
  press_keys("ctrl+shift+y");
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('[data-notice-kind=\"unpin\"]');", kWait))
      << "the pin shortcut stopped working";
}

}  // namespace
