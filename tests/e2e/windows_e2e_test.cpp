// The real program on a fresh data directory, under its own X display: the workspace, Settings and
// About windows are real windows on the display at their sizes, and what they show is checked in
// screenshots by region and colour (never by the exact rendering of fonts). The pictures are kept in
// the build tree's test-output/windows_e2e/ for a person to look at.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/x11_windows.hpp"

namespace {

using namespace tolvek::test;
using namespace std::chrono_literals;
namespace json = boost::json;

constexpr auto kWait = 60s;  // generous: a loaded 2-core machine starts web processes slowly

// Colours of the light theme, as the tokens resolve on an opaque white window.
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kSecondaryOnWhite{240, 240, 240};  // --secondary, black at 6 % (also --surface-selected)
// The dark palette of the Settings and About windows; the dark backdrop (#1e1e1e at 94 %) over it.
constexpr Rgb kDarkPalette{30, 30, 30};

std::string output_path(const std::string& name) {
  const std::string dir = TOLVEK_WINDOWS_E2E_OUTPUT;
  std::error_code ignored;  // a failure shows when the picture is written
  std::filesystem::create_directories(dir, ignored);
  return dir + "/" + name + ".png";
}

void keep(const Pixels& pixels, const std::string& name) {
  auto written = write_png(pixels, output_path(name));
  if (!written) ADD_FAILURE() << written.error();
}

std::unique_ptr<DesktopSession> start_program() {
  auto session = DesktopSession::start();
  if (!session) ADD_FAILURE() << session.error();
  return session ? std::move(*session) : nullptr;
}

// A command of the core, called from the current window's page as the front end calls it.
json::object invoke(DesktopSession& s, const std::string& name, json::object args = {}) {
  auto answer = s.execute_async(R"JS(
    const [name, args, done] = arguments;
    fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
          body: JSON.stringify(args) })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
  )JS", json::array{json::value(name), std::move(args)});
  EXPECT_TRUE(answer) << answer.error();
  return answer && answer->is_object() ? answer->as_object() : json::object{};
}

// A box answered by a page script as [left, top, right, bottom].
Box box_from(const json::value& v) {
  const auto& a = v.as_array();
  return {static_cast<int>(a[0].to_number<double>()), static_cast<int>(a[1].to_number<double>()),
          static_cast<int>(a[2].to_number<double>()), static_cast<int>(a[3].to_number<double>())};
}

// The box of the first element matching the selector, in the page's pixels (the screenshot's).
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
  return box_from(*value);
}

// The element whose text is exactly `text` among those matching the selector.
json::value element_with_text(DesktopSession& s, const std::string& selector, const std::string& text) {
  auto value = s.execute(R"JS(
    return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) || null;
  )JS", json::array{json::value(selector), json::value(text)});
  EXPECT_TRUE(value && value->is_object()) << "no " << selector << " reading \"" << text << "\"";
  return value ? *value : json::value{};
}

std::string page_text(DesktopSession& s, const std::string& selector) {
  auto value = s.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                         json::array{json::value(selector)});
  return value && value->is_string() ? std::string(value->as_string()) : std::string("<absent>");
}

// The page is the view asked for, rendered by the front end: not the boot placeholder and not the
// recovery screen of the error boundary; its fonts have loaded.
void expect_rendered_view(DesktopSession& s, const std::string& view_selector) {
  ASSERT_TRUE(s.wait_until(fmt::format("return !!document.querySelector('{}') && document.fonts.status === 'loaded';",
                                       view_selector),
                           kWait))
      << "the view " << view_selector << " did not render";
  auto stray = s.execute("return ['.boot-placeholder', '.app-recovery-screen'].filter((c) => document.querySelector(c));");
  ASSERT_TRUE(stray) << stray.error();
  EXPECT_EQ(*stray, json::value(json::array{}));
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

// Screenshots until `holds` is true of one (or the time is up); answers the last one.
template <typename Holds>
Pixels screenshot_when(DesktopSession& s, Holds holds) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  Pixels shot = settled_screenshot(s);
  while (!holds(shot) && std::chrono::steady_clock::now() < deadline) shot = settled_screenshot(s);
  return shot;
}

