/*
 * Builds, reuses and recolours the Settings and About windows. The functions that open or prepare
 * a window refuse the main thread, take auxiliary_window_lock() and only then look the label up,
 * so two simultaneous requests cannot both decide to create the same window. Settings may already
 * exist as a hidden window made ahead; a request tries to take that one first, then to show an
 * ordinary open one, and builds only when there is neither. A newly built window is returned
 * hidden.
 */
#include "app/windows/auxiliary_windows.hpp"

#include <mutex>
#include <string>

#include "app/modes/stealth.hpp"
#include "app/windows/settings_window.hpp"
#include "app/windows/window_presentation.hpp"
#include "desktop/executors.hpp"
#include "diagnostics/log.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_shell_updates.hpp"

namespace tolvek::app {
namespace {

// No value means no explicit theme: build_auxiliary then leaves the window's own theme alone.
std::optional<desktop::Theme> window_theme(std::string_view theme) {
  if (theme == "dark") return desktop::Theme::dark;
  if (theme == "light") return desktop::Theme::light;
  return std::nullopt;
}

desktop::Rgba palette_color(bool dark) {
  const Palette p = dark ? dark_palette : light_palette;
  return {p.red, p.green, p.blue, p.alpha};
}

// The creation lock waits for the main thread, which builds the window: taking it there would
// deadlock against a creator already holding it.
Status refuse_main_thread() {
  if (desktop::on_main_thread()) return fail("Settings and About are opened off the main thread");
  return {};
}

// Holds what both windows share; the callers add whether the window can be resized or minimized,
// and Settings also its minimum size and parent.
config::WindowConfig auxiliary_config(std::string label, std::string url, std::string title, int width, int height,
                                      bool stealth) {
  config::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = std::move(title);
  config.width = width;
  config.height = height;
  config.maximizable = false;
  config.closable = true;
  // Hidden at creation, so that the theme, background and Stealth treatment are applied before
  // anything is seen.
  config.visible = false;
  config.focus = true;
  config.focusable = true;
  config.center = true;
  config.decorations = true;
  config.transparent = false;
  config.always_on_top = false;
  config.maximized = false;
  config.drag_drop_enabled = false;
  config.content_protected = stealth;
  return config;
}

// Builds the window, then gives it the theme, the palette and the Stealth treatment.
Result<std::shared_ptr<desktop::Window>> build_auxiliary(desktop::App& app, const config::WindowConfig& config,
                                                         const std::string& theme) {
  auto built = TRY(app.create_window(config));
  auto& window = *built;
  if (auto chosen = window_theme(theme)) window.set_theme(chosen);
  // The background needs a definite colour even when no theme was set above: for a value such as
  // "system" it follows the main window.
  window.set_background_color(palette_color(window_theme_is_dark(app, theme)));
  TRY(apply_new_window_stealth(app, window));
  return built;
}

// A failed read is passed on as an error; only a store with nothing in it falls back to the
// default settings.
Result<std::string> settings_theme(desktop::App& app) {
  auto stored = TRY(store::settings_store_read_or_default(app));
  return stored.value_or(store::build_default_settings()).application.theme;
}

// The Settings window, hidden, loading its page at the tab asked for. Under auxiliary_window_lock().
Result<std::shared_ptr<desktop::Window>> build_settings(desktop::App& app, bool account) {
  // With account set, the address becomes index.html?view=settings&tab=account, so a new page
  // needs no event to find its tab.
  std::string page = "index.html?view=settings";
  if (account) page += "&tab=account";
  auto theme = TRY(settings_theme(app));
  auto config = auxiliary_config("settings", page, "Tolvek Settings", 634, 620,
                                 stealth_requested_by_settings(app));
  config.min_width = 560;
  config.min_height = 520;
  config.resizable = true;
  config.minimizable = true;
  // Settings is created as a child of the main window, so it is refused when that window is gone.
  if (!app.window("main")) return fail(std::string(main_window_missing));
  config.parent = "main";
  return build_auxiliary(app, config, theme);
}

}  // namespace

bool window_theme_is_dark(desktop::App& app, std::string_view theme) {
  if (theme == "dark") return true;
  if (theme == "light") return false;
  auto main = app.window("main");
  if (!main) return true;
  return main->theme() == desktop::Theme::dark;
}

Status prepare_settings_window(desktop::App& app, std::chrono::milliseconds unused_limit) {
  if (Status off_main = refuse_main_thread(); !off_main) return off_main;
  std::lock_guard lock(auxiliary_window_lock());
  // Renewal does nothing for a window that is already taken or was opened normally; its result is
  // ignored because Settings exists either way.
  if (auto open = app.window("settings")) {
    (void)renew_prepared_settings(app, *open, unused_limit);
    return {};
  }
  auto made = TRY(build_settings(app, false));
  // Still under the creation lock, so no request can find the window between its creation and its
  // being registered as held.
  hold_prepared_settings(app, made, unused_limit);
  return {};
}

void prepare_auxiliary_window(desktop::App& app, AuxiliaryOffer offer) {
  app.blocking().spawn([&app, offer] {
    // A failure here is only logged, and the web view for About is still prepared.
    if (Status prepared = prepare_settings_window(app); !prepared)
      TOLVEK_LOG_DIAGNOSTIC("Could not make Settings ahead of its request: {}", prepared.error());
    // After Settings has its web view, so that About finds this one.
    if (offer == AuxiliaryOffer::settings_and_about)
      desktop::prepare_spare_web_view(app, std::chrono::milliseconds(0));
  });
}

Status refresh_auxiliary_backgrounds(desktop::App& app, bool dark) {
  // A window that is not open is skipped; it gets its colour when it is built.
  for (const char* label : {"settings", "about"})
    if (auto window = app.window(label)) window->set_background_color(palette_color(dark));
  return {};
}

Status request_settings_window(desktop::App& app, bool account) { return open_settings_at_account_tab(app, account); }

Status open_settings_at_account_tab(desktop::App& app, bool account) {
  if (Status off_main = refuse_main_thread(); !off_main) return off_main;
  std::lock_guard lock(auxiliary_window_lock());
  if (auto open = app.window("settings")) {
    // Taking succeeds even if the page is still loading: present_settings_window then shows the
    // window once the page is ready.
    if (take_prepared_settings(app, open, account)) return {};
    // An open page has already read its address, so the account tab has to be requested by an
    // event.
    if (account) app.emit("settings-account-requested", nullptr);
    return show_settings_window(*open);
  }
  // This window is not registered as held, so present_settings_window shows it at its first call
  // instead of only marking the page ready.
  TRY(build_settings(app, account));
  return {};
}

Status show_about_window(desktop::App& app) {
  if (Status off_main = refuse_main_thread(); !off_main) return off_main;
  std::lock_guard lock(auxiliary_window_lock());
  // About is not made ahead as a window, so an existing one can be shown directly.
  if (auto open = app.window("about")) return show_and_focus_window(*open);
  auto theme = TRY(settings_theme(app));
  auto config = auxiliary_config("about", "index.html?view=about", "About Tolvek", 320, 270,
                                 stealth_requested_by_settings(app));
  config.resizable = false;
  config.minimizable = false;
  TRY(build_auxiliary(app, config, theme));
  return {};
}

}  // namespace tolvek::app
