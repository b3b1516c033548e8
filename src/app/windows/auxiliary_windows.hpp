#pragma once
// The Settings and About windows: created on demand off the main thread under one creation lock,
// hidden until their page presents, themed and coloured from the settings.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "app/windows/settings_window.hpp"
#include "desktop/app.hpp"

namespace tolvek::app {

struct Palette {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Palette&, const Palette&) = default;
};
inline constexpr Palette dark_palette{30, 30, 30, 255};
inline constexpr Palette light_palette{255, 255, 255, 255};

// "dark" and "light" decide; anything else follows the main window's theme, dark when there is no
// main window.
bool window_theme_is_dark(desktop::App& app, std::string_view theme);

// Gives the open Settings and About windows (and their web views) the palette.
Status refresh_auxiliary_backgrounds(desktop::App& app, bool dark);

// What the control about to be used offers: the account button Settings, the tray menu both.
enum class AuxiliaryOffer { settings, settings_and_about };

// For when one of these windows is about to be asked for (the pointer or the focus on the control
// that opens it, the tray menu opening), in the background: makes Settings ahead, hidden, so that
// its page has booted and a request only shows it; with About on offer too, also readies a web view
// for About (desktop::prepare_spare_web_view). Nothing is kept while no window is about to be
// opened: a Settings made ahead that no request takes is destroyed after a minute, and so is an
// unused web view.
void prepare_auxiliary_window(desktop::App& app, AuxiliaryOffer offer);
// Its Settings part, on the calling thread (never the main thread): makes the hidden Settings window
// unless one exists, and starts the unused limit again for one made ahead and not yet taken.
Status prepare_settings_window(desktop::App& app,
                               std::chrono::milliseconds unused_limit = prepared_settings_unused_limit);

// Opens Settings (at the account tab when asked) or brings the open one forward. Never call these on
// the main thread: creating a window waits for it.
Status request_settings_window(desktop::App& app, bool account);
Status open_settings_at_account_tab(desktop::App& app, bool account);
// Opens About or brings the open one forward; the same rule.
Status show_about_window(desktop::App& app);

}  // namespace tolvek::app