// The window is on the display (mapped, its client area of the given size), and the display shows
// there what the web view's screenshot shows: the page is painted on screen, not cloaked or blank.
void expect_on_display(const ScreenWindow& window, const Pixels& page, int width, int height, const std::string& name) {
  EXPECT_TRUE(window.viewable);
  EXPECT_EQ(window.width, width) << name;
  EXPECT_EQ(window.height, height) << name;
  auto screen = grab_screen(window.box());
  ASSERT_TRUE(screen) << screen.error();
  keep(*screen, name + "-on-display");
  ASSERT_EQ(screen->width, page.width) << name;
  ASSERT_EQ(screen->height, page.height) << name;
  long alike = 0;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (colour_distance(screen->at(x, y), page.at(x, y)) <= 12) ++alike;
  EXPECT_GT(static_cast<double>(alike) / (static_cast<double>(page.width) * page.height), 0.98)
      << "the display does not show the page in the window " << name;
}

// Centred on the screen: the client area horizontally; vertically the frame, whose title bar sits
// above the client area.
void expect_centred(const ScreenWindow& window, const std::string& name) {
  auto screen = screen_box();
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_NEAR(window.x + window.width / 2, screen->right / 2, 4) << name << " is not centred";
  const int top = (screen->bottom - window.height) / 2;
  EXPECT_LE(window.y + window.height / 2, screen->bottom / 2 + 40) << name << " is not centred";
  EXPECT_GE(window.y, top - 4) << name << " is not centred";
}

// The driver's view of the current window agrees with the display's.
void expect_driver_rect(DesktopSession& s, const ScreenWindow& window) {
  auto rect = s.window_rect();
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(rect->width, window.width);
  EXPECT_EQ(rect->height, window.height);
}

Box inset(Box b, int by) { return {b.left + by, b.top + by, b.right - by, b.bottom - by}; }

std::string settings_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return std::string(data ? data : "") + "/app.tolvek.desktop/settings.json";
}

// application.theme in settings.json, once it equals `wanted` (or its last value when time is up).
std::string stored_theme_once(const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  std::string theme = "<no settings.json>";
  while (true) {
    std::ifstream in(settings_path());
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    auto parsed = json::parse(text.str(), ec);
    if (!ec && parsed.is_object()) {
      const auto* application = parsed.as_object().if_contains("application");
      const auto* value = application && application->is_object() ? application->as_object().if_contains("theme") : nullptr;
      theme = value && value->is_string() ? std::string(value->as_string()) : "<no application.theme>";
    }
    if (theme == wanted || std::chrono::steady_clock::now() >= deadline) return theme;
    std::this_thread::sleep_for(100ms);
  }
}

// The program started, its workspace on the display and settled at its final size.
struct Workspace {
  std::unique_ptr<DesktopSession> session;
  ScreenWindow window;
  Pixels shot;
};

Workspace start_workspace() {
  Workspace w;
  w.session = start_program();
  if (!w.session) return w;
  expect_rendered_view(*w.session, "main.prompter-stage .workspace-launcher-actions");
  // The window takes the workspace size kept in the settings (their defaults on a fresh directory)
  // once the page has started.
  if (auto sized = w.session->wait_until("return innerWidth === 1280 && innerHeight === 660;", kWait); !sized)
    ADD_FAILURE() << sized.error();
  auto window = wait_for_viewable_window("Tolvek", kWait);
  if (!window) {
    ADD_FAILURE() << window.error();
    w.session.reset();
    return w;
  }
  w.window = *window;
  w.shot = settled_screenshot(*w.session);
  return w;
}

TEST(RealWindows, WorkspaceIsOnTheDisplayAtItsSizeAndShowsTheSessionsSidebarAndLauncher) {
  auto started = start_workspace();
  ASSERT_TRUE(started.session);
  auto& s = started.session;
  const Pixels& shot = started.shot;
  EXPECT_EQ(page_text(*s, ".workspace-sidebar-new-session"), "New session");
  EXPECT_EQ(page_text(*s, ".workspace-toolbar-title"), "Start a new session");
  keep(shot, "workspace");
  expect_on_display(started.window, shot, 1280, 660, "workspace");
  expect_centred(started.window, "workspace");
  EXPECT_EQ(started.window.min_width, 800);  // the workspace profile's minimum, outside Focus Mode
  EXPECT_EQ(started.window.min_height, 520);
  expect_driver_rect(*s, started.window);

  const Box sidebar = box_of(*s, ".workspace-sidebar");
  const Box primary = box_of(*s, ".prompter-primary");
  const Box context = box_of(*s, ".workspace-context-sidebar");
  const Box button = box_of(*s, ".workspace-sidebar-new-session");
  // Three columns side by side: the sessions sidebar at its default width, the primary column, the context sidebar.
  EXPECT_EQ(sidebar.left, 0);
  EXPECT_EQ(sidebar.right - sidebar.left, 256);
  EXPECT_EQ(context.right - context.left, 304);
  EXPECT_LE(sidebar.right, primary.left);
  EXPECT_LE(primary.right, context.left);
  EXPECT_EQ(context.right, shot.width);

  // The content area and the sidebar band have the light backdrop; the sidebar is drawn apart from
  // the content by its border line.
  EXPECT_EQ(dominant_colour(shot, primary), kWhite);
  EXPECT_GT(share_of_colour(shot, primary, kWhite, 2), 0.8);
  const Box sidebar_band{sidebar.left + 8, button.bottom + 60, sidebar.right - 8, sidebar.bottom - 60};
  EXPECT_GT(share_of_colour(shot, sidebar_band, kWhite, 2), 0.9);
  const Box border{sidebar.right - 1, sidebar.top + 50, sidebar.right, sidebar.bottom - 50};
  EXPECT_GT(share_unlike(shot, border, kWhite, 6), 0.95) << "no sidebar border line";
  // The New session button: its face in --secondary, with its label and icon on it.
  ASSERT_GT(button.right - button.left, 200);
  ASSERT_GT(button.bottom - button.top, 24);
  EXPECT_LE(colour_distance(dominant_colour(shot, button), kSecondaryOnWhite), 2);
  const Rgb face = dominant_colour(shot, button);
  EXPECT_GT(share_unlike(shot, inset(button, 4), face, 40), 0.02) << "the button shows no text";
  // The launcher's title is written in the toolbar.
  EXPECT_GT(share_unlike(shot, box_of(*s, ".workspace-toolbar-title"), kWhite, 40), 0.02);

  // The launcher's three tiles: each card's face is the backdrop (or its faint hover tint), not a
  // control's own face, with its icon in the mode colour and its shortcut as key caps.
  auto tiles = s->execute(R"JS(
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
    return [...document.querySelectorAll('.workspace-launcher-action')].map((tile) => ({
      main: box(tile.querySelector('button')), icon: box(tile.querySelector('.workspace-launcher-action-icon')),
      caps: [...tile.querySelectorAll('.workspace-launcher-shortcut kbd')].map(box) }));
  )JS");
  ASSERT_TRUE(tiles) << tiles.error();
  ASSERT_EQ(tiles->as_array().size(), 3u);
  for (const auto& tile : tiles->as_array()) {
    const Box main = box_from(tile.at("main"));
    const Box icon = box_from(tile.at("icon"));
    EXPECT_LE(colour_distance(dominant_colour(shot, main), kWhite), 6) << "a tile's button draws a face of its own";
    EXPECT_GT(share_unlike(shot, icon, kWhite, 12), 0.9) << "a tile's icon has no mode colour";
    const auto& caps = tile.at("caps").as_array();
    ASSERT_FALSE(caps.empty()) << "a tile shows no shortcut";
    for (const auto& cap : caps) {
      const Box b = box_from(cap);
      EXPECT_GE(b.right - b.left, 20) << "a key cap is not drawn as one";
      EXPECT_EQ(b.bottom - b.top, 20) << "a key cap is not drawn as one";
    }
  }
}

TEST(RealWindows, SettingsOpensFromTheAccountMenuSwitchesTabsAndSavesTheTheme) {
  auto started = start_workspace();
  ASSERT_TRUE(started.session);
  auto& s = started.session;
  const auto workspace = s->window_handle();
  ASSERT_TRUE(workspace) << workspace.error();

  // The workspace's Settings entry, clicked for real.
  auto trigger = s->find_element(".workspace-account-trigger");
  ASSERT_TRUE(trigger) << trigger.error();
  auto clicked = s->click(*trigger);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(s->wait_until("return document.querySelectorAll('[role=menuitem]').length > 0;", kWait));
  auto entry = element_with_text(*s, "[role=menuitem]", "Settings…");
  ASSERT_TRUE(s->click(entry));

  auto window = wait_for_viewable_window("Tolvek Settings", kWait);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->min_width, 560);
  EXPECT_EQ(window->min_height, 520);
  auto handle = s->switch_to_window_labelled("settings", kWait);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_NE(*handle, *workspace);
  EXPECT_NE(s->current_url().value_or("").find("view=settings"), std::string::npos);
  expect_rendered_view(*s, ".settings-window .settings-application-pane");
  auto tabs = s->execute("return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent.trim());");
  ASSERT_TRUE(tabs);
  // This debug build also has the backend switch: its tab shows only an icon.
  EXPECT_EQ(*tabs, (json::value{"Account", "App", "Shortcuts", "About", ""}));

  const Pixels app_tab = settled_screenshot(*s);
  keep(app_tab, "settings-app");
  expect_on_display(*window, app_tab, 634, 620, "settings");
  expect_centred(*window, "settings");
  expect_driver_rect(*s, *window);
  // The light backdrop, the selected App tab in --surface-selected, ink in the tab bar and the pane.
  EXPECT_EQ(dominant_colour(app_tab, {0, 0, app_tab.width, app_tab.height}), kWhite);
  const Box app = box_of(*s, "#settings-tab-application");
  const Box shortcuts = box_of(*s, "#settings-tab-shortcuts");
  const Box pane = box_of(*s, ".settings-scroll-region");
  EXPECT_LE(colour_distance(dominant_colour(app_tab, app), kSecondaryOnWhite), 2);
  EXPECT_EQ(dominant_colour(app_tab, shortcuts), kWhite);
  EXPECT_GT(share_unlike(app_tab, shortcuts, kWhite, 40), 0.03) << "the Shortcuts tab shows no label";
  EXPECT_GT(share_unlike(app_tab, pane, kWhite, 40), 0.01) << "the App pane shows no text";

  // Another tab: the selection moves and the pane shows other content.
  ASSERT_TRUE(s->click(element_with_text(*s, "[role=tab]", "Shortcuts")));
  ASSERT_TRUE(s->wait_until("return document.querySelectorAll('.shortcut-row').length > 0;", kWait));
  const Pixels shortcuts_tab = screenshot_when(*s, [&](const Pixels& p) {
    return colour_distance(dominant_colour(p, shortcuts), kSecondaryOnWhite) <= 2;
  });
  keep(shortcuts_tab, "settings-shortcuts");
  EXPECT_LE(colour_distance(dominant_colour(shortcuts_tab, shortcuts), kSecondaryOnWhite), 2);
  EXPECT_EQ(dominant_colour(shortcuts_tab, app), kWhite);
  long changed = 0;
  for (int y = pane.top; y < pane.bottom; ++y)
    for (int x = pane.left; x < pane.right; ++x)
      if (colour_distance(app_tab.at(x, y), shortcuts_tab.at(x, y)) > 40) ++changed;
  EXPECT_GT(changed, 2000) << "the pane looks the same on the Shortcuts tab";
  EXPECT_GT(share_unlike(shortcuts_tab, pane, kWhite, 40), 0.01) << "the Shortcuts pane shows no text";

  // A setting changed here is saved to settings.json, and the window takes the dark theme: the page's
  // backdrop and the window's own palette behind it.
  ASSERT_TRUE(s->click(element_with_text(*s, "[role=tab]", "App")));
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.settings-application-pane');", kWait));
  ASSERT_TRUE(s->click(element_with_text(*s, ".settings-application-pane button", "Dark")));
  EXPECT_EQ(stored_theme_once("dark"), "dark");
  // The backdrop shows beside the panels; the panels are --muted over it.
  const Box margin{2, pane.top + 2, 20, pane.bottom - 2};
  const Pixels dark = screenshot_when(*s, [&](const Pixels& p) {
    return colour_distance(dominant_colour(p, margin), kDarkPalette) <= 2;
  });
  keep(dark, "settings-dark");
  EXPECT_LE(colour_distance(dominant_colour(dark, margin), kDarkPalette), 2);
  EXPECT_LE(colour_distance(dominant_colour(dark, box_of(*s, ".settings-panel")), Rgb{39, 39, 39}), 2);
  EXPECT_GT(share_unlike(dark, pane, kDarkPalette, 40), 0.01) << "the dark App pane shows no text";
  auto on_display = grab_screen(window->box());
  ASSERT_TRUE(on_display) << on_display.error();
  EXPECT_LE(colour_distance(dominant_colour(*on_display, margin), kDarkPalette), 2);
}

TEST(RealWindows, AboutIsASmallFixedWindowWithTheNameAndVersion) {
  auto started = start_workspace();
  ASSERT_TRUE(started.session);
  auto& s = started.session;
  auto version = invoke(*s, "plugin:app|version");
  ASSERT_EQ(version["status"], json::value(200)) << json::serialize(version);
  const std::string version_text = json::value_to<std::string>(json::parse(version["body"].as_string()));
  auto opened = invoke(*s, "open_about_window");
  ASSERT_EQ(opened["status"], json::value(200)) << json::serialize(opened);

  auto window = wait_for_viewable_window("About Tolvek", kWait);
  ASSERT_TRUE(window) << window.error();
  // Not resizable: the window manager is given one size as both limits.
  EXPECT_EQ(window->min_width, 320);
  EXPECT_EQ(window->max_width, 320);
  EXPECT_EQ(window->min_height, 270);
  EXPECT_EQ(window->max_height, 270);
  ASSERT_TRUE(s->switch_to_window_with_url("view=about", kWait));
  auto label = s->execute("return window.__TOLVEK_IPC__.label;");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, json::value("about"));
  expect_rendered_view(*s, "main.about-window .about-content");
  ASSERT_TRUE(s->wait_until(fmt::format("return document.querySelector('.about-version').textContent === 'Version {}';",
                                        version_text),
                            kWait));
  EXPECT_EQ(page_text(*s, ".about-name h1"), "Tolvek");
  EXPECT_EQ(page_text(*s, ".about-tagline"), "Your AI assistant for the questions on your screen");
  EXPECT_EQ(s->title().value_or(""), "About Tolvek");

  const Pixels shot = settled_screenshot(*s);
  keep(shot, "about");
  expect_on_display(*window, shot, 320, 270, "about");
  expect_centred(*window, "about");
  expect_driver_rect(*s, *window);
  EXPECT_EQ(dominant_colour(shot, {0, 0, shot.width, shot.height}), kWhite);
  // The icon is drawn, and the name, version and tagline are written, each inside the window.
  const Box icon = box_of(*s, ".about-icon-slot");
  EXPECT_EQ(icon.right - icon.left, 72);
  EXPECT_EQ(icon.bottom - icon.top, 72);
  EXPECT_GT(share_unlike(shot, icon, kWhite, 40), 0.3) << "no icon";
  for (const char* part : {".about-name h1", ".about-version", ".about-tagline", ".about-footer"}) {
    const Box b = box_of(*s, part);
    EXPECT_GE(b.left, 0) << part;
    EXPECT_LE(b.right, shot.width) << part;
    EXPECT_LE(b.bottom, shot.height) << part << " is cut off";
    EXPECT_GT(share_unlike(shot, b, kWhite, 40), 0.01) << part << " shows no text";
  }
}

}  // namespace
